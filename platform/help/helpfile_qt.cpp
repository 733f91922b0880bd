/*
 * Turns the bytes of a Windows help file into topics with HTML pages. Load reads a regular file
 * and hands its bytes to Parse, which runs ParseOrFail: first the directory, then |SYSTEM, the
 * fonts, the topic blocks, a forward walk over the records and the context tables. The pages come
 * last, since a link can be resolved only once the offsets of the topics are known. Bytes are
 * reached through Span and Cursor, whose checks throw a Failure by way of Fail; Parse turns that
 * into false and a reason. Limits bounds what a file can make the parser build.
 */
#include "helpfile_qt.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <functional>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hlpformat.h"
#include "text_qt.h"

namespace {

namespace hlp = tpx::hlp;
using Limits = tpx::help::Limits;

// Thrown by Fail and caught in Parse, so the readers in between need no error returns; why becomes
// the caller's error text.
struct Failure {
    QString why;
};

[[noreturn]] void Fail(const QString& why)
{
    throw Failure{why};
}

// A checked view of bytes: every read outside it fails the file.
struct Span {
    const unsigned char* p = nullptr;
    qsizetype n = 0;

    Span Sub(qsizetype at, qsizetype len, const char* what) const
    {
        // at is held against n before n - at is formed, so the difference is never negative, and
        // comparing len with it avoids a sum at + len that could overflow. An empty view at the
        // very end passes.
        if (at < 0 || len < 0 || at > n || len > n - at)
            Fail(QStringLiteral("%1 lies outside its file").arg(QLatin1String(what)));
        return Span{p + at, len};
    }
    unsigned U8(qsizetype at) const { return Sub(at, 1, "a byte").p[0]; }
    unsigned U16(qsizetype at) const
    {
        Span s = Sub(at, 2, "a number");
        return s.p[0] | (s.p[1] << 8);
    }
    int S16(qsizetype at) const { return static_cast<qint16>(U16(at)); }
    quint32 U32(qsizetype at) const
    {
        Span s = Sub(at, 4, "a number");
        // Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is made unsigned
        // first, since as an int a value of 0x80 or more shifted by 24 would run into the sign
        // bit.
        return s.p[0] | (s.p[1] << 8) | (s.p[2] << 16) | (static_cast<quint32>(s.p[3]) << 24);
    }
};

// Reads forwards through a span.
struct Cursor {
    Span s;
    qsizetype at = 0;

