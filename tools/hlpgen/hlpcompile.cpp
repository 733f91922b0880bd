/*
 * Turns help text in a small line-based markup into either a Windows Help file or the sources of
 * an HTML Help project. Read checks the markup and converts it to code page 1252, giving a Help of
 * topics, blocks and runs that both outputs are made from. For the help file, Records lays the
 * topics out as records, BuildTopic gives them positions and cuts them into blocks, and Build adds
 * the context tree, the context map and the directory, which need the topic offsets from
 * BuildTopic. For the project, Page, Contents and Project write text straight from the Help. A
 * Failure thrown on the way ends the work, and the public functions turn it into an error string.
 */
#include "hlpcompile.h"

#include "format/hlpformat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The markup, read into topics

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(int line, const std::string& why)
{
    char head[32];
    std::snprintf(head, sizeof head, "line %d: ", line);
    throw Failure(head + why);
}

// A stretch of text in one style. Inline makes no run with empty text, and target means something
// only when link is set.
struct Run {
    std::string text; // code page 1252
    bool bold = false;
    bool link = false;
    std::uint32_t target = 0; // the context number a link leads to
};

// The kind decides which list is filled: cells for a ROW, runs for the others. The unused list
// stays empty, so a walk over both sees each run once.
struct Block {
    enum Kind { PARA, HEAD, ITEM, ROW } kind = PARA;
    std::vector<Run> runs;               // PARA, HEAD, ITEM
    std::vector<std::vector<Run>> cells; // ROW
    bool header = false;                 // ROW: the first row of its table
    int line = 0;
};

struct Topic {
    std::uint32_t number = 0;
    std::string title; // code page 1252
    std::vector<Block> blocks;
    int line = 0;
};

// As Read returns it, there is at least one topic and the title is not empty. Build and Project
// take the first topic without checking.
struct Help {
    std::string title;
    std::vector<Topic> topics; // the first is the contents
};

// Code page 1252 of a code point, or -1 where it has none.
int To1252(std::uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // Entry i is the character of byte 0x80 + i, and 0 marks a byte that has none. U+2022 is entry
    // 21, so it becomes 0x95, the bullet that Records writes.
    static const std::uint16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // The zero entries are skipped so that they can never count as a match.
    for (int i = 0; i < 32; ++i)
        if (high[i] != 0 && high[i] == cp)
            return 0x80 + i;
    return -1;
}

// A line of UTF-8 as code page 1252; control characters and characters the
// code page lacks are errors.
std::string Line1252(const std::string& utf8, int line)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // The lead byte gives the top bits of the code point and the number of continuation bytes.
        // A continuation byte in this place matches no pattern and is refused.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        int more = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            more = 3;
        } else {
            Fail(line, "not valid UTF-8");
        }
        ++i;
        for (int k = 0; k < more; ++k, ++i) {
            if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
                Fail(line, "not valid UTF-8");
            // Each continuation byte adds six bits. E2 82 AC starts as 0x02, grows to 0x82 and
            // then to 0x20AC, which To1252 turns into the byte 0x80.
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            Fail(line, "a control character");
        int b = To1252(cp);
        if (b < 0) {
            char why[80];
            std::snprintf(why, sizeof why, "U+%04X is not in code page 1252", static_cast<unsigned>(cp));
            Fail(line, why);
        }
        // A tab becomes a space here because Trim and the directive tests in Read know only the
        // space.
        out += cp == '\t' ? ' ' : static_cast<char>(b);
    }
    return out;
}

std::string Trim(const std::string& s)
{
    // A string of nothing but spaces has no first other character and comes back empty, which
    // callers test for to find missing titles and blank lines.
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return std::string();
    std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Reads an unsigned decimal number of 32 bits. On failure, out keeps its old value.
bool Number(const std::string& s, std::uint32_t& out)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. A longer string is
    // refused even if it only has leading zeros.
    if (s.empty() || s.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Text with **bold** and [[N|links]] into runs.
std::vector<Run> Inline(const std::string& text, int line)
{
    // For example, "a **b** c" gives three runs: "a " plain, "b" bold and " c" plain. The spaces
    // around the marks stay in the runs, as nothing else would separate the words.
    std::vector<Run> runs;
    bool bold = false;
    Run cur;
    // Ends the current run and starts the next one in the style now in force. Empty runs are
    // dropped, so marks at the start or end of the text leave nothing behind.
    auto flush = [&] {
        if (!cur.text.empty())
            runs.push_back(cur);
        cur = Run{};
        cur.bold = bold;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "**") == 0) {
            flush();
            bold = !bold;
            cur.bold = bold;
            i += 2;
        } else if (text.compare(i, 2, "[[") == 0) {
            // The first "]]" ends the link, and everything up to the first bar must be a number.
            // Whether that topic exists is checked by Read once all topics are known.
            std::size_t end = text.find("]]", i + 2);
            if (end == std::string::npos)
                Fail(line, "link without \"]]\"");
            std::string link = text.substr(i + 2, end - i - 2);
            std::size_t bar = link.find('|');
            Run r;
            if (bar == std::string::npos || !Number(link.substr(0, bar), r.target))
                Fail(line, "malformed link");
            r.text = Trim(link.substr(bar + 1));
            if (r.text.empty())
                Fail(line, "malformed link");
            r.link = true;
            // The text before the link has to go out first to keep the order. The link's own run
            // is never bold, but flush carries the bold state over to the text after it.
            flush();
            runs.push_back(r);
            i = end + 2;
        } else {
            cur.text += text[i++];
        }
    }
    if (bold)
        Fail(line, "\"**\" not closed");
    flush();
    return runs;
}

