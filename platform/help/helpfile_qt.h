// Help files of the layer's own text format (described in README.md beside
// this file), parsed into topics ready for the help window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What a help file may hold at most. Real help texts stay far below these;
// a file beyond any of them is refused, so that no file, however made, can
// hold the window (and the click timer running on its thread) for long. The
// help window's cost grows with the text of the topic it lays out, faster
// than linearly with the items of a list, and is highest by far for tables;
// these bounds keep the largest accepted file a few milliseconds of work.
// README.md lists them for writers of help files.
struct TpxHelpLimits {
    static constexpr qsizetype kFileBytes = 64 * 1024;
    static constexpr qsizetype kLineBytes = 2048;  // one line, without its line end
    static constexpr qsizetype kTopics = 1000;     // topics in the file
    static constexpr qsizetype kTopicChars = 4096; // the lines of one topic, line ends included
    static constexpr qsizetype kTextChars = 2048;  // a paragraph or list item, its lines joined
    static constexpr qsizetype kListItems = 32;    // items of one list
    static constexpr qsizetype kRowCells = 8;      // cells of one table row
    static constexpr qsizetype kTableCells = 48;   // cells of all tables of one topic
    static constexpr qsizetype kTableChars = 768;  // text of all table cells of one topic
};

struct TpxHelpTopic {
    quint32 context = 0;
    QString title;
    QString html; // the page as the window shows it
};

struct TpxHelpFile {
    QList<TpxHelpTopic> topics; // the first one is the contents page

    const TpxHelpTopic* Find(quint32 context) const;
};

// Parses the bytes of a help file. On failure returns false, leaves out
// unchanged and, if error is given, says why.
bool TpxParseHelp(const QByteArray& bytes, TpxHelpFile& out, QString* error = nullptr);

// Reads and parses the help file at path, as TpxParseHelp. The path is the
// file system's own bytes, used unchanged.
bool TpxLoadHelp(const char* path, TpxHelpFile& out, QString* error = nullptr);