    bool AtEnd() const { return at >= s.n; }
    unsigned U8() { return s.U8(at++); }
    unsigned U16()
    {
        unsigned v = s.U16(at);
        at += 2;
        return v;
    }
    int S16() { return static_cast<qint16>(U16()); }
    quint32 U32()
    {
        quint32 v = s.U32(at);
        at += 4;
        return v;
    }
    void Skip(qsizetype n)
    {
        // Sub is called for its check alone: at moves on only when all n bytes are there.
        s.Sub(at, n, "a field");
        at += n;
    }
    // The compressed numbers of the topic records: the lowest bit says
    // whether a second byte (or word) follows.
    unsigned CU16() { return (s.U8(at) & 1) ? U16() / 2 : U8() / 2; }
    // The low bit is looked at without moving, then one byte or two are read. Halving drops that
    // bit and the bias gives the sign: byte 0x82 is 0x41 - 0x40 = 1, byte 0x7E is -1, and the word
    // 0x8003 is 0x4001 - 0x4000 = 1.
    int CS16() { return (s.U8(at) & 1) ? static_cast<int>(U16() / 2) - 0x4000 : static_cast<int>(U8() / 2) - 0x40; }
    quint32 CU32() { return (s.U8(at) & 1) ? U32() / 2 : U16() / 2; }
    // A NUL-terminated string within the span.
    QByteArray Z()
    {
        qsizetype end = at;
        while (end < s.n && s.p[end] != 0)
            ++end;
        // Reaching the end of the span without a NUL fails the file, while an empty string is
        // valid and moves the cursor past its NUL.
        if (end >= s.n)
            Fail(QStringLiteral("a string without its end"));
        QByteArray v(reinterpret_cast<const char*>(s.p + at), end - at);
        at = end + 1;
        return v;
    }
};

// ---------------------------------------------------------------------------
// The file system: internal files and the B+ trees

// The bytes of the internal file whose header is at offset.
Span InternalFile(Span file, quint32 offset)
{
    if (offset < 16 || offset > static_cast<quint32>(file.n))
        Fail(QStringLiteral("an internal file outside the file"));
    // The used length stands at byte 4 of the header and the contents start at byte 9; Sub refuses
    // a length that runs past the end of the file.
    quint32 used = file.U32(offset + 4);
    return file.Sub(offset + 9, used, "an internal file");
}

// The leaf entries of a B+ tree, in order, each as the bytes from its key
// on to the end of its page (the reader of the entry takes what it needs and
// says how long it was).
struct Tree {
    Span pages;
    unsigned pageSize = 0;
    unsigned count = 0;
    unsigned root = 0;
    unsigned levels = 0;
};

Tree OpenTree(Span f)
{
    Cursor c{f};
    if (c.U16() != hlp::kTreeMagic)
        Fail(QStringLiteral("not a B+ tree"));
    c.U16(); // flags
    Tree t;
    t.pageSize = c.U16();
    c.Skip(16); // the structure of its entries
    c.Skip(4);  // must be 0, page splits
    t.root = c.U16();
    c.Skip(2);
    t.count = c.U16();
    t.levels = c.U16();
    c.U32(); // entries
    // EachEntry relies on these bounds: it reads 8 bytes of header from a page, starts at root and
    // limits its walk by count. In a tree of one level the root is itself a leaf.
    if (t.pageSize < 16 || t.pageSize > 0x4000 || t.count == 0 || t.count > Limits::kTreePages || t.levels == 0 ||
        t.levels > Limits::kTreeLevels || t.root >= t.count)
        Fail(QStringLiteral("a B+ tree of impossible shape"));
    // The pages follow the 38 bytes read above. Taking them all as one span here means a file cut
    // short fails at once and not in the middle of a walk.
    t.pages = f.Sub(c.at, static_cast<qsizetype>(t.pageSize) * t.count, "a page of a B+ tree");
    return t;
}

// Calls entry(cursor) for each entry of the tree's leaves, first to last:
// down the first child of each index page to the first leaf, then along the
// leaves' chain, never more leaves than the tree has pages.
template <typename F> void EachEntry(const Tree& t, F entry)
{
    unsigned page = t.root;
    for (unsigned level = 1; level < t.levels; ++level) {
        Span p = t.pages.Sub(static_cast<qsizetype>(page) * t.pageSize, t.pageSize, "a page");
        // The first child's number is at byte 4 of an index page. A negative one becomes a huge
        // unsigned value, so the single comparison below refuses it too.
        page = static_cast<unsigned>(p.S16(4));
        if (page >= t.count)
            Fail(QStringLiteral("a B+ tree page out of range"));
    }
    for (unsigned visited = 0;; ++visited) {
        if (visited >= t.count)
            Fail(QStringLiteral("a B+ tree whose leaves run in a circle"));
        Span p = t.pages.Sub(static_cast<qsizetype>(page) * t.pageSize, t.pageSize, "a page");
        // A leaf has its entry count at byte 2, the number of the next leaf at byte 6 and its
        // entries from byte 8 on.
        Cursor c{p, 8};
        int n = p.S16(2);
        if (n < 0)
            Fail(QStringLiteral("a B+ tree page of a negative count"));
        // The entries of a page share one cursor, so entry must read exactly its own bytes: one
        // too few or too many would shift all that follow on that page.
        for (int i = 0; i < n; ++i)
            entry(c);
        int next = p.S16(6);
        if (next == -1)
            return;
        if (next < 0 || static_cast<unsigned>(next) >= t.count)
            Fail(QStringLiteral("a B+ tree page out of range"));
        page = static_cast<unsigned>(next);
    }
}

// ---------------------------------------------------------------------------
// The topic data

constexpr quint32 kNone = hlp::kNone;

// |TOPIC, its blocks uncompressed and laid end to end.
struct Topics {
    QByteArray data;
    std::vector<qsizetype> start; // where each block's data starts in data
    std::vector<qsizetype> size;  // and how long it is
    qsizetype slot = 0;           // the bytes of a block a TOPICPOS counts