// Goes through the source line by line and gathers paragraphs and items until something ends them.
// The title line may stand anywhere, even after topics.
Help Read(const std::string& source)
{
    Help help;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t nl = source.find('\n', start);
        // The last line may lack its newline. The line then runs to the end of the source, and
        // start moves past the end, which stops the loop.
        if (nl == std::string::npos)
            nl = source.size();
        std::string l = source.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
        start = nl + 1;
    }

    // What the next line may continue. PARA and ITEM have their text gathered in text, while the
    // rows of a TABLE are stored as they are read and leave nothing pending.
    enum { NONE, PARA, ITEM, TABLE } open = NONE;
    std::string text; // of the paragraph or item being read
    int textLine = 0;
    // Stores the pending paragraph or item in the last topic. Inline sees the joined text only
    // here, so bold or a link may run over several source lines, and an error in it names the line
    // where the text began.
    auto close = [&] {
        if ((open == PARA || open == ITEM) && !help.topics.empty()) {
            Block b;
            b.kind = open == PARA ? Block::PARA : Block::ITEM;
            b.runs = Inline(text, textLine);
            b.line = textLine;
            help.topics.back().blocks.push_back(b);
        }
        open = NONE;
        text.clear();
    };

    for (std::size_t n = 0; n < lines.size(); ++n) {
        const int number = static_cast<int>(n) + 1;
        const std::string line = Line1252(lines[n], number);
        // A comment line is skipped without a call to close, so it does not end the paragraph,
        // item or table around it. It has already been through Line1252, so its characters must be
        // valid too.
        if (line.compare(0, 1, "#") == 0)
            continue;
        if (line.compare(0, 7, "@title ") == 0) {
            close();
            if (!help.title.empty())
                Fail(number, "a second @title");
            help.title = Trim(line.substr(7));
            if (help.title.empty())
                Fail(number, "an empty title");
            continue;
        }
        if (line.compare(0, 7, "@topic ") == 0) {
            // The pending text belongs to the topic before this one, so it must be stored before
            // the new topic is added.
            close();
            std::string rest = Trim(line.substr(7));
            std::size_t space = rest.find(' ');
            Topic t;
            t.line = number;
            if (space == std::string::npos || !Number(rest.substr(0, space), t.number))
                Fail(number, "a topic needs a number and a title");
            t.title = Trim(rest.substr(space + 1));
            if (t.title.empty())
                Fail(number, "a topic needs a number and a title");
            for (const Topic& o : help.topics)
                if (o.number == t.number)
                    Fail(number, "topic " + std::to_string(t.number) + " defined twice");
            help.topics.push_back(t);
            continue;
        }
        // A blank line also ends a table. The next row then starts a new table and is its header.
        if (Trim(line).empty()) {
            close();
            continue;
        }
        if (help.topics.empty())
            Fail(number, "text before the first topic");
        // The reference stays valid for the rest of this pass: close adds blocks to this topic but
        // never changes the list of topics.
        Topic& topic = help.topics.back();
        if (line.compare(0, 6, "@head ") == 0) {
            close();
            Block b;
            b.kind = Block::HEAD;
            b.runs = Inline(Trim(line.substr(6)), number);
            b.line = number;
            topic.blocks.push_back(b);
        } else if (line.compare(0, 1, "@") == 0) {
            Fail(number, "unknown directive");
        } else if (line.compare(0, 2, "- ") == 0) {
            close();
            open = ITEM;
            text = Trim(line.substr(2));
            textLine = number;
        } else if (line.compare(0, 1, "|") == 0) {
            if (open != TABLE)
                close();
            // The outer bars are optional at the end and required at the start. "| a | b |" loses
            // both, and " a | b" is then split into the cells "a" and "b".
            std::string row = Trim(line).substr(1);
            if (!row.empty() && row.back() == '|')
                row.pop_back();
            Block b;
            b.kind = Block::ROW;
            b.header = open != TABLE;
            b.line = number;
            std::size_t from = 0;
            while (true) {
                std::size_t bar = row.find('|', from);
                // For the last cell bar is npos, and the huge count that results makes substr take
                // the rest of the row. An empty cell is kept, with no runs, so that the later
                // cells stay in their columns.
                b.cells.push_back(Inline(Trim(row.substr(from, bar - from)), number));
                if (bar == std::string::npos)
                    break;
                from = bar + 1;
            }
            if (b.cells.size() > 32)
                Fail(number, "a table row of more than 32 cells");
            topic.blocks.push_back(b);
            open = TABLE;
        } else if (open == PARA || open == ITEM) {
            // A plain line continues the open paragraph or item. The newline becomes one space.
            text += ' ' + Trim(line);
        } else {
            close();
            open = PARA;
            text = Trim(line);
            textLine = number;
        }
    }
    close();
    if (help.topics.empty())
        Fail(1, "no topics");
    if (help.title.empty())
        help.title = help.topics.front().title;
    // Links are checked after the whole source is read, since a link may lead to a topic defined
    // further down.
    std::set<std::uint32_t> numbers;
    for (const Topic& t : help.topics)
        numbers.insert(t.number);
    for (const Topic& t : help.topics)
        for (const Block& b : t.blocks) {
            std::vector<const std::vector<Run>*> all{&b.runs};
            for (const auto& c : b.cells)
                all.push_back(&c);
            for (const auto* runs : all)
                for (const Run& r : *runs)
                    if (r.link && numbers.count(r.target) == 0)
                        Fail(b.line, "link to missing topic " + std::to_string(r.target));
        }
    return help;
}

