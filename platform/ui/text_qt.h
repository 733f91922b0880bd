// Texts cross between the program (code page 1252) and Qt (Unicode) here.
#pragma once

#include <QByteArray>
#include <QString>

namespace tpx::ui {

QString FromAnsi(const char* text);
QString FromAnsi(const char* text, int length);
QByteArray ToAnsi(const QString& text);

} // namespace tpx::ui