    // The place in data of a TOPICPOS, or -1.
    qsizetype At(quint32 pos) const
    {
        // With a slot of 100, a pos of kBlockHeader + 250 means block 2, offset 50. A block may
        // hold less data than a slot, so an offset inside the slot but past the block's size gives
        // -1 and doesn't run into the next block.
        if (pos < hlp::kBlockHeader || pos == kNone)
            return -1;
        qsizetype block = (pos - hlp::kBlockHeader) / slot, off = (pos - hlp::kBlockHeader) % slot;
        if (block >= static_cast<qsizetype>(start.size()) || off >= size[block])
            return -1;
        return start[block] + off;
    }
};

// The compression of topic blocks: a flag byte says, bit by bit from the
// lowest, whether a literal byte or a back reference (12 bits of distance,
// 4 of length) follows.
QByteArray Unpack(Span in, qsizetype most)
{
    QByteArray out;
    out.reserve(most);
    qsizetype i = 0;
    while (i < in.n && out.size() < most) {
        unsigned flags = in.p[i++];
        for (int bit = 0; bit < 8 && i < in.n && out.size() < most; ++bit) {
            if (flags & (1u << bit)) {
                // A reference cut off after its first byte ends the data without failing; what was
                // unpacked so far is kept.
                if (i + 1 >= in.n)
                    return out;
                // The word 0x1002 means 2 + 1 = 3 bytes back and 1 + 3 = 4 bytes long: after "abc"
                // it adds "abca".
                unsigned w = in.p[i] | (in.p[i + 1] << 8);
                i += 2;
                qsizetype from = out.size() - static_cast<qsizetype>(w & 0x0FFF) - 1;
                qsizetype len = static_cast<qsizetype>(w >> 12) + 3;
                if (from < 0)
                    Fail(QStringLiteral("compressed data that refers before its start"));
                // Copied byte by byte, since a reference may be longer than its distance and then
                // reads bytes that this same loop has just added.
                for (qsizetype k = 0; k < len && out.size() < most; ++k)
                    out.append(out.at(from + k));
            } else {
                out.append(static_cast<char>(in.p[i++]));
            }
        }
    }
    return out;
}

Topics ReadTopics(Span f, qsizetype blockSize, bool packed)
{
    Topics t;
    // The slot is what positions are divided by in Topics::At, and must be the same for each
    // block. Packed blocks count a fixed size, however much they unpack to; the others count what
    // is left after the header.
    t.slot = packed ? hlp::kPackedSlot : blockSize - hlp::kBlockHeader;
    for (qsizetype at = 0; at < f.n; at += blockSize) {
        // The last block may be shorter than the rest; a remainder too small for a block header
        // ends the reading quietly.
        Span block = f.Sub(at, std::min(blockSize, f.n - at), "a topic block");
        if (block.n < hlp::kBlockHeader)
            break;
        Span body = block.Sub(hlp::kBlockHeader, block.n - hlp::kBlockHeader, "a topic block");
        QByteArray data = packed ? Unpack(body, t.slot) : QByteArray(reinterpret_cast<const char*>(body.p), body.n);
        // The start is noted before the data is appended, so it is the offset at which this block
        // begins.
        t.start.push_back(t.data.size());
        t.size.push_back(data.size());
        t.data += data;
        if (t.data.size() > Limits::kTopicBytes)
            Fail(QStringLiteral("more than %1 bytes of topics").arg(Limits::kTopicBytes));
    }
    return t;
}

// A font of |FONT, as far as the page shows it.
struct Font {
    bool bold = false, italic = false, underline = false;
    unsigned halfPoints = 20;
};

std::vector<Font> ReadFonts(Span f)
{
    std::vector<Font> fonts;
    Cursor c{f};
    c.U16(); // face names
    unsigned n = c.U16();
    unsigned faces = c.U16();
    unsigned at = c.U16();
    if (faces >= 12 || n > 1024)
        return fonts; // the descriptors of multimedia files: the page stays plain
    for (unsigned i = 0; i < n; ++i) {
        // A descriptor takes 11 bytes, so number 3 begins 33 bytes after the first. Each is
        // checked by itself, and a count larger than the table fails at the first one outside the
        // file.
        Span d = f.Sub(at + i * 11, 11, "a font");
        Font font;
        font.bold = d.p[0] & 1;
        font.italic = d.p[0] & 2;
        font.underline = d.p[0] & 4;
        font.halfPoints = d.p[1];
        fonts.push_back(font);
    }
    return fonts;
}

// A record of |TOPIC.
struct Record {
    unsigned type = 0;
    Span data1, data2;
    quint32 pos = 0;
    quint32 offset = 0; // its TOPICOFFSET
    // An index into the help file's topics; -1 for a record that comes before the first topic
    // header.
    qsizetype topic = -1;
};

// ---------------------------------------------------------------------------
// The pages

class Page {
public:
    // Builds the HTML of one topic from its Text and Row calls, made in file order, and hands it
    // out in Finish. The fonts are kept by reference and must outlive the page. link maps a
    // number, and whether it is a hash, to a topic index or -1.
    Page(const std::vector<Font>& fonts, const std::function<qsizetype(quint32, bool)>& link)
        : fonts_(fonts), link_(link)
    {
    }

    // data1 holds the paragraph settings and then the commands, data2 the strings they apply to. A
    // table ends here but a list doesn't, so bullets in successive records can share one list.
    void Text(const Record& r)
    {
        Cursor c{r.data1};
        c.CU32(); // the size of the text
        c.CU16(); // its characters
        Cursor text{r.data2};
        ParaInfo(c);
        Close(TABLE);
        Commands(c, text, false);
    }