// ---------------------------------------------------------------------------
// Bytes

struct Bytes {
    // Numbers are written low byte first, whatever the byte order of the host.
    std::string b;

    void U8(unsigned v) { b += static_cast<char>(v & 0xFF); }
    void U16(unsigned v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Str(const std::string& s) { b += s; }
    void Z(const std::string& s)
    {
        b += s;
        b += '\0';
    }
    // The compressed forms of the topic records' numbers.
    void CU16(unsigned v)
    {
        // The low bit of the first byte tells the reader the size: 0 for one byte, 1 for two. 28
        // becomes 38, and 200 becomes 401, written 91 01. Two bytes hold values up to 0x7FFF.
        if (v < 0x80)
            U8(v * 2);
        else
            U16(v * 2 + 1);
    }
    void CS16(int v)
    {
        // The bias makes the value non-negative before it is packed as in CU16. -28 becomes (-28 +
        // 64) * 2 = 72, the single byte 48, while 100 is out of the short range and becomes
        // 0x80C9, written C9 80.
        if (v >= -0x40 && v < 0x40)
            U8(static_cast<unsigned>(v + 0x40) * 2);
        else
            U16(static_cast<unsigned>(v + 0x4000) * 2 + 1);
    }
    void CU32(std::uint32_t v)
    {
        // Works like CU16 with two or four bytes: 300 becomes 600, written 58 02.
        if (v < 0x8000)
            U16(v * 2);
        else
            U32(v * 2 + 1);
    }
    // Overwrites four bytes that are already there and never makes the buffer longer. Callers
    // first write a placeholder, so the sizes and positions worked out meanwhile stay true.
    void Put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    std::size_t size() const { return b.size(); }
};

std::string ContextName(std::uint32_t number)
{
    // The name behind a context number, "IDH_100" for 100. The jumps in the text and the keys of
    // |CONTEXT both hash this name, so a change here moves both together.
    return "IDH_" + std::to_string(number);
}

// ---------------------------------------------------------------------------
// |TOPIC

using namespace tpx::hlp;
// A topic block of 4 KiB, uncompressed: what its header leaves for data.
constexpr std::uint32_t kBlockData = kBlockSize - kBlockHeader;

// Fonts of the |FONT file, by number.
enum Font { F_TEXT, F_BOLD, F_TITLE, F_HEAD };

// Paragraph attributes of a record.
struct Para {
    // A field of 0 is left out of the record, as ParaInfo writes neither its bit nor its value.
    int above = 0, below = 0, left = 0, first = 0; // half points
    int tab = 0;                                   // one tab stop, or none
};

// The text and formatting commands of one paragraph or table cell.
struct Text {
    Bytes cmds;      // LinkData1's formatting commands
    std::string str; // LinkData2
    // Text not yet closed by a command. It reaches str only with the next Cmd, so End must be
    // called before str is used.
    std::string cur;
    // The font last set, or -1 while there is none. Callers test for -1 to give a paragraph
    // without runs a font too.
    int font = -1;

