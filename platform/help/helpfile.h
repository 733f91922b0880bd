// Help files of the layer's own text format (described in README.md beside
// this file), parsed into topics ready for the help window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

// Reads and parses the help file at path, as TpxParseHelp.
bool TpxLoadHelp(const QString& path, TpxHelpFile& out, QString* error = nullptr);