    // One record is one row. The table stays open afterwards, so the rows that follow directly
    // join it, until Text or Finish closes it.
    void Row(const Record& r)
    {
        Cursor c{r.data1};
        c.CU32();
        c.CU16();
        unsigned columns = c.U8();
        unsigned type = c.U8();
        if (type == 0 || type == 2)
            c.U16(); // the least width of the table
        c.Skip(4 * static_cast<qsizetype>(columns));
        Cursor text{r.data2};
        Close(LIST);
        if (block_ != TABLE) {
            html_ += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n");
            block_ = TABLE;
        }
        CountLine();
        html_ += QStringLiteral("<tr>");
        for (qsizetype cells = 0;; ++cells) {
            // A column number of -1 ends the row. Each cell brings its own settings and commands,
            // while the text cursor is shared: the strings of a cell follow those of the cell
            // before it.
            int column = c.S16();
            if (column == -1)
                break;
            if (cells == Limits::kRowCells)
                Fail(QStringLiteral("a table row of more than %1 cells").arg(Limits::kRowCells));
            if (++tableCells_ > Limits::kTableCells)
                Fail(QStringLiteral("tables of more than %1 cells in one topic").arg(Limits::kTableCells));
            c.U16();
            c.U8();
            ParaInfo(c);
            html_ += QStringLiteral("<td>");
            Commands(c, text, true);
            html_ += QStringLiteral("</td>");
        }
        html_ += QStringLiteral("</tr>\n");
    }

    QString Finish()
    {
        Close(TABLE);
        Close(LIST);
        // A last check, as the closing tags and the end of the last record were added after the
        // check in Commands.
        CountMarkup();
        return html_;
    }

private:
    enum Block { NONE, LIST, TABLE };

    // Nothing read here is kept, but it must use up exactly the bytes of the settings, as the
    // commands follow directly on the same cursor. Each optional field is there only when its bit
    // is set.
    void ParaInfo(Cursor& c)
    {
        c.U8();
        c.U8();
        c.U16(); // id
        unsigned bits = c.U16();
        if (bits & hlp::kParaLong)
            c.CU32();
        for (unsigned bit :
             {hlp::kParaAbove, hlp::kParaBelow, hlp::kParaLines, hlp::kParaLeft, hlp::kParaRight, hlp::kParaFirst})
            if (bits & bit)
                c.CS16();
        if (bits & hlp::kParaBorder) {
            c.U8();
            c.U16();
        }
        if (bits & hlp::kParaTabs) {
            // The count is signed in the file, so a negative one has to be refused as well as one
            // too large.
            int n = c.CS16();
            if (n < 0 || n > 32)
                Fail(QStringLiteral("a paragraph of %1 tab stops").arg(n));
            for (int i = 0; i < n; ++i)
                if (c.CU16() & hlp::kTabHasType)
                    c.CU16();
        }
    }

    void Close(Block which)
    {
        // Callers can close a block without asking whether it is open. At most one is open at a
        // time, and the item count starts afresh for the next list.
        if (block_ != which)
            return;
        html_ += which == LIST ? QStringLiteral("</ul>\n") : QStringLiteral("</table>\n");
        block_ = NONE;
        items_ = 0;
    }

    // The next string of the text, as the page shows it.
    void Take(Cursor& text, bool cell)
    {
        // Running out of strings is no error: the commands that are left still have to be read up
        // to their end.
        if (text.AtEnd())
            return;
        qsizetype end = text.at;
        while (end < text.s.n && text.s.p[end] != 0)
            ++end;
        if (end == text.at) { // an empty string: most of what a crafted file holds
            text.at = std::min(end + 1, text.s.n);
            return;
        }
        QString s =
            tpx::ui::FromAnsi(reinterpret_cast<const char*>(text.s.p + text.at), static_cast<int>(end - text.at));
        text.at = std::min(end + 1, text.s.n);
        s.removeIf([](QChar ch) { return ch.unicode() < 0x20; });
        // A lone bullet character counts as a list mark only at the start of a paragraph. It is
        // not put into the text, since the <li> that EndPara writes shows a bullet of its own.
        if (para_.isEmpty() && runs_.isEmpty() && !bullet_ &&
            (s == QStringLiteral("\u2022") || s == QStringLiteral("\u00B7"))) {
            bullet_ = true; // a bullet that a tab parts from the text
            return;
        }
        if (s.isEmpty())
            return;
        // Counted before escaping, so a '<' is one character here; its longer form "&lt;" weighs
        // in CountMarkup alone.
        Count(s.size(), cell);
        // The link is opened before the styled text is added, so the <b>, <i> and <span> tags lie
        // wholly inside it.
        OpenLink();
        runs_ += Styled(s.toHtmlEscaped());
    }

    // A jump's link is opened in the page only once it shows something, so
    // that jumps and paragraph ends without text between them make no markup.
    void OpenLink()
    {
        if (inLink_ && !linkOpen_) {
            runs_ += QStringLiteral("<a href=\"topic:%1\">").arg(linkTo_);
            linkOpen_ = true;
        }
    }
    void CloseLink()
    {
        if (linkOpen_)
            runs_ += QStringLiteral("</a>");
        linkOpen_ = false;
    }