    // Each command puts one zero byte into str after the text before it, which keeps the zeros of
    // str and the commands in step. "a **b**" gives the string 0 "a " 0 "b" 0 0 and the four
    // commands font, font, paragraph end and end.
    void Cmd(std::initializer_list<unsigned> bytes)
    {
        str += cur;
        str += '\0';
        cur.clear();
        for (unsigned v : bytes)
            cmds.U8(v);
    }
    void SetFont(int f)
    {
        if (f == font)
            return;
        Cmd({kCmdFont, static_cast<unsigned>(f), 0});
        font = f;
    }
    void Runs(const std::vector<Run>& runs, int plain, int strong)
    {
        for (const Run& r : runs) {
            if (r.link) {
                SetFont(plain);
                // The jump carries the hash of the target's name, low byte first, not an offset.
                // It can therefore be written before any topic has a position, and the reader
                // finds the topic through |CONTEXT.
                std::uint32_t h = Hash(ContextName(r.target));
                Cmd({kCmdJump, h & 0xFF, (h >> 8) & 0xFF, (h >> 16) & 0xFF, h >> 24});
                cur += r.text;
                Cmd({kCmdLinkEnd});
            } else {
                SetFont(r.bold ? strong : plain);
                cur += r.text;
            }
        }
    }
    void End()
    {
        Cmd({kCmdParaEnd});
        Cmd({kCmdEnd});
    }
};

void ParaInfo(Bytes& d, const Para& p)
{
    // Writes the paragraph's fields. The values must follow in the order of their bits, because
    // the reader has only the bits to tell which field comes next.
    d.U8(0);    // unknown, written as help compilers do
    d.U8(0x80); // biased zero
    d.U16(0);   // id
    unsigned bits = 0;
    if (p.above != 0)
        bits |= kParaAbove;
    if (p.below != 0)
        bits |= kParaBelow;
    if (p.left != 0)
        bits |= kParaLeft;
    if (p.first != 0)
        bits |= kParaFirst;
    if (p.tab != 0)
        bits |= kParaTabs;
    d.U16(bits);
    if (p.above != 0)
        d.CS16(p.above);
    if (p.below != 0)
        d.CS16(p.below);
    if (p.left != 0)
        d.CS16(p.left);
    if (p.first != 0)
        d.CS16(p.first);
    if (p.tab != 0) {
        // The number of tab stops, then the position of the one stop. The position must stay below
        // kTabHasType, or the reader would expect a type after it.
        d.CS16(1);
        d.CU16(static_cast<unsigned>(p.tab));
    }
}

// One record of |TOPIC before it is placed. BuildTopic derives the positions from the sizes of
// data1 and data2, so after that their bytes may be patched but their lengths must not change.
struct Record {
    unsigned type = 0; // kTopicHeader, kTextRecord or kTableRecord
    Bytes data1;       // LinkData1
    std::string data2; // LinkData2
    std::size_t topic = 0;
    std::uint32_t pos = 0; // its TOPICPOS
};

Record TextRecord(const Para& p, Text& t)
{
    // Expects a Text that has been closed with End. The text size comes first in its packed forms,
    // then the paragraph's fields, then the commands.
    Record r;
    r.type = kTextRecord;
    r.data1.CU32(static_cast<std::uint32_t>(t.str.size()));
    r.data1.CU16(static_cast<unsigned>(t.str.size()));
    ParaInfo(r.data1, p);
    r.data1.Str(t.cmds.b);
    r.data2 = t.str;
    return r;
}

std::size_t CellChars(const std::vector<Run>& runs)
{
    // Counts bytes, which are characters here because the text is in a code page of one byte each.
    std::size_t n = 0;
    for (const Run& r : runs)
        n += r.text.size();
    return n;
}

Record RowRecord(const Block& row, const std::vector<std::size_t>& widths)
{
    // The cells' fields and commands are collected apart from their text. Both go in the same
    // order, as the one string of the record holds the text of all cells and the commands are
    // matched to it by its zero bytes.
    Bytes cells;
    std::string str;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
        cells.U16(static_cast<unsigned>(c));
        cells.U16(0);
        cells.U8(0);
        Para p;
        ParaInfo(cells, p);
        Text t;
        t.Runs(row.cells[c], row.header ? F_BOLD : F_TEXT, F_BOLD);
        // An empty cell has set no font yet. It still gets a font and its end commands, so each
        // cell has the same form.
        if (t.font < 0)
            t.SetFont(F_TEXT);
        t.End();
        cells.Str(t.cmds.b);
        str += t.str;
    }
    cells.U16(0xFFFF); // no more cells
    Record r;
    r.type = kTableRecord;
    r.data1.CU32(static_cast<std::uint32_t>(str.size()));
    r.data1.CU16(static_cast<unsigned>(str.size()));
    // The column count comes from the widths of the whole table, so a row with fewer cells still
    // declares all the columns.
    r.data1.U8(static_cast<unsigned>(widths.size()));
    r.data1.U8(1); // columns of fixed width
    for (std::size_t c = 0; c < widths.size(); ++c) {
        // The width and the space kept between text and cell border, in
        // this order: the order the viewers read (the published notes on
        // the format name the two the other way round).
        r.data1.U16(static_cast<unsigned>(widths[c]));
        r.data1.U16(12);
    }
    r.data1.Str(cells.b);
    r.data2 = str;
    return r;
}

// Widths of a table's columns in half points, after the longest cell of each.
std::vector<std::size_t> Widths(const std::vector<const Block*>& rows)
{
    std::size_t n = 0;
    for (const Block* r : rows)
        n = std::max(n, r->cells.size());
    // Starting at 1 keeps total above zero for the division below, even if all cells are empty.
    std::vector<std::size_t> chars(n, 1);
    for (const Block* r : rows)
        for (std::size_t c = 0; c < r->cells.size(); ++c)
            chars[c] = std::max(chars[c], CellChars(r->cells[c]));
    std::size_t total = 0;
    for (std::size_t c : chars)
        total += c;
    std::vector<std::size_t> widths;
    const std::size_t room = 600; // what a help window of the usual size shows
    // A column gets the width its longest cell needs or its share of the room, whichever is less,
    // kept between 60 and 600. With longest cells of 10 and 90 characters, the first gets min(136,
    // 100) = 100 and the second min(1096, 580) = 580.
    for (std::size_t c : chars)
        widths.push_back(std::clamp<std::size_t>(std::min(c * 12 + 16, room * c / total + 40), 60, room));
    return widths;
}

