// Windows Help files (.hlp), read into topics ready for the help window. The
// reader takes the WinHelp 3.1 and 4.0 layout (README.md beside this file
// says which parts of it).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tpx::help {

// What a help file may hold at most. Real help files stay far below these;
// a file beyond any of them is refused, so that no file, however made, can
// hold the window (and the click timer running on its thread) for long. The
// help window's cost grows with the text of the topic it lays out, faster
// than linearly with the items of a list, and is highest by far for tables;
// these bounds keep the largest accepted file a few milliseconds of work.
// The structure of the file is bounded too: every offset is checked, a
// B+ tree is walked through at most its own pages and levels, and the
// records of the topics only forwards. README.md lists them for writers.
struct Limits {
    static constexpr qsizetype kFileBytes = 256 * 1024;
    static constexpr qsizetype kTopicBytes = 64 * 1024; // the topics' data, unpacked
    static constexpr qsizetype kFiles = 64;             // internal files in the directory
    static constexpr qsizetype kTreeLevels = 4;         // levels of a B+ tree
    static constexpr qsizetype kTreePages = 256;        // pages of a B+ tree
    static constexpr qsizetype kRecords = 8192;         // records of the topics, all together
    static constexpr qsizetype kTopics = 500;           // topics in the file
    static constexpr qsizetype kTopicChars = 4096;      // the text of one topic
    static constexpr qsizetype kTextChars = 2048;       // a paragraph or list item
    static constexpr qsizetype kListItems = 32;         // items of one list
    static constexpr qsizetype kRowCells = 8;           // cells of one table row
    static constexpr qsizetype kTableCells = 48;        // cells of all tables of one topic
    static constexpr qsizetype kTableChars = 768;       // text of all table cells of one topic
    static constexpr qsizetype kTopicLines = 256;       // paragraphs, list items, line breaks, table rows of one topic
    static constexpr qsizetype kTopicMarkup = 16384;    // the page of one topic, markup and text
};

struct Topic {
    QString title;
    QString html; // the page as the window shows it; links are "topic:<index>"
};

struct File {
    QString title;                             // of the file, for the window
    QList<Topic> topics;                       // in the order of the file
    qsizetype contents = 0;                    // the index of the contents topic
    QList<QPair<quint32, qsizetype>> contexts; // context number -> topic index

    // The index of the topic of a context number, or -1.
    qsizetype Find(quint32 context) const;
};

// Reads the bytes of a help file. On failure returns false, leaves out
// unchanged and, if error is given, says why.
bool Parse(const QByteArray& bytes, File& out, QString* error = nullptr);

// Reads the help file at path, as Parse. The path is the file
// system's own bytes, used unchanged.
bool Load(const char* path, File& out, QString* error = nullptr);

} // namespace tpx::help