    // The markup the page holds so far, and what it is about to add: all of
    // it counts, not only the text, since the window's work grows with it.
    void CountLine()
    {
        if (++lines_ > Limits::kTopicLines)
            Fail(QStringLiteral("a topic of more than %1 lines").arg(Limits::kTopicLines));
    }

    void CountMarkup()
    {
        // Text still waiting in runs_ and cellText_ is included, so a long paragraph is stopped
        // before it reaches html_.
        if (html_.size() + runs_.size() + cellText_.size() > Limits::kTopicMarkup)
            Fail(QStringLiteral("a topic of more than %1 characters of markup").arg(Limits::kTopicMarkup));
    }

    void Count(qsizetype n, bool cell)
    {
        // topicChars_ grows over the whole page, while EndPara sets paraChars_ back to 0. Text in
        // cells counts towards the table limit as well.
        topicChars_ += n;
        paraChars_ += n;
        if (topicChars_ > Limits::kTopicChars)
            Fail(QStringLiteral("a topic of more than %1 characters").arg(Limits::kTopicChars));
        if (paraChars_ > Limits::kTextChars)
            Fail(QStringLiteral("a paragraph of more than %1 characters").arg(Limits::kTextChars));
        if (cell && (tableChars_ += n) > Limits::kTableChars)
            Fail(QStringLiteral("tables of more than %1 characters in one topic").arg(Limits::kTableChars));
    }

    QString Styled(const QString& s) const
    {
        // No font, or a number outside the table, leaves the text plain and doesn't fail the file;
        // the same happens when ReadFonts gave no fonts at all.
        if (s.isEmpty() || font_ < 0 || static_cast<size_t>(font_) >= fonts_.size())
            return s;
        const Font& f = fonts_[static_cast<size_t>(font_)];
        QString out = s;
        if (f.bold)
            out = QStringLiteral("<b>%1</b>").arg(out);
        if (f.italic)
            out = QStringLiteral("<i>%1</i>").arg(out);
        // The first font is taken as the size of ordinary text, and only larger ones get a size of
        // their own: with a base of 20 half-points, 28 becomes 14pt and 16 stays as it is. The
        // text is filled in last, so a "%1" inside it is not taken for a placeholder.
        unsigned base = fonts_.front().halfPoints;
        if (f.halfPoints > base && base > 0)
            out = QStringLiteral("<span style=\"font-size:%1pt\">%2</span>").arg(f.halfPoints / 2.0).arg(out);
        return out;
    }

    // Ends a paragraph: a list item if it began with a bullet. A link goes on
    // into the next paragraph, opened there again when it shows something.
    void EndPara(bool cell)
    {
        // The tag is closed before the text is taken, so each paragraph's markup is balanced.
        // inLink_ stays set, which lets OpenLink open the link again in the next one.
        CloseLink();
        QString body = para_ + runs_;
        para_.clear(), runs_.clear();
        paraChars_ = 0;
        if (cell) {
            // Paragraphs of a cell are joined by <br> and wait in cellText_ until the cell's
            // commands end. Empty ones add nothing, and a bullet mark is dropped, as cells hold no
            // lists.
            cellText_ += cellText_.isEmpty() || body.isEmpty() ? body : QStringLiteral("<br>") + body;
            bullet_ = false;
            return;
        }
        if (bullet_) {
            if (block_ != LIST) {
                html_ += QStringLiteral("<ul>\n");
                block_ = LIST;
            }
            if (++items_ > Limits::kListItems)
                Fail(QStringLiteral("a list of more than %1 items").arg(Limits::kListItems));
            CountLine();
            html_ += QStringLiteral("<li>%1</li>\n").arg(body);
        } else {
            // An empty paragraph writes nothing, yet it still ends a list that is open.
            Close(LIST);
            if (!body.isEmpty()) {
                CountLine();
                html_ += QStringLiteral("<p>%1</p>\n").arg(body);
            }
        }
        bullet_ = false;
    }