std::vector<Record> Records(const Help& help)
{
    // Each topic gives a header record, a record with its title, then one record for each block, a
    // table row counting as a block. BuildTopic relies on the header coming first and on the title
    // record right behind it.
    std::vector<Record> out;
    for (std::size_t ti = 0; ti < help.topics.size(); ++ti) {
        const Topic& topic = help.topics[ti];
        Record head;
        head.type = kTopicHeader;
        head.topic = ti;
        // The seven fields have to be present now, since the 28 bytes count in the positions of
        // all later records.
        for (int i = 0; i < 7; ++i)
            head.data1.U32(0); // filled in once positions are known
        head.data2 = topic.title + '\0';
        out.push_back(head);

        Text title;
        title.SetFont(F_TITLE);
        title.cur += topic.title;
        title.End();
        Para tp;
        tp.below = 12;
        out.push_back(TextRecord(tp, title));
        out.back().topic = ti;

        for (std::size_t bi = 0; bi < topic.blocks.size(); ++bi) {
            const Block& b = topic.blocks[bi];
            if (b.kind == Block::ROW) {
                std::vector<const Block*> rows;
                std::size_t end = bi;
                // Takes the rows of one table. A header row after the first one starts another
                // table, which gets widths of its own.
                while (end < topic.blocks.size() && topic.blocks[end].kind == Block::ROW &&
                       (end == bi || !topic.blocks[end].header))
                    rows.push_back(&topic.blocks[end++]);
                std::vector<std::size_t> widths = Widths(rows);
                for (const Block* r : rows) {
                    out.push_back(RowRecord(*r, widths));
                    out.back().topic = ti;
                }
                // The loop adds one, so this continues at the block after the table.
                bi = end - 1;
                continue;
            }
            Text t;
            Para p;
            if (b.kind == Block::HEAD) {
                p.above = 12;
                t.Runs(b.runs, F_HEAD, F_HEAD);
            } else if (b.kind == Block::ITEM) {
                p.above = 3;
                // A hanging indent: the text starts 28 half points in and the first line goes back
                // by as much. The bullet thus stands at the margin, and the tab stop at 28 lines
                // the first line up with the others.
                p.left = 28;
                p.first = -28;
                p.tab = 28;
                t.SetFont(F_TEXT);
                t.cur += '\x95';  // the bullet
                t.Cmd({kCmdTab}); // and a tab to the text
                t.Runs(b.runs, F_TEXT, F_BOLD);
            } else {
                p.above = 12;
                t.Runs(b.runs, F_TEXT, F_BOLD);
            }
            if (t.font < 0)
                t.SetFont(F_TEXT);
            t.End();
            out.push_back(TextRecord(p, t));
            out.back().topic = ti;
        }
    }
    return out;
}

struct TopicFile {
    Bytes bytes;                        // the internal file |TOPIC
    std::vector<std::uint32_t> offsets; // TOPICOFFSET of each topic
};

TopicFile BuildTopic(const Help& help)
{
    std::vector<Record> recs = Records(help);
    // Five 32-bit numbers and the type byte, as written to the stream below. The two places must
    // agree, or every position after the first record is wrong.
    constexpr std::size_t kLink = 21; // the fixed part of a TOPICLINK
    // Positions in the data of the blocks, headers left out: a TOPICPOS is
    // that plus the header's size when the blocks are not compressed.
    std::vector<std::uint32_t> logical;
    std::uint32_t at = 0;
    for (Record& r : recs) {
        logical.push_back(at);
        r.pos = at + kBlockHeader;
        at += static_cast<std::uint32_t>(kLink + r.data1.size() + r.data2.size());
    }
    const std::uint32_t end = at;

    // The offsets: block of the record's start and the characters of the
    // text records that start before it in that block.
    TopicFile tf;
    tf.offsets.assign(help.topics.size(), 0);
    std::uint32_t block = 0, chars = 0;
    std::vector<std::uint32_t> header(help.topics.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        // The character count starts again when a record begins in another block. A long record
        // may cover whole blocks, so the number can rise by more than one.
        std::uint32_t b = logical[i] / kBlockData;
        if (b != block) {
            block = b;
            chars = 0;
        }
        if (recs[i].type == kTopicHeader) {
            // The block number stands above the low 15 bits and the character count in them: block
            // 1 and 300 characters give 32768 + 300 = 33068.
            tf.offsets[recs[i].topic] = (block << 15) + chars;
            header[recs[i].topic] = static_cast<std::uint32_t>(i);
        } else {
            // Table rows count as well as text records, with the zero bytes in their text. The
            // title held in a topic header does not count.
            chars += static_cast<std::uint32_t>(recs[i].data2.size());
        }
    }

    // Topic headers: the size of the topic, its first record, the next topic.
    for (std::size_t t = 0; t < help.topics.size(); ++t) {
        std::size_t i = header[t];
        std::size_t next = t + 1 < help.topics.size() ? header[t + 1] : recs.size();
        // The size runs from this header to the next one, or to the end of the data for the last
        // topic, and includes the header record itself.
        std::uint32_t size = (next < recs.size() ? logical[next] : end) - logical[i];
        Bytes& d = recs[i].data1;
        d.Put32(0, size);
        d.Put32(4, kNone); // no browse sequence
        d.Put32(8, kNone);
        d.Put32(12, static_cast<std::uint32_t>(t));                 // topic number
        d.Put32(16, kNone);                                         // no non-scrolling region
        d.Put32(20, i + 1 < recs.size() ? recs[i + 1].pos : kNone); // the scrolling region
        d.Put32(24, next < recs.size() ? recs[next].pos : kNone);   // the next topic
    }

    // The stream of records, cut into blocks.
    Bytes stream;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const Record& r = recs[i];
        std::size_t size = kLink + r.data1.size() + r.data2.size();
        // Whole size, text size, previous record, next record and the size up to the text, then
        // the type. The first and last records have kNone for the neighbour they lack.
        stream.U32(static_cast<std::uint32_t>(size));
        stream.U32(static_cast<std::uint32_t>(r.data2.size()));
        stream.U32(i > 0 ? recs[i - 1].pos : kNone);
        stream.U32(i + 1 < recs.size() ? recs[i + 1].pos : kNone);
        stream.U32(static_cast<std::uint32_t>(kLink + r.data1.size()));
        stream.U8(r.type);
        stream.Str(r.data1.b);
        stream.Str(r.data2);
    }
    // Rounded up, so a last part block counts: 5000 bytes of data need two blocks of 4084.
    const std::uint32_t blocks = (end + kBlockData - 1) / kBlockData;
    // Each block's header: the last record and the last topic header that
    // started before the block, and the first record starting in it.
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint32_t from = b * kBlockData;
        // A value stays kNone if there is no such record. For first this happens when one long
        // record fills the whole block.
        std::uint32_t lastLink = kNone, lastHead = kNone, first = kNone;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            if (logical[i] < from) {
                lastLink = recs[i].pos;
                if (recs[i].type == kTopicHeader)
                    lastHead = recs[i].pos;
            } else if (first == kNone && logical[i] < from + kBlockData) {
                first = recs[i].pos;
            }
        }
        tf.bytes.U32(lastLink);
        tf.bytes.U32(first);
        tf.bytes.U32(lastHead);
        // Records are cut wherever the block ends, even inside their fixed part. The last block is
        // only as long as its data and is not padded.
        tf.bytes.Str(stream.b.substr(from, kBlockData));
    }
    return tf;
}

