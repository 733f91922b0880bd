// Help files made for the tests, the benchmark and the fuzzer's seeds: files
// with n of each thing the reader limits, and the largest file it accepts.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <functional>
#include <vector>

#include "helpfile_qt.h"

namespace tpxtest {

using Limits = TpxHelpLimits;

inline QByteArray Head()
{
    return "TPXHELP 1 UTF-8\n@topic 1 Hilfe\n";
}

// A line of n characters: words of nine letters and a space.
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

// Lines of text that make n characters when joined with spaces.
inline QByteArray Joined(qsizetype n)
{
    QByteArray lines;
    for (; n > 2000; n -= 2000)
        lines += Words(1999) + "\n";
    return lines + Words(n) + "\n";
}

// Fills a file up to n bytes with comment lines.
inline QByteArray PadTo(QByteArray file, qsizetype n)
{
    while (file.size() < n) {
        qsizetype left = std::min<qsizetype>(n - file.size(), Limits::kLineBytes + 1);
        file += left == 1 ? QByteArray("\n") : "#" + QByteArray(left - 2, 'c') + "\n";
    }
    return file;
}

// One kind of thing the reader limits: Make(n) is a help file holding n of
// it, and nothing else near a limit.
struct Sized {
    const char* what;
    qsizetype limit;
    std::function<QByteArray(qsizetype n)> make;
};

// A topic of exactly `chars` characters (its lines and their line ends).
inline QByteArray TopicOf(qsizetype chars)
{
    QByteArray body;
    while (chars - body.size() > 2001) {
        body += Words(2000) + "\n\n";
    }
    qsizetype rest = chars - body.size();
    if (rest > 0)
        body += Words(rest - 1) + "\n";
    return body;
}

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
             // Topics of ordinary text, then comments to come out at n bytes.
             QByteArray file = Head();
             for (int t = 2; file.size() + 1200 < n; ++t)
                 file += "@topic " + QByteArray::number(t) + " Thema\n" + Words(1000) + "\n\n";
             return PadTo(file, n);
         }},
        {"bytes in a line", Limits::kLineBytes, [](qsizetype n) { return Head() + Words(n) + "\r\n"; }},
        {"topics", Limits::kTopics,
         [](qsizetype n) {
             QByteArray file = "TPXHELP 1 UTF-8\n";
             for (qsizetype t = 1; t <= n; ++t)
                 file += "@topic " + QByteArray::number(t) + " T\n";
             return file;
         }},
        {"characters in a topic", Limits::kTopicChars, [](qsizetype n) { return Head() + TopicOf(n); }},
        {"characters in a paragraph", Limits::kTextChars, [](qsizetype n) { return Head() + Joined(n); }},
        {"characters in a list item", Limits::kTextChars, [](qsizetype n) { return Head() + "- " + Joined(n); }},
        {"items in a list", Limits::kListItems,
         [](qsizetype n) {
             QByteArray file = Head();
             for (qsizetype i = 0; i < n; ++i)
                 file += "- Punkt " + QByteArray::number(i) + "\n";
             return file + "\n- eine neue Liste\n";
         }},
        {"cells in a table row", Limits::kRowCells, [](qsizetype n) { return Head() + Table(2, n, 1); }},
        {"cells in the tables of a topic", Limits::kTableCells,
         [](qsizetype n) {
             // Two tables of rows of four, the last row holding the rest.
             QByteArray file = Head() + Table(n / 8, 4, 1) + "\n" + Table((n - n / 8 * 4) / 4, 4, 1);
             if (n % 4 != 0)
                 file += Table(1, n % 4, 1);
             return file + "@topic 2 Neu\n" + Table(2, 2, 1);
         }},
        {"characters in the tables of a topic", Limits::kTableChars,
         [](qsizetype n) {
             // 16 cells of n / 16 characters and one of the rest.
             QByteArray file = Head() + Table(4, 4, n / 16) + "\n";
             if (n % 16 != 0)
                 file += Table(1, 1, n % 16);
             return file;
         }},
    };
    return things;
}

// The largest file the reader accepts and the costliest to show: topics at
// every limit at once (a list of the most items, tables of the most cells
// and characters, paragraphs of the longest text), linked to one another,
// as many as fit into the largest file.
inline QByteArray LargestFile()
{
    auto topic = [](qsizetype context, qsizetype next) {
        QByteArray body;
        body += Table(Limits::kTableCells / Limits::kRowCells, Limits::kRowCells,
                      Limits::kTableChars / Limits::kTableCells);
        body += "\n";
        for (qsizetype i = 0; i < Limits::kListItems; ++i)
            body += "- **Punkt** [[" + QByteArray::number(next) + "|weiter]]\n";
        body += "\n";
        const QByteArray longest = Joined(Limits::kTextChars) + "\n";
        while (Limits::kTopicChars - body.size() > longest.size())
            body += longest;
        body += TopicOf(Limits::kTopicChars - body.size());
        return "@topic " + QByteArray::number(context) + " Thema " + QByteArray::number(context) + "\n" + body;
    };
    QByteArray file = "TPXHELP 1 UTF-8\n";
    QByteArray next = topic(1, 2);
    for (qsizetype t = 2; file.size() + next.size() <= Limits::kFileBytes; ++t) {
        file += next;
        next = topic(t, 1);
    }
    return PadTo(file, Limits::kFileBytes); // the rest in comments
}

} // namespace tpxtest