    void Commands(Cursor& c, Cursor& text, bool cell)
    {
        // Font and cell text start afresh for each record or cell; the open block and the totals
        // carry on through the page.
        font_ = -1;
        cellText_.clear();
        for (qsizetype n = 0;; ++n) {
            if (n > Limits::kRecords)
                Fail(QStringLiteral("a paragraph of too many commands"));
            // Strings and commands alternate: each round shows one string with the font and link
            // set so far, and then reads the command that follows it. Reading the command first
            // would style the string with settings meant for the next one.
            Take(text, cell);
            CountMarkup();
            if (c.AtEnd())
                Fail(QStringLiteral("formatting without its end"));
            unsigned cmd = c.U8();
            switch (cmd) {
            case hlp::kCmdEnd:
                if (!runs_.isEmpty() || !para_.isEmpty())
                    EndPara(cell);
                // An open link has its tag in runs_, so EndPara has already closed it. A jump
                // therefore never reaches into the next record or cell.
                linkOpen_ = inLink_ = false;
                if (cell)
                    html_ += cellText_;
                return;
            case hlp::kCmdField:
                c.U32();
                break;
            case hlp::kCmdType:
                c.U16();
                break;
            case hlp::kCmdFont:
                font_ = c.S16();
                break;
            case hlp::kCmdLineBreak:
                CountLine();
                runs_ += QStringLiteral("<br>");
                break;
            case hlp::kCmdParaEnd:
                EndPara(cell);
                break;
            case hlp::kCmdTab:
                // The tab that parts a bullet from its text is dropped; any other becomes a single
                // space.
                if (!bullet_ || !runs_.isEmpty())
                    runs_ += QLatin1Char(' ');
                break;
            case hlp::kCmdPicture:
            case hlp::kCmdPictureLeft:
            case hlp::kCmdPictureRight: {
                unsigned type = c.U8();
                quint32 size = c.CU32();
                if (type == hlp::kPictureEmbedded)
                    c.CU16();
                // The size comes straight from the file; Skip refuses one that reaches beyond the
                // record.
                c.Skip(size); // pictures are not shown
                break;
            }
            case hlp::kCmdLinkEnd:
                CloseLink();
                inLink_ = false;
                break;
            case hlp::kCmdNonBreakingSpace:
                // This space doesn't pass through Take, so it opens a pending link and is counted
                // here.
                OpenLink();
                runs_ += QStringLiteral("&nbsp;");
                Count(1, cell);
                break;
            case hlp::kCmdNonBreakingHyphen:
                break;
            case hlp::kCmdMacro:
            case hlp::kCmdMacroPlain: {
                int len = c.S16();
                // A length below 3 skips nothing, so the cursor can't move backwards.
                c.Skip(std::max(0, len - 3));
                break;
            }
            case hlp::kCmdPopupOffset:
            case hlp::kCmdJumpOffset:
            case hlp::kCmdPopup:
            case hlp::kCmdJump:
            case hlp::kCmdPopupPlain:
            case hlp::kCmdJumpPlain: {
                quint32 v = c.U32();
                // The two offset commands carry a topic offset, the other four a hash that has to
                // be looked up first. Pop-ups and jumps both become ordinary links.
                qsizetype target = link_(v, cmd != hlp::kCmdPopupOffset && cmd != hlp::kCmdJumpOffset);
                CloseLink();
                // A target that isn't found leaves inLink_ false, and the text of the jump is
                // shown without a link.
                inLink_ = target >= 0;
                linkTo_ = target;
                break;
            }
            case hlp::kCmdPopupFile:
            case hlp::kCmdJumpFile:
            case hlp::kCmdPopupFilePlain:
            case hlp::kCmdJumpFilePlain:
                // The length is read before Skip runs, so the bytes skipped are those after it.
                c.Skip(c.U16()); // a jump into another file: its text stays, plain
                break;
            default:
                // The length of an unknown command can't be told, so nothing after it could be
                // read in step.
                Fail(QStringLiteral("an unknown formatting command 0x%1").arg(cmd, 2, 16, QLatin1Char('0')));
            }
        }
    }