// ---------------------------------------------------------------------------
// The other internal files and the file system

Bytes System(const Help& help, std::uint32_t contents)
{
    Bytes d;
    d.U16(kSystemMagic);
    d.U16(kMinor31);
    d.U16(1);
    d.U32(0);             // no date: the same source makes the same file
    d.U16(kUncompressed); // topic blocks of 4 KiB
    // Each record is a type, a length and the data. The title's length counts its closing zero.
    d.U16(kSystemTitle);
    d.U16(static_cast<unsigned>(help.title.size() + 1));
    d.Z(help.title);
    d.U16(kSystemContents);
    d.U16(4);
    d.U32(contents);
    return d;
}

Bytes Fonts()
{
    // The order must be that of the enum Font, whose values the font commands use as indexes here.
    struct F {
        unsigned attr, halfPoints;
    } fonts[] = {{0, 20}, {1, 20}, {1, 28}, {1, 24}}; // text, bold, title, heading
    const unsigned n = sizeof fonts / sizeof fonts[0];
    const unsigned faceLen = 32;
    Bytes d;
    // One face name and n descriptors. The last two numbers are where each part starts: the names
    // at 8, after these four fields, and the descriptors at 8 + 32 = 40.
    d.U16(1);
    d.U16(n);
    d.U16(8);
    d.U16(8 + faceLen);
    std::string face = "Arial";
    face.resize(faceLen, '\0');
    d.Str(face);
    for (const F& f : fonts) {
        d.U8(f.attr);
        d.U8(f.halfPoints);
        d.U8(3); // swiss
        d.U16(0);
        d.U8(0); // black on white
        d.U8(0);
        d.U8(0);
        d.U8(0xFF);
        d.U8(0xFF);
        d.U8(0xFF);
    }
    return d;
}

// A B+ tree of the entries (key, value), given in the order of their keys:
// leaf pages as full as they go, and above them one index page if there is
// more than one leaf.
Bytes Tree(const char* structure, unsigned flags, unsigned pageSize,
           const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Puts the count of unused bytes into the first two bytes and fills the page up. The page must
    // not be larger than pageSize when it gets here.
    auto finish = [&](Bytes& page) {
        std::uint32_t unused = static_cast<std::uint32_t>(pageSize - page.size());
        page.b[0] = static_cast<char>(unused & 0xFF);
        page.b[1] = static_cast<char>(unused >> 8);
        page.b.resize(pageSize, '\0');
    };
    std::vector<Bytes> leaves;
    std::vector<std::string> firstKeys;
    std::vector<unsigned> counts;
    for (const auto& [key, value] : entries) {
        // Starts a new leaf when the entry does not fit; an entry is never split. The eight bytes
        // added first hold the unused count, the number of entries and the leaves before and
        // after, and are filled in once the number of leaves is known.
        if (leaves.empty() || leaves.back().size() + key.size() + value.size() > pageSize) {
            leaves.emplace_back();
            leaves.back().U16(0);
            leaves.back().U16(0);
            leaves.back().U16(0);
            leaves.back().U16(0);
            firstKeys.push_back(key);
            counts.push_back(0);
        }
        leaves.back().Str(key + value);
        ++counts.back();
    }
    // An empty tree still needs a root, so it gets one leaf without entries. firstKeys stays
    // empty, which does no harm because a single leaf has no index page.
    if (leaves.empty()) {
        leaves.emplace_back();
        for (int i = 0; i < 4; ++i)
            leaves.back().U16(i < 2 ? 0 : 0xFFFF);
        counts.push_back(0);
    }
    const unsigned n = static_cast<unsigned>(leaves.size());
    for (unsigned i = 0; i < n; ++i) {
        Bytes& page = leaves[i];
        page.b[2] = static_cast<char>(counts[i] & 0xFF);
        page.b[3] = static_cast<char>(counts[i] >> 8);
        unsigned prev = i == 0 ? 0xFFFF : i - 1, next = i + 1 == n ? 0xFFFF : i + 1;
        page.b[4] = static_cast<char>(prev & 0xFF);
        page.b[5] = static_cast<char>(prev >> 8);
        page.b[6] = static_cast<char>(next & 0xFF);
        page.b[7] = static_cast<char>(next >> 8);
        finish(page);
    }
    Bytes index;
    // The index holds the first key of each leaf but the first. A leaf's number is its place in
    // the file.
    if (n > 1) {
        index.U16(0);
        index.U16(n - 1);
        index.U16(0); // the first leaf, for keys before the second
        for (unsigned i = 1; i < n; ++i) {
            index.Str(firstKeys[i]);
            index.U16(i);
        }
        // With 8-byte entries, a 2048-byte page of |CONTEXT holds 255 of them, and its index page
        // can name 341 leaves. The 32767 topics that Build allows need only 129.
        if (index.size() > pageSize)
            throw Failure("too many entries for a B+ tree of two levels");
        finish(index);
    }

    Bytes d;
    d.U16(kTreeMagic);
    d.U16(flags);
    d.U16(pageSize);
    std::string s = structure;
    s.resize(16, '\0');
    d.Str(s);
    d.U16(0);                 // must be zero
    d.U16(0);                 // page splits
    // Pages count from 0, so with three leaves the root is page 3, there are four pages and the
    // tree has two levels. A single leaf is its own root, page 0.
    d.U16(n > 1 ? n : 0);     // the root page: the index after the leaves
    d.U16(0xFFFF);            // must be -1
    d.U16(n > 1 ? n + 1 : 1); // pages
    d.U16(n > 1 ? 2 : 1);     // levels
    d.U32(static_cast<std::uint32_t>(entries.size()));
    for (const Bytes& page : leaves)
        d.Str(page.b);
    d.Str(index.b);
    return d;
}

