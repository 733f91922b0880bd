// libFuzzer target for the help file reader: any bytes either make a help
// file that holds what the format promises, or are refused with a reason.
#include <QSet>
#include <cstdint>

#include "helpfile_qt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TpxHelpFile file;
    QString error;
    if (!TpxParseHelp(bytes, file, &error)) {
        if (error.isEmpty() || !file.topics.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (bytes.size() > TpxHelpLimits::kFileBytes || file.topics.isEmpty() ||
        file.topics.size() > TpxHelpLimits::kTopics)
        __builtin_trap();
    QSet<quint32> contexts;
    for (const TpxHelpTopic& topic : file.topics) {
        if (topic.title.isEmpty() || topic.html.isEmpty() || contexts.contains(topic.context) ||
            file.Find(topic.context) != &topic)
            __builtin_trap();
        contexts.insert(topic.context);
        for (QChar c : topic.html)
            if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') && c != QLatin1Char('\r'))
                __builtin_trap();
    }
    return 0;
}