    const std::vector<Font>& fonts_;
    std::function<qsizetype(quint32, bool)> link_;
    QString html_;
    QString para_, runs_, cellText_;
    Block block_ = NONE;
    qsizetype items_ = 0;
    int font_ = -1;
    bool bullet_ = false;
    bool inLink_ = false;   // within a jump's text
    bool linkOpen_ = false; // and its link opened in runs_
    qsizetype linkTo_ = -1;
    qsizetype paraChars_ = 0;
    qsizetype lines_ = 0;

public:
    qsizetype topicChars_ = 0, tableCells_ = 0, tableChars_ = 0;
};

tpx::help::File ParseOrFail(const QByteArray& bytes)
{
    if (bytes.size() > Limits::kFileBytes)
        Fail(QStringLiteral("larger than %1 bytes").arg(Limits::kFileBytes));
    const Span file{reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()};
    if (file.n < 16 || file.U32(0) != hlp::kFileMagic)
        Fail(QStringLiteral("not a help file"));

    // The directory.
    QMap<QByteArray, quint32> dir;
    // The number at byte 4 of the file is the offset of the directory, an internal file that is
    // itself a B+ tree of names and offsets.
    Tree root = OpenTree(InternalFile(file, file.U32(4)));
    EachEntry(root, [&](Cursor& c) {
        QByteArray name = c.Z();
        quint32 offset = c.U32();
        // Checked before the insert, so the map never grows past the limit. A name that occurs
        // twice keeps its later offset.
        if (dir.size() == Limits::kFiles)
            Fail(QStringLiteral("more than %1 internal files").arg(Limits::kFiles));
        dir.insert(name, offset);
    });
    auto internal = [&](const char* name) {
        auto it = dir.constFind(QByteArray(name));
        if (it == dir.constEnd())
            Fail(QStringLiteral("no %1").arg(QLatin1String(name)));
        return InternalFile(file, it.value());
    };
    if (dir.contains(hlp::kPhrasesFile) || dir.contains(hlp::kPhrIndexFile))
        Fail(QStringLiteral("phrase compression, which this reader does not read"));

    // |SYSTEM: the version, the compression and the title.
    tpx::help::File help;
    Cursor sys{internal(hlp::kSystemFile)};
    if (sys.U16() != hlp::kSystemMagic)
        Fail(QStringLiteral("a |SYSTEM of the wrong kind"));
    unsigned minor = sys.U16();
    sys.U16();
    sys.U32();
    unsigned flags = sys.U16();
    if (minor <= hlp::kMinor30)
        Fail(QStringLiteral("a help file of Windows 3.0, which this reader does not read"));
    if (flags != hlp::kUncompressed && flags != hlp::kCompressed && flags != hlp::kCompressed2K)
        Fail(QStringLiteral("an unknown compression"));
    quint32 contentsOffset = kNone;
    while (!sys.AtEnd()) {
        unsigned type = sys.U16();
        unsigned size = sys.U16();
        // The record gets a cursor of its own, so a title without its NUL fails and can't run on
        // into the next record. sys moves on by the stated size whether the type is known or not.
        Cursor rec{sys.s.Sub(sys.at, size, "a |SYSTEM record")};
        sys.Skip(size);
        if (type == hlp::kSystemTitle && size > 0)
            help.title = tpx::ui::FromAnsi(rec.Z().constData());
        else if (type == hlp::kSystemContents && size >= 4)
            contentsOffset = rec.U32();
    }

    std::vector<Font> fonts;
    if (dir.contains(hlp::kFontFile))
        fonts = ReadFonts(internal(hlp::kFontFile));

    // The records, walked forwards from the first.
    Topics topics =
        ReadTopics(internal(hlp::kTopicFile), flags == hlp::kCompressed2K ? hlp::kBlockSize2K : hlp::kBlockSize,
                   flags != hlp::kUncompressed);
    const Span data{reinterpret_cast<const unsigned char*>(topics.data.constData()), topics.data.size()};
    std::vector<Record> records;
    std::vector<quint32> topicOffsets;
    // The first record lies at the very start of the data, at position kBlockHeader; with fewer
    // than 4 bytes of data there is none.
    quint32 pos = data.n >= 4 ? hlp::kBlockHeader : kNone;
    qsizetype lastAt = -1;
    quint32 block = 0, chars = 0;
    while (pos != kNone && pos != 0) {
        qsizetype at = topics.At(pos);
        if (at < 0)
            Fail(QStringLiteral("a record outside the topics"));
        // Each record must lie beyond the one before it, which also makes the walk end whatever
        // next holds.
        if (at <= lastAt)
            Fail(QStringLiteral("records that run backwards"));
        if (static_cast<qsizetype>(records.size()) == Limits::kRecords)
            Fail(QStringLiteral("more than %1 records").arg(Limits::kRecords));
        lastAt = at;
        // Five 4-byte numbers and the type byte make the 21 bytes of the record's head; the number
        // at byte 8 is not used.
        Span link = data.Sub(at, 21, "a record");
        quint32 size = link.U32(0), len2 = link.U32(4), next = link.U32(12), len1 = link.U32(16);
        if (size < 21 || len1 < 21 || len1 > size)
            Fail(QStringLiteral("a record of impossible size"));
        Span whole = data.Sub(at, size, "a record");
        // len1 includes the head: with size 100 and len1 41, data1 has 20 bytes and data2 at most
        // 59. Text that claims more than is stored would need phrases to expand it.
        if (len2 > size - len1)
            Fail(QStringLiteral("phrase compression, which this reader does not read"));
        Record r;
        r.type = link.U8(20);
        r.data1 = whole.Sub(21, len1 - 21, "a record");
        r.data2 = whole.Sub(len1, len2, "a record");
        r.pos = pos;
        // An offset is the block number times 32768, plus the characters of the records begun
        // earlier in that block: after 100 characters in block 2 it is 65636. Entering another
        // block starts the characters at 0 again.
        quint32 b = (pos - 12) / static_cast<quint32>(topics.slot);
        if (b != block)
            block = b, chars = 0;
        r.offset = (block << 15) + chars;
        if (r.type == hlp::kTopicHeader) {
            if (static_cast<qsizetype>(topicOffsets.size()) == Limits::kTopics)
                Fail(QStringLiteral("more than %1 topics").arg(Limits::kTopics));
            topicOffsets.push_back(r.offset);
            tpx::help::Topic topic;
            qsizetype end = 0;
            while (end < r.data2.n && r.data2.p[end] != 0)
                ++end;
            topic.title = tpx::ui::FromAnsi(reinterpret_cast<const char*>(r.data2.p), static_cast<int>(end));
            topic.title.removeIf([](QChar ch) { return ch.unicode() < 0x20; });
            help.topics.append(topic);
        } else if (r.type == hlp::kTextRecord || r.type == hlp::kTableRecord) {
            // The characters are added after r.offset was set, so an offset marks where its record
            // begins and not where it ends.
            Cursor c{r.data1};
            c.CU32();
            chars += c.CU16();
        }
        r.topic = static_cast<qsizetype>(topicOffsets.size()) - 1;
        records.push_back(r);
        pos = next;
    }
    if (help.topics.isEmpty())
        Fail(QStringLiteral("no topics"));

    // A TOPICOFFSET belongs to the topic that begins last before it.
    auto topicAt = [&](quint32 offset) -> qsizetype {
        // With topics at 0, 50 and 90, offset 50 or 89 gives index 1 and 90 gives index 2; an
        // offset before the first topic gives -1. The search expects topicOffsets in ascending
        // order.
        auto it = std::upper_bound(topicOffsets.begin(), topicOffsets.end(), offset);
        return it == topicOffsets.begin() ? -1 : (it - topicOffsets.begin()) - 1;
    };
    QHash<quint32, quint32> hashes;
    if (dir.contains(hlp::kContextFile)) {
        Tree t = OpenTree(internal(hlp::kContextFile));
        EachEntry(t, [&](Cursor& c) {
            quint32 hash = c.U32();
            // The hash is read in a statement of its own, since C++ leaves the order in which
            // arguments are evaluated open. For a hash that occurs twice the later offset stays.
            hashes.insert(hash, c.U32());
        });
    }
    if (dir.contains(hlp::kMapFile)) {
        Cursor c{internal(hlp::kMapFile)};
        unsigned n = c.U16();
        for (unsigned i = 0; i < n; ++i) {
            quint32 id = c.U32();
            qsizetype topic = topicAt(c.U32());
            // Context numbers that point before the first topic are left out, so Find can't return
            // one of them.
            if (topic >= 0)
                help.contexts.append({id, topic});
        }
    }
    // Without a usable contents entry the first topic serves as the contents page.
    help.contents = contentsOffset != kNone && topicAt(contentsOffset) >= 0 ? topicAt(contentsOffset) : 0;

    auto link = [&](quint32 v, bool hash) -> qsizetype {
        if (hash) {
            auto it = hashes.constFind(v);
            if (it == hashes.constEnd())
                return -1;
            // A hash leads to an offset, and from there both kinds of jump take the same way to a
            // topic index.
            v = it.value();
        }
        return topicAt(v);
    };
    // The records of a topic follow its header, up to the next one.
    std::unique_ptr<Page> page;
    qsizetype current = -1;
    for (const Record& r : records) {
        // Topic numbers never go down along the records, so a change means that the page before is
        // complete. Records ahead of the first topic make no page, as current starts at -1 too.
        if (r.topic != current) {
            if (page)
                help.topics[current].html = page->Finish();
            current = r.topic;
            page = std::make_unique<Page>(fonts, link);
        }
        if (current < 0)
            continue; // what comes before the first topic belongs to none
        if (r.type == hlp::kTextRecord)
            page->Text(r);
        else if (r.type == hlp::kTableRecord)
            page->Row(r);
    }
    if (page && current >= 0)
        help.topics[current].html = page->Finish();
    return help;
}

} // namespace