std::string Le32(std::uint32_t v)
{
    Bytes b;
    b.U32(v);
    return b.b;
}

std::string Build(const Help& help)
{
    // Keeps the number of topics well inside the 16-bit count at the start of |CTXOMAP.
    if (help.topics.size() > 0x7FFF)
        throw Failure("more than 32767 topics");
    TopicFile topic = BuildTopic(help);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> hashes; // hash, offset
    for (std::size_t i = 0; i < help.topics.size(); ++i)
        hashes.push_back({Hash(ContextName(help.topics[i].number)), topic.offsets[i]});
    // The keys are compared as signed numbers, so 0xFFFFFFFF comes before 0. Tree takes the
    // entries as they come and does not sort them.
    std::sort(hashes.begin(), hashes.end(), [](const auto& a, const auto& b) {
        return static_cast<std::int32_t>(a.first) < static_cast<std::int32_t>(b.first);
    });
    // Equal hashes are neighbours after the sort, so this finds any pair. Different numbers can
    // share a hash, and a jump could then not tell their topics apart.
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i].first == hashes[i - 1].first)
            throw Failure("two context names of the same hash");
    std::vector<std::pair<std::string, std::string>> ctx;
    for (const auto& h : hashes)
        ctx.push_back({Le32(h.first), Le32(h.second)});

    Bytes map;
    map.U16(static_cast<unsigned>(help.topics.size()));
    for (std::size_t i = 0; i < help.topics.size(); ++i) {
        map.U32(help.topics[i].number);
        map.U32(topic.offsets[i]);
    }

    // The map sorts the files by name, which is the order Tree needs for the directory entries
    // made from it below.
    std::map<std::string, std::string> files = {
        {kSystemFile, System(help, topic.offsets[0]).b},
        {kFontFile, Fonts().b},
        {kContextFile, Tree("L4", 0x0002, 2048, ctx).b},
        {kMapFile, map.b},
        {kTopicFile, topic.bytes.b},
    };

    Bytes out;
    out.U32(kFileMagic);
    out.U32(0); // the directory, filled in below
    out.U32(kNone);
    out.U32(0); // the size of the file
    std::vector<std::pair<std::string, std::string>> dir;
    for (const auto& [name, content] : files) { // in the order of their names
        // The offset is taken before the file's own header is written, as the directory points to
        // that header. The first file starts at 16, right after the four fields above.
        dir.push_back({name + '\0', Le32(static_cast<std::uint32_t>(out.size()))});
        // Each internal file has a 9-byte header: the space it takes with the header, the size of
        // its content and a byte of flags.
        out.U32(static_cast<std::uint32_t>(content.size() + 9));
        out.U32(static_cast<std::uint32_t>(content.size()));
        out.U8(4);
        out.Str(content);
    }
    Bytes tree = Tree("z4", 0x0402, 1024, dir);
    // The directory is written last because it needs the offsets of all the files. Its place is
    // noted before its header goes out, and the total size can be set only after everything is
    // written.
    out.Put32(4, static_cast<std::uint32_t>(out.size()));
    out.U32(static_cast<std::uint32_t>(tree.size() + 9));
    out.U32(static_cast<std::uint32_t>(tree.size()));
    out.U8(4);
    out.Str(tree.b);
    out.Put32(12, static_cast<std::uint32_t>(out.size()));
    return out.b;
}

// ---------------------------------------------------------------------------
// The HTML Help project: one page per topic, the contents, the project file

