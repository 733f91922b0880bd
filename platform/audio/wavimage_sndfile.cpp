// RIFF WAVE images from memory: the chunk structure is checked here, the
// samples are decoded by libsndfile reading the image through virtual I/O.
#include "wavimage.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tpx::audio {
namespace {

std::uint32_t Le16(const unsigned char* p)
{
    // The bytes are widened to int before the shift, so the value is put together low byte first
    // whatever the byte order or alignment of the host: 0x34 0x12 gives 0x1234.
    return p[0] | (p[1] << 8);
}
std::uint32_t Le32(const unsigned char* p)
{
    // Only the top byte is cast first: shifted by 24 as an int, a value of 0x80 or more would run
    // into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool Tag(const unsigned char* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

constexpr std::uint32_t kFormatPcm = 1;
// With this tag the real format is in the sub-format GUID at the end of the chunk; CheckLayout
// reads it from there.
constexpr std::uint32_t kFormatExtensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of the basic formats; PCM has 1 in front.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// What CheckLayout found, for DecodeWaveImage to copy from. Offsets count from the start of the
// image, sizes are in bytes without the pad byte. To be used only after CheckLayout returned true,
// as a refusal can leave it half filled.
struct Layout {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::size_t frames = 0;
    std::size_t formatAt = 0, formatSize = 0; // the bodies of the two chunks
    std::size_t dataAt = 0, dataSize = 0;
};

// Walks the chunks of the image; true if it is a complete PCM WAVE.
bool CheckLayout(const unsigned char* p, std::size_t length, Layout& lay)
{
    // The length test comes first: it keeps the reads up to byte 12 inside the image and length -
    // 8 from wrapping below zero.
    if (length < 12 || length > kMaxImageBytes || !Tag(p, "RIFF") || Le32(p + 4) != length - 8 || !Tag(p + 8, "WAVE"))
        return false;
    bool haveFormat = false;
    std::size_t blockAlign = 0;
    std::size_t pos = 12;
    // pos never exceeds length here, or the unsigned difference would wrap. Fewer than 8 bytes
    // left cannot hold a chunk header and are ignored.
    while (length - pos >= 8) {
        const unsigned char* chunk = p + pos;
        const std::size_t size = Le32(chunk + 4);
        const std::size_t body = pos + 8;
        // Compared by subtraction, so that a huge size cannot overflow a sum; body is at most
        // length because 8 bytes were left.
        if (size > length - body)
            return false; // reaches past the end
        const unsigned char* b = p + body;
        if (Tag(chunk, "fmt ")) {
            if (haveFormat || size < 16)
                return false;
            std::uint32_t format = Le16(b);
            const std::uint32_t channels = Le16(b + 2);
            const std::uint32_t rate = Le32(b + 4);
            blockAlign = Le16(b + 12);
            const std::uint32_t bits = Le16(b + 14);
            if (format == kFormatExtensible) {
                // The size test guards the reads behind it: 16 bytes of basic fields, 2 for the
                // extension's length and 22 of extension make 40. The GUID starts at 24, its first
                // two bytes being the format and the other 14 the fixed tail.
                if (size < 40 || Le16(b + 16) < 22 || Le16(b + 24) != kFormatPcm ||
                    std::memcmp(b + 26, kGuidTail, sizeof kGuidTail) != 0)
                    return false;
                format = kFormatPcm;
            }
            // The block size must match the samples, such as 2 channels of 16 bits in 4 bytes.
            // That also makes it at least 1, so the division for the data chunk is defined.
            if (format != kFormatPcm || channels < 1 || channels > 8 || rate < 1000 || rate > 768000 ||
                (bits != 8 && bits != 16 && bits != 24 && bits != 32) || blockAlign != channels * bits / 8)
                return false;
            lay.channels = static_cast<int>(channels);
            lay.rate = static_cast<int>(rate);
            lay.bits = static_cast<int>(bits);
            lay.formatAt = body;
            lay.formatSize = size;
            haveFormat = true;
        } else if (Tag(chunk, "data")) {
            if (!haveFormat)
                return false;
            // dataSize serves as the mark of a data chunk already seen, which works because one
            // without a whole frame is refused below.
            if (lay.dataSize != 0)
                return false; // a second data chunk
            // An incomplete last frame is cut off: 10 bytes in blocks of 4 give 2 frames and a
            // dataSize of 8.
            lay.frames = size / blockAlign;
            lay.dataAt = body;
            lay.dataSize = lay.frames * blockAlign;
            if (lay.frames == 0)
                return false;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte that the size
        // does not count.
        pos = body + size + (size & 1);
        if (pos > length) // an odd last chunk without its pad byte
            break;
    }
    // Every chunk lies inside the image; the format came before the data.
    return haveFormat && lay.frames > 0;
}

// libsndfile's view of the image: a read-only file of `length` bytes.
struct Memory {
    // Not owned: the bytes must stay in place until the SNDFILE reading them is closed.
    const unsigned char* data;
    sf_count_t length;
    // Kept between 0 and length by MemSeek and MemRead, which MemRead's pointer arithmetic relies
    // on.
    sf_count_t pos;
};

sf_count_t MemLength(void* user)
{
    return static_cast<Memory*>(user)->length;
}
sf_count_t MemSeek(sf_count_t offset, int whence, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->length : 0;
    sf_count_t to = base + offset;
    // The end itself is a valid position. A refused seek leaves pos as it was.
    if (to < 0 || to > m->length)
        return -1;
    m->pos = to;
    return to;
}
sf_count_t MemRead(void* dst, sf_count_t count, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    // Near the end the read is cut to what is left, and at the end it returns 0; a negative count
    // reads nothing.
    sf_count_t n = std::clamp<sf_count_t>(m->length - m->pos, 0, std::max<sf_count_t>(count, 0));
    std::memcpy(dst, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t MemTell(void* user)
{
    return static_cast<Memory*>(user)->pos;
}

} // namespace

std::size_t RiffImageLength(const void* image)
{
    if (image == nullptr)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(image);
    for (int i = 0; i < 4; ++i)
        if (p[i] != static_cast<unsigned char>("RIFF"[i]))
            return 0;
    // Added as size_t: where that has 64 bits, a size field near 2^32 gives a length over
    // kMaxImageBytes instead of wrapping to a small one.
    return std::size_t{8} + Le32(p + 4);
}

bool DecodeWaveImage(const unsigned char* image, std::size_t length, PcmSound& out)
{
    Layout lay;
    if (image == nullptr || !CheckLayout(image, length, lay))
        return false;

    // libsndfile is given only the two chunks it needs, already checked:
    // whatever else the image holds (lists, broken chunks after the data)
    // never reaches its parser, which can spin on a malformed one.
    std::vector<unsigned char> canonical;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            canonical.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto putBytes = [&](const unsigned char* p, std::size_t n) { canonical.insert(canonical.end(), p, p + n); };
    const std::size_t formatPadded = lay.formatSize + (lay.formatSize & 1);
    const std::size_t dataPadded = lay.dataSize + (lay.dataSize & 1);
    canonical.reserve(12 + 8 + formatPadded + 8 + dataPadded);
    putBytes(reinterpret_cast<const unsigned char*>("RIFF"), 4);
    // The RIFF size leaves out its own 8-byte header but counts pad bytes: a 16-byte format and 4
    // bytes of data give 40, in an image of 48.
    put32(static_cast<std::uint32_t>(4 + 8 + formatPadded + 8 + dataPadded));
    putBytes(reinterpret_cast<const unsigned char*>("WAVEfmt "), 8);
    put32(static_cast<std::uint32_t>(lay.formatSize));
    putBytes(image + lay.formatAt, lay.formatSize);
    if (lay.formatSize & 1)
        canonical.push_back(0);
    putBytes(reinterpret_cast<const unsigned char*>("data"), 4);
    put32(static_cast<std::uint32_t>(lay.dataSize));
    putBytes(image + lay.dataAt, lay.dataSize);
    if (lay.dataSize & 1)
        canonical.push_back(0);

    // mem points into canonical, so canonical must not grow from here on, and both must outlive f.
    Memory mem{canonical.data(), static_cast<sf_count_t>(canonical.size()), 0};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (f == nullptr)
        return false;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int expected = lay.bits == 8    ? SF_FORMAT_PCM_U8
                         : lay.bits == 16 ? SF_FORMAT_PCM_16
                         : lay.bits == 24 ? SF_FORMAT_PCM_24
                                          : SF_FORMAT_PCM_32;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    // libsndfile must have read the same sound as CheckLayout. The buffer below is sized from lay,
    // while sf_readf_float writes info.frames times info.channels floats, so a mismatch could
    // overrun it.
    bool ok = (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX) && subtype == expected &&
              info.channels == lay.channels && info.samplerate == lay.rate &&
              info.frames == static_cast<sf_count_t>(lay.frames);
    PcmSound sound;
    if (ok) {
        sound.channels = lay.channels;
        sound.rate = lay.rate;
        sound.samples.resize(lay.frames * static_cast<std::size_t>(lay.channels));
        ok = sf_readf_float(f, sound.samples.data(), info.frames) == info.frames;
    }
    sf_close(f);
    // Assigned only after a full read, which keeps out untouched on failure.
    if (ok)
        out = std::move(sound);
    return ok;
}

// The memory must really hold as many bytes as its header claims, since that claim is the only
// length known here.
bool DecodeWaveImage(const void* image, PcmSound& out)
{
    const std::size_t length = RiffImageLength(image);
    if (length == 0 || length > kMaxImageBytes)
        return false;
    return DecodeWaveImage(static_cast<const unsigned char*>(image), length, out);
}

} // namespace tpx::audio