qsizetype tpx::help::File::Find(quint32 context) const
{
    // The first entry wins when a context number is listed more than once.
    for (const auto& [id, topic] : contexts)
        if (id == context)
            return topic;
    return -1;
}

bool tpx::help::Parse(const QByteArray& bytes, tpx::help::File& out, QString* error)
{
    try {
        // out is assigned only after ParseOrFail has returned, so a Failure leaves the caller's
        // file as it was.
        out = ParseOrFail(bytes);
        return true;
    } catch (const Failure& failure) {
        if (error != nullptr)
            *error = failure.why;
        return false;
    }
}

bool tpx::help::Load(const char* path, tpx::help::File& out, QString* error)
{
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (path == nullptr || *path == '\0')
        return fail("no path");
    // Not blocking on a FIFO or a device that happens to bear the name; only
    // a regular file is read, and never more of it than a help file can be.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot be opened");
    struct stat st;
    // The open descriptor is examined, not the path, so the check concerns the very file that is
    // then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (st.st_size > Limits::kFileBytes) {
        ::close(fd);
        return fail("too large for a help file");
    }
    // The buffer has one byte more than allowed: a file that grew after the size check shows up as
    // too large and isn't silently cut at the limit.
    QByteArray bytes(Limits::kFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        // A read that a signal interrupted is repeated; any other error gives up the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return fail("cannot be read");
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // Drops the part of the uninitialized buffer that the reads didn't fill.
    bytes.truncate(got);
    return tpx::help::Parse(bytes, out, error); // one more byte than allowed is refused there
}
