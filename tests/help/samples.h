// Help files made for the tests, the benchmark and the fuzzer's seeds: help
// text compiled by the help compiler into real help files, files with n of
// each thing the reader limits, and the largest file it accepts.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "helpfile_qt.h"
#include "hlpcompile.h"

namespace tpxtest {

using Limits = tpx::help::Limits;

// The help file of the markup (res/help/README.md); empty if it does not
// compile, which the reader refuses.
inline QByteArray Hlp(const QByteArray& markup)
{
    std::string out, error;
    if (!TpxCompileHelp(markup.toStdString(), out, error))
        return QByteArray();
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

inline QByteArray Head()
{
    return "@topic 1 Hilfe\n"; // a title of five characters
}

// n characters: words of nine letters and a space.
inline QByteArray Words(qsizetype n)
{
    QByteArray text;
    text.reserve(n);
    while (text.size() < n)
        text += text.size() % 10 == 9 ? ' ' : static_cast<char>('a' + text.size() % 10);
    if (text.endsWith(' '))
        text[text.size() - 1] = 'z';
    return text;
}

// Paragraphs of n characters in all, none longer than a paragraph may be.
inline QByteArray Paragraphs(qsizetype n)
{
    QByteArray body;
    for (; n > 2000; n -= 2000)
        body += Words(2000) + "\n\n";
    return n > 0 ? body + Words(n) + "\n\n" : body;
}

// Files of much of one thing, each beyond a limit of the reader: a list of
// 2,000 items, tables of 8,000 cells, 800 KB of text.
inline QByteArray ManyItems()
{
    QByteArray items = Head();
    for (int i = 0; i < 2000; ++i)
        items += "- Punkt\n";
    return Hlp(items);
}

inline QByteArray ManyCells()
{
    QByteArray cells = Head();
    for (int i = 0; i < 2000; ++i)
        cells += "| x | x | x | x |\n";
    return Hlp(cells);
}

inline QByteArray MuchText()
{
    QByteArray big = Head();
    for (int i = 0; i < 400; ++i)
        big += Words(2000) + "\n\n";
    return Hlp(big);
}

inline quint32 Get32(const QByteArray& b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Where the header of an internal file lies: the test's own walk through
// the one leaf page of the directory the compiler writes for small files.
inline qsizetype FileAt(const QByteArray& b, const char* name)
{
    qsizetype leaf = Get32(b, 4) + 9 + 38;
    int n = static_cast<unsigned char>(b[leaf + 2]);
    qsizetype at = leaf + 8;
    for (int i = 0; i < n; ++i) {
        qsizetype len = static_cast<qsizetype>(std::strlen(b.constData() + at));
        if (std::strcmp(b.constData() + at, name) == 0)
            return Get32(b, at + len + 1);
        at += len + 1 + 4;
    }
    return -1;
}

// The bytes of topic data of an uncompressed file: |TOPIC without the
// headers of its 4 KiB blocks.
inline qsizetype TopicBytes(const QByteArray& hlp)
{
    qsizetype used = Get32(hlp, FileAt(hlp, "|TOPIC") + 4);
    return used - 12 * ((used + 4095) / 4096);
}

// The topic data of an uncompressed file (|TOPIC without its blocks'
// headers), and a file with other topic data of the same size.
inline QByteArray TopicData(const QByteArray& hlp)
{
    const qsizetype base = FileAt(hlp, "|TOPIC") + 9;
    const qsizetype used = Get32(hlp, base - 5);
    QByteArray data;
    for (qsizetype at = 0; at < used; at += 4096)
        data += hlp.mid(base + at + 12, std::min<qsizetype>(4096, used - at) - 12);
    return data;
}
inline QByteArray WithTopicData(QByteArray hlp, const QByteArray& data)
{
    const qsizetype base = FileAt(hlp, "|TOPIC") + 9;
    for (qsizetype d = 0; d < data.size(); ++d)
        hlp[base + d / 4084 * 4096 + 12 + d % 4084] = data[d];
    return hlp;
}

// A help file the compiler cannot make, crafted from one it makes: one
// topic of five paragraphs, each a jump to the topic around one letter,
// whose link is never ended, and then 8,150 bytes of commands: `fill` over
// and over (paragraph ends, line breaks; "" repeats the paragraph's own jump,
// 1,630 empty jumps). It keeps every limit on what it holds; its markup,
// written out as it comes, would be megabytes. With `used` less than 8,150,
// the fill takes that many bytes and commands that do nothing the rest; with
// `letters`, every second of these commands comes after a letter.
inline QByteArray Crafted(const QByteArray& fill, qsizetype used = 8150, bool letters = false)
{
    constexpr int kParagraphs = 5;
    constexpr qsizetype kLinks = 1359; // a jump and its end, 6 bytes: with the paragraph end, 8,155
    QByteArray text = "@topic 1 T\n";
    for (int p = 0; p < kParagraphs; ++p) {
        for (qsizetype i = 0; i < kLinks; ++i)
            text += "[[1|x]]";
        text += "\n\n";
    }
    const QByteArray file = Hlp(text);
    QByteArray data = TopicData(file);
    qsizetype at = 0;
    for (int p = 0; p < kParagraphs; ++p) {
        // The last jump's end, the paragraph's end and the end of its commands.
        const qsizetype last = data.indexOf("\x89\x82\xff", at);
        const qsizetype first = last - 6 * kLinks + 1; // the first jump
        if (last < 0 || first < at || data[first] != '\xE3')
            return QByteArray();
        const QByteArray jump = data.mid(first, 5), with = fill.isEmpty() ? jump : fill;
        for (qsizetype i = first + 5, k = 0; i <= last + 1; ++i, ++k)
            data[i] = k < used ? with[k % with.size()] : '\x8C';
        // The strings: one letter after the first jump, then nothing.
        const qsizetype strings = last + 3, end = strings + 3 * kLinks + 4;
        const qsizetype letter = data.indexOf('x', strings);
        qsizetype kept = letters ? used / 2 : 1;
        for (qsizetype i = letter; i < end && i < data.size(); ++i)
            if (data[i] == 'x' && kept-- <= 0)
                data[i] = '\0';
        at = end;
    }
    return WithTopicData(file, data);
}

// Pads a help file with unused bytes to n bytes.
inline QByteArray PadTo(QByteArray file, qsizetype n)
{
    if (file.size() < n)
        file += QByteArray(n - file.size(), '\0');
    return file;
}

// One kind of thing the reader limits: Make(n) is a help file holding n of
// it, and nothing else near a limit.
struct Sized {
    const char* what;
    qsizetype limit;
    std::function<QByteArray(qsizetype n)> make;
};

// A table of `rows` rows of `columns` cells, each of `chars` characters.
inline QByteArray Table(qsizetype rows, qsizetype columns, qsizetype chars)
{
    QByteArray table;
    for (qsizetype r = 0; r < rows; ++r) {
        table += "|";
        for (qsizetype c = 0; c < columns; ++c)
            table += " " + QByteArray(chars, 'x') + " |";
        table += "\n";
    }
    return table;
}

inline const std::vector<Sized>& SizedThings()
{
    static const std::vector<Sized> things = {
        {"bytes in the file", Limits::kFileBytes,
         [](qsizetype n) {
             QByteArray text = Head();
             for (int t = 2; t < 20; ++t)
                 text += "@topic " + QByteArray::number(t) + " Thema\n" + Words(1000) + "\n\n";
             return PadTo(Hlp(text), n);
         }},
        {"bytes of topic data", Limits::kTopicBytes,
         [](qsizetype n) {
             // Topics of ordinary text up to 1,000 to 2,000 bytes short of
             // n, then a paragraph as long as makes n: each character of it
             // one more byte (past the first 128, where its count takes a
             // second byte).
             QByteArray text;
             auto with = [&](qsizetype k) { return Hlp(text + "@topic 99 Rest\n" + Words(k) + "\n"); };
             auto filler = [](qsizetype t) {
                 return "@topic " + QByteArray::number(1000 + t) + " Thema\n" + Paragraphs(1000);
             };
             const qsizetype empty = TopicBytes(with(1));
             text = filler(0);
             const qsizetype each = TopicBytes(with(1)) - empty;
             for (qsizetype t = 1; t < (n - 2000 - empty) / each + 1; ++t)
                 text += filler(t);
             qsizetype lo = 1, hi = 2000;
             while (lo < hi) { // the shortest paragraph that makes at least n
                 qsizetype mid = (lo + hi) / 2;
                 if (TopicBytes(with(mid)) < n)
                     lo = mid + 1;
                 else
                     hi = mid;
             }
             return with(lo);
         }},
        {"topics", Limits::kTopics,
         [](qsizetype n) {
             QByteArray text;
             for (qsizetype t = 1; t <= n; ++t)
                 text += "@topic " + QByteArray::number(t) + " T\n";
             return Hlp(text);
         }},
        // The title, of one character, counts.
        {"characters in a topic", Limits::kTopicChars,
         [](qsizetype n) { return Hlp("@topic 1 T\n" + Paragraphs(n - 1)); }},
        {"characters in a paragraph", Limits::kTextChars, [](qsizetype n) { return Hlp(Head() + Words(n) + "\n"); }},
        {"characters in a list item", Limits::kTextChars,
         [](qsizetype n) { return Hlp(Head() + "- " + Words(n) + "\n"); }},
        {"items in a list", Limits::kListItems,
         [](qsizetype n) {
             QByteArray text = Head();
             for (qsizetype i = 0; i < n; ++i)
                 text += "- Punkt " + QByteArray::number(i) + "\n";
             return Hlp(text + "\nText\n\n- eine neue Liste\n");
         }},
        // The title's paragraph is the first line.
        {"lines in a topic", Limits::kTopicLines,
         [](qsizetype n) {
             QByteArray text = Head();
             for (qsizetype i = 1; i < n; ++i)
                 text += "Zeile\n\n";
             return Hlp(text + "@topic 2 Neu\nText\n");
         }},
        {"cells in a table row", Limits::kRowCells, [](qsizetype n) { return Hlp(Head() + Table(2, n, 1)); }},
        {"cells in the tables of a topic", Limits::kTableCells,
         [](qsizetype n) {
             // Two tables of rows of four, the last row holding the rest.
             QByteArray text = Head() + Table(n / 8, 4, 1) + "\n" + Table((n - n / 8 * 4) / 4, 4, 1);
             if (n % 4 != 0)
                 text += Table(1, n % 4, 1);
             return Hlp(text + "@topic 2 Neu\n" + Table(2, 2, 1));
         }},
        {"characters in the tables of a topic", Limits::kTableChars,
         [](qsizetype n) {
             // 16 cells of n / 16 characters and one of the rest.
             QByteArray text = Head() + Table(4, 4, n / 16) + "\n";
             if (n % 16 != 0)
                 text += Table(1, 1, n % 16);
             return Hlp(text);
         }},
    };
    return things;
}

// The largest file the reader accepts and the costliest to show: topics at
// every limit at once (a list of the most items, tables of the most cells
// and characters, paragraphs of the longest text), linked to one another,
// as many as the most topic data holds, in a file of the largest size.
inline QByteArray LargestFile()
{
    auto topic = [](qsizetype context, qsizetype next) {
        const QByteArray title = "Thema " + QByteArray::number(context);
        QByteArray body = Table(Limits::kTableCells / Limits::kRowCells, Limits::kRowCells,
                                Limits::kTableChars / Limits::kTableCells);
        body += "\n";
        qsizetype chars = title.size() + Limits::kTableChars;
        for (qsizetype i = 0; i < Limits::kListItems; ++i) {
            body += "- **Punkt** [[" + QByteArray::number(next) + "|weiter]]\n";
            chars += 12;
        }
        body += "\n";
        for (; chars + Limits::kTextChars <= Limits::kTopicChars; chars += Limits::kTextChars)
            body += Words(Limits::kTextChars) + "\n\n";
        body += Words(Limits::kTopicChars - chars) + "\n";
        return "@topic " + QByteArray::number(context) + " " + title + "\n" + body;
    };
    QByteArray text = topic(1, 2), file = Hlp(text);
    for (qsizetype t = 2;; ++t) {
        QByteArray more = Hlp(text + topic(t, 1));
        if (more.size() > Limits::kFileBytes || TopicBytes(more) > Limits::kTopicBytes)
            break;
        text += topic(t, 1);
        file = more;
    }
    return PadTo(file, Limits::kFileBytes); // the rest unused
}

} // namespace tpxtest
