// Texts cross between the program (code page 1252) and Qt (Unicode) here.
#pragma once

#include <QByteArray>
#include <QString>

QString TpxFromAnsi(const char* text);
QString TpxFromAnsi(const char* text, int length);
QByteArray TpxToAnsi(const QString& text);
