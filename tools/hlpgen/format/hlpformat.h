// The facts of the Windows Help file layout (version 3.1/4.0) that the help
// compiler (tools/hlpgen) writes and the reader (platform/help) reads, in
// one place. Header-only, on the C++ standard library alone: the cross build
// compiles the help compiler with the host's compiler, the reader is Qt code.
#pragma once

#include <cstdint>
#include <string_view>

namespace tpx::hlp {

// Magic numbers.
inline constexpr std::uint32_t kFileMagic = 0x00035F3F; // the file's header
inline constexpr unsigned kTreeMagic = 0x293B;          // a B+ tree's header
inline constexpr unsigned kSystemMagic = 0x036C;        // |SYSTEM's first field
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;     // no offset, no position

// The internal files of the file system.
inline constexpr char kSystemFile[] = "|SYSTEM";
inline constexpr char kFontFile[] = "|FONT";
inline constexpr char kContextFile[] = "|CONTEXT"; // context name hashes to topic offsets
inline constexpr char kMapFile[] = "|CTXOMAP";     // context numbers to topic offsets
inline constexpr char kTopicFile[] = "|TOPIC";
inline constexpr char kPhrasesFile[] = "|Phrases";   // phrase compression, Windows 3.1
inline constexpr char kPhrIndexFile[] = "|PhrIndex"; // and Windows 95's

// |SYSTEM: the minor version of the formats (16 and below: Windows 3.0,
// which has another layout), its records, and the compression field's
// values.
inline constexpr unsigned kMinor30 = 16;
inline constexpr unsigned kMinor31 = 21;
inline constexpr unsigned kSystemTitle = 1;
inline constexpr unsigned kSystemContents = 3; // the contents topic's offset
inline constexpr unsigned kUncompressed = 0;
inline constexpr unsigned kCompressed = 4;   // topic blocks of 4 KiB, packed
inline constexpr unsigned kCompressed2K = 8; // topic blocks of 2 KiB, packed

// |TOPIC's blocks: a 12-byte header before the data. A TOPICPOS counts
// 0x4000 bytes a packed block (what it holds unpacked), the data's bytes
// otherwise.
inline constexpr std::uint32_t kBlockSize = 4096;
inline constexpr std::uint32_t kBlockSize2K = 2048;
inline constexpr std::uint32_t kBlockHeader = 12;
inline constexpr std::uint32_t kPackedSlot = 0x4000;

// The kinds of record in |TOPIC.
inline constexpr unsigned kTopicHeader = 0x02;
inline constexpr unsigned kTextRecord = 0x20;
inline constexpr unsigned kTableRecord = 0x23;

// A paragraph's attribute bits: which fields follow.
inline constexpr unsigned kParaLong = 0x0001; // a compressed long of unknown use
inline constexpr unsigned kParaAbove = 0x0002;
inline constexpr unsigned kParaBelow = 0x0004;
inline constexpr unsigned kParaLines = 0x0008;
inline constexpr unsigned kParaLeft = 0x0010;
inline constexpr unsigned kParaRight = 0x0020;
inline constexpr unsigned kParaFirst = 0x0040;
inline constexpr unsigned kParaBorder = 0x0100;
inline constexpr unsigned kParaTabs = 0x0200;
inline constexpr unsigned kTabHasType = 0x4000; // on a tab stop: its type follows

// The formatting commands of a record's LinkData1, one per zero byte of its
// text in LinkData2.
inline constexpr unsigned kCmdField = 0x20; // a field number
inline constexpr unsigned kCmdType = 0x21;  // a type number
inline constexpr unsigned kCmdFont = 0x80;
inline constexpr unsigned kCmdLineBreak = 0x81;
inline constexpr unsigned kCmdParaEnd = 0x82;
inline constexpr unsigned kCmdTab = 0x83;
inline constexpr unsigned kCmdPicture = 0x86; // in the line, at the left, at the right
inline constexpr unsigned kCmdPictureLeft = 0x87;
inline constexpr unsigned kCmdPictureRight = 0x88;
inline constexpr unsigned kPictureEmbedded = 0x22; // a picture kind with a count of hotspots
inline constexpr unsigned kCmdLinkEnd = 0x89;
inline constexpr unsigned kCmdNonBreakingSpace = 0x8B;
inline constexpr unsigned kCmdNonBreakingHyphen = 0x8C;
inline constexpr unsigned kCmdMacro = 0xC8;
inline constexpr unsigned kCmdMacroPlain = 0xCC;  // without the link's font
inline constexpr unsigned kCmdPopupOffset = 0xE0; // to a topic offset
inline constexpr unsigned kCmdJumpOffset = 0xE1;
inline constexpr unsigned kCmdPopup = 0xE2; // to a context name's hash
inline constexpr unsigned kCmdJump = 0xE3;
inline constexpr unsigned kCmdPopupPlain = 0xE6; // the same, without the link's font
inline constexpr unsigned kCmdJumpPlain = 0xE7;
inline constexpr unsigned kCmdPopupFile = 0xEA; // into another file
inline constexpr unsigned kCmdJumpFile = 0xEB;
inline constexpr unsigned kCmdPopupFilePlain = 0xEE;
inline constexpr unsigned kCmdJumpFilePlain = 0xEF;
inline constexpr unsigned kCmdEnd = 0xFF;

// The hash of a context name, the key of |CONTEXT and the target of a jump.
constexpr std::uint32_t Hash(std::string_view name)
{
    std::uint32_t hash = 0;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        int v;
        if (c == 0)
            v = 0;
        else if (c < 0x30)
            v = c == '!' ? 0x0B : c == '.' ? 0x0C : c + 0xD0;
        else if (c == '0')
            v = 0x0A;
        else if (c < 0x5B)
            v = c - 0x30;
        else if (c < 0x60)
            v = c == '[' ? 0x0B : c == '\\' ? 0x0C : c == ']' ? 0x0D : c == '^' ? 0x0E : 0x0D;
        else if (c < 0x80)
            v = c - 0x50;
        else
            v = c == 0xB4 ? 0x0B : c - 0x30;
        // The table's entries are signed bytes.
        std::int32_t s = static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
        hash = hash * 43u + static_cast<std::uint32_t>(s);
    }
    return hash;
}

} // namespace tpx::hlp
