/*
 * Converts text between code page 1252 bytes and Qt strings; the FromAnsi without a length
 * measures up to the terminating zero and calls the other.
 */
#include "text_qt.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstring>

QString tpx::ui::FromAnsi(const char* text, int length)
{
    if (text == nullptr)
        return QString();
    QStringDecoder decode("windows-1252");
    return decode(QByteArrayView(text, length));
}

QString tpx::ui::FromAnsi(const char* text)
{
    if (text == nullptr)
        return QString();
    return tpx::ui::FromAnsi(text, static_cast<int>(std::strlen(text)));
}

QByteArray tpx::ui::ToAnsi(const QString& text)
{
    // Characters outside the code page become '?', as on Windows.
    QByteArray out;
    out.reserve(text.size());
    QStringEncoder encode("windows-1252");
    for (QChar c : text) {
        QByteArray one = encode(QStringView(&c, 1));
        out += (one.size() == 1 && !encode.hasError()) ? one : QByteArray("?");
        // The error flag stays set until this reset, so without it one unmappable character would
        // turn the later ones into '?' too.
        encode.resetState();
    }
    return out;
}
