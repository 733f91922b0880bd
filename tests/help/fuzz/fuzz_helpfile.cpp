// libFuzzer target for the help file reader: any bytes either make a help
// file that holds what the reader promises, or are refused with a reason.
#include <cstdint>

#include "helpfile_qt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tpx::help::File file;
    QString error;
    if (!tpx::help::Parse(bytes, file, &error)) {
        if (error.isEmpty() || !file.topics.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (bytes.size() > tpx::help::Limits::kFileBytes || file.topics.isEmpty() ||
        file.topics.size() > tpx::help::Limits::kTopics || file.contents < 0 || file.contents >= file.topics.size())
        __builtin_trap();
    for (const auto& [context, topic] : file.contexts)
        if (topic < 0 || topic >= file.topics.size() || file.Find(context) < 0)
            __builtin_trap();
    for (const tpx::help::Topic& topic : file.topics) {
        for (QChar c : topic.title)
            if (c.unicode() < 0x20)
                __builtin_trap();
        for (QChar c : topic.html)
            if (c.unicode() < 0x20 && c != QLatin1Char('\n'))
                __builtin_trap();
        // Links lead to topics of the file.
        for (qsizetype at = topic.html.indexOf(QLatin1String("topic:")); at >= 0;
             at = topic.html.indexOf(QLatin1String("topic:"), at + 1)) {
            qsizetype end = topic.html.indexOf(QLatin1Char('"'), at);
            bool ok = false;
            qsizetype target = topic.html.mid(at + 6, end - at - 6).toLongLong(&ok);
            if (!ok || target < 0 || target >= file.topics.size())
                __builtin_trap();
        }
    }
    return 0;
}