std::string Html(const std::string& text)
{
    // Works on single bytes and leaves those above 0x7F alone, so the result is still in code page
    // 1252, the charset that the pages declare. The quote is escaped because Contents puts titles
    // into attributes.
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string HtmlRuns(const std::vector<Run>& runs)
{
    std::string out;
    for (const Run& r : runs) {
        // The text is escaped before the tags go around it, or the tags would be escaped too.
        std::string t = Html(r.text);
        if (r.link)
            t = "<a href=\"" + TpxHtmlHelpPage(r.target) + "\">" + t + "</a>";
        if (r.bold)
            t = "<b>" + t + "</b>";
        out += t;
    }
    return out;
}

std::string Page(const Topic& topic)
{
    std::string out = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<html lang=\"de\">\r\n<head>\r\n"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n<title>" +
                      Html(topic.title) + "</title>\r\n</head>\r\n<body>\r\n<h1>" + Html(topic.title) + "</h1>\r\n";
    enum { NONE, LIST, TABLE } open = NONE;
    // Ends the list or table that is open. Items and rows come as separate blocks, so the element
    // around them is opened at the first one and closed when another kind of block or the end of
    // the page follows.
    auto close = [&] {
        if (open == LIST)
            out += "</ul>\r\n";
        else if (open == TABLE)
            out += "</table>\r\n";
        open = NONE;
    };
    for (const Block& b : topic.blocks) {
        if (b.kind == Block::ITEM) {
            if (open != LIST) {
                close();
                out += "<ul>\r\n";
                open = LIST;
            }
            out += "<li>" + HtmlRuns(b.runs) + "</li>\r\n";
            continue;
        }
        if (b.kind == Block::ROW) {
            // A header row closes the table before it, so two tables in a row do not merge into
            // one.
            if (open != TABLE || b.header) {
                close();
                out += "<table border=\"1\" cellpadding=\"3\" cellspacing=\"0\">\r\n";
                open = TABLE;
            }
            const char* cell = b.header ? "th" : "td";
            out += "<tr>";
            for (const auto& c : b.cells)
                out += std::string("<") + cell + ">" + HtmlRuns(c) + "</" + cell + ">";
            out += "</tr>\r\n";
            continue;
        }
        close();
        if (b.kind == Block::HEAD)
            out += "<h2>" + HtmlRuns(b.runs) + "</h2>\r\n";
        else
            out += "<p>" + HtmlRuns(b.runs) + "</p>\r\n";
    }
    close();
    return out + "</body>\r\n</html>\r\n";
}

// The contents in the sitemap form: the contents topic first, then every
// other topic in the order of the text.
std::string Contents(const Help& help)
{
    std::string out = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<html>\r\n<head>\r\n"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n"
                      "</head>\r\n<body>\r\n<ul>\r\n";
    for (const Topic& t : help.topics)
        out += "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + Html(t.title) +
               "\"><param name=\"Local\" value=\"" + TpxHtmlHelpPage(t.number) + "\"></object>\r\n";
    return out + "</ul>\r\n</body>\r\n</html>\r\n";
}

std::string Project(const Help& help, const std::string& name)
{
    // The first topic is the page the help opens with. The names of the .chm and .hhc files come
    // from name, and TpxHtmlHelpProject must give the contents file that same name.
    const std::string first = TpxHtmlHelpPage(help.topics.front().number);
    // The window "main": the contents pane beside the page, its buttons
    // (hide, back, forward, home, print), the contents tab.
    std::string out = "[OPTIONS]\r\nCompatibility=1.1 or later\r\nCompiled file=" + name +
                      ".chm\r\nContents file=" + name + ".hhc\r\nDefault Window=main\r\nDefault topic=" + first +
                      "\r\nDisplay compile progress=No\r\nFull-text search=No\r\nLanguage=0x407 Deutsch (Deutschland)"
                      "\r\nTitle=" +
                      help.title + "\r\n\r\n[WINDOWS]\r\nmain=\"" + help.title + "\",\"" + name + ".hhc\",,\"" + first +
                      "\",\"" + first + "\",,,,,0x2520,,0x3006,,,,,,,,0\r\n\r\n[FILES]\r\n";
    // Lists the page of every topic under the name that TpxHtmlHelpProject gives it.
    for (const Topic& t : help.topics)
        out += TpxHtmlHelpPage(t.number) + "\r\n";
    return out;
}

} // namespace

unsigned TpxHelpHash(const std::string& name)
{
    return tpx::hlp::Hash(name);
}

// Returns true with the whole help file in out. On a Failure it returns false with the reason in
// error and leaves out as it was, because the assignment comes only after Build is done. Other
// exceptions, such as running out of memory, pass through to the caller.
bool TpxCompileHelp(const std::string& source, std::string& out, std::string& error)
{
    try {
        out = Build(Read(source));
        return true;
    } catch (const Failure& f) {
        error = f.what();
        return false;
    }
}

// The one place that makes page names, as in "100.htm" for 100. Links, contents, project and file
// list all use it and so agree.
std::string TpxHtmlHelpPage(std::uint32_t context)
{
    return std::to_string(context) + ".htm";
}

bool TpxHtmlHelpProject(const std::string& source, const std::string& name,
                        std::vector<std::pair<std::string, std::string>>& files, std::string& error)
{
    try {
        Help help = Read(source);
        // The files are gathered here and handed over only when all are done, so the caller's list
        // does not change on a Failure. Each entry is a file name and its content.
        std::vector<std::pair<std::string, std::string>> out;
        out.push_back({name + ".hhp", Project(help, name)});
        out.push_back({name + ".hhc", Contents(help)});
        for (const Topic& t : help.topics)
            out.push_back({TpxHtmlHelpPage(t.number), Page(t)});
        files = out;
        return true;
    } catch (const Failure& f) {
        error = f.what();
        return false;
    }
}
