#include "helpfile_qt.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_qt.h"

namespace {

using Limits = TpxHelpLimits;
constexpr char kMagic[] = "TPXHELP";

struct Failure {
    QString why;
};

[[noreturn]] void Fail(int line, const QString& why)
{
    throw Failure{QStringLiteral("line %1: %2").arg(line).arg(why)};
}

// A topic as read, before its links can be checked against all topics.
struct RawTopic {
    quint32 context = 0;
    QString title;
    int line = 0;
    qsizetype chars = 0; // its lines, line ends included
    QStringList lines;
    QList<int> numbers; // the file's line number of each entry of lines
};

class Renderer {
public:
    explicit Renderer(const QSet<quint32>& contexts) : contexts_(contexts) {}

    QString Page(const RawTopic& topic)
    {
        html_ = QStringLiteral("<h1>%1</h1>\n").arg(topic.title.toHtmlEscaped());
        block_ = NONE;
        cells_ = 0;
        cellChars_ = 0;
        for (qsizetype i = 0; i < topic.lines.size(); ++i)
            Line(topic.lines[i], topic.numbers[i]);
        Close();
        return html_;
    }

private:
    enum Block { NONE, PARA, LIST, TABLE };

    void Line(const QString& line, int number)
    {
        if (line.trimmed().isEmpty()) {
            Close();
        } else if (line.startsWith(QLatin1String("@head "))) {
            Close();
            html_ += QStringLiteral("<h2>%1</h2>\n").arg(Inline(line.mid(6).trimmed(), number));
        } else if (line.startsWith(QLatin1Char('@'))) {
            Fail(number, QStringLiteral("unknown directive"));
        } else if (line.startsWith(QLatin1String("- "))) {
            if (block_ != LIST) {
                Close();
                html_ += QStringLiteral("<ul>\n");
                block_ = LIST;
                items_ = 0;
            } else {
                Flush();
            }
            if (++items_ > Limits::kListItems)
                Fail(number, QStringLiteral("a list of more than %1 items").arg(Limits::kListItems));
            Start(line.mid(2).trimmed(), number);
        } else if (line.startsWith(QLatin1Char('|'))) {
            bool first = block_ != TABLE;
            if (first) {
                Close();
                html_ += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n");
                block_ = TABLE;
            }
            Row(line, number, first);
        } else if (block_ == PARA || block_ == LIST) {
            text_ += QLatin1Char(' ') + line.trimmed();
            if (text_.size() > Limits::kTextChars)
                Fail(number, QStringLiteral("text longer than %1 characters").arg(Limits::kTextChars));
        } else {
            Close();
            block_ = PARA;
            Start(line.trimmed(), number);
        }
    }

    void Start(const QString& text, int number)
    {
        text_ = text;
        textLine_ = number;
    }

    // Ends the pending paragraph or list item.
    void Flush()
    {
        if (block_ == PARA)
            html_ += QStringLiteral("<p>%1</p>\n").arg(Inline(text_, textLine_));
        else if (block_ == LIST)
            html_ += QStringLiteral("<li>%1</li>\n").arg(Inline(text_, textLine_));
        text_.clear();
    }

    void Close()
    {
        Flush();
        if (block_ == LIST)
            html_ += QStringLiteral("</ul>\n");
        else if (block_ == TABLE)
            html_ += QStringLiteral("</table>\n");
        block_ = NONE;
    }

    void Row(QString line, int number, bool header)
    {
        line = line.trimmed().mid(1);
        if (line.endsWith(QLatin1Char('|')))
            line.chop(1);
        const char* tag = header ? "th" : "td";
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() > Limits::kRowCells)
            Fail(number, QStringLiteral("a table row of more than %1 cells").arg(Limits::kRowCells));
        cells_ += cells.size();
        if (cells_ > Limits::kTableCells)
            Fail(number, QStringLiteral("tables of more than %1 cells in one topic").arg(Limits::kTableCells));
        html_ += QStringLiteral("<tr>");
        for (const QString& cell : cells) {
            QString text = cell.trimmed();
            cellChars_ += text.size();
            if (cellChars_ > Limits::kTableChars)
                Fail(number, QStringLiteral("tables of more than %1 characters in one topic").arg(Limits::kTableChars));
            html_ += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), Inline(text, number));
        }
        html_ += QStringLiteral("</tr>\n");
    }

    // Text with **bold** and [[N|links]], escaped for the page.
    QString Inline(const QString& text, int number) const
    {
        QString out;
        bool bold = false;
        qsizetype i = 0;
        while (i < text.size()) {
            if (text.mid(i, 2) == QLatin1String("**")) {
                out += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
                bold = !bold;
                i += 2;
            } else if (text.mid(i, 2) == QLatin1String("[[")) {
                qsizetype end = text.indexOf(QLatin1String("]]"), i + 2);
                if (end < 0)
                    Fail(number, QStringLiteral("link without \"]]\""));
                QString link = text.mid(i + 2, end - i - 2);
                qsizetype bar = link.indexOf(QLatin1Char('|'));
                bool ok = false;
                quint32 target = bar > 0 ? link.left(bar).toUInt(&ok, 10) : 0;
                QString label = link.mid(bar + 1).trimmed();
                if (!ok || label.isEmpty())
                    Fail(number, QStringLiteral("malformed link"));
                if (!contexts_.contains(target))
                    Fail(number, QStringLiteral("link to missing topic %1").arg(target));
                out += QStringLiteral("<a href=\"topic:%1\">%2</a>").arg(target).arg(label.toHtmlEscaped());
                i = end + 2;
            } else {
                qsizetype next = i + 1;
                while (next < text.size() && text[next] != QLatin1Char('*') && text[next] != QLatin1Char('['))
                    ++next;
                out += text.mid(i, next - i).toHtmlEscaped();
                i = next;
            }
        }
        if (bold)
            Fail(number, QStringLiteral("\"**\" not closed"));
        return out;
    }

    const QSet<quint32>& contexts_;
    QString html_;
    Block block_ = NONE;
    QString text_;
    int textLine_ = 0;
    qsizetype items_ = 0;     // of the current list
    qsizetype cells_ = 0;     // of the topic's tables so far
    qsizetype cellChars_ = 0; // of the topic's tables so far
};

// The code points that code page 1252 leaves undefined.
bool Undefined1252(unsigned char byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Control characters: C0 but tab, LF and CR; DEL; C1.
bool Control(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7F && c <= 0x9F);
}

// The bytes after the magic line, checked line by line before they are
// decoded, so that no oversized line is ever split into strings.
void CheckBody(const QByteArray& body, bool cp1252)
{
    int number = 2;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == '\n') {
            qsizetype end = i > start && body[i - 1] == '\r' ? i - 1 : i;
            if (end - start > Limits::kLineBytes)
                Fail(number, QStringLiteral("line longer than %1 bytes").arg(Limits::kLineBytes));
            ++number;
            start = i + 1;
        } else if (cp1252 && Undefined1252(static_cast<unsigned char>(body[i]))) {
            Fail(number, QStringLiteral("byte 0x%1 is undefined in CP1252")
                             .arg(static_cast<unsigned char>(body[i]), 2, 16, QLatin1Char('0')));
        }
    }
}

QString Decode(const QByteArray& body, const QString& encoding)
{
    QString text;
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) {
        CheckBody(body, false);
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decode(body);
        if (decode.hasError())
            Fail(2, QStringLiteral("not valid UTF-8"));
    } else if (encoding.compare(QLatin1String("CP1252"), Qt::CaseInsensitive) == 0) {
        CheckBody(body, true);
        text = TpxFromAnsi(body.constData(), static_cast<int>(body.size()));
    } else {
        Fail(1, QStringLiteral("unknown encoding \"%1\"").arg(encoding));
    }
    int number = 2;
    for (QChar c : text) {
        if (c == QLatin1Char('\n'))
            ++number;
        else if (Control(c.unicode()))
            Fail(number, QStringLiteral("control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return text;
}

TpxHelpFile Parse(const QByteArray& bytes)
{
    if (bytes.size() > Limits::kFileBytes)
        Fail(1, QStringLiteral("larger than %1 bytes").arg(Limits::kFileBytes));
    qsizetype eol = bytes.indexOf('\n');
    QByteArray magic = bytes.left(eol < 0 ? bytes.size() : eol);
    if (magic.endsWith('\r'))
        magic.chop(1);
    QList<QByteArray> words = magic.split(' ');
    if (words.size() != 3 || words[0] != kMagic)
        Fail(1, QStringLiteral("not a help file"));
    if (words[1] != "1")
        Fail(1, QStringLiteral("unknown version"));

    QString text = Decode(eol < 0 ? QByteArray() : bytes.mid(eol + 1), QString::fromLatin1(words[2]));

    QList<RawTopic> raw;
    QSet<quint32> contexts;
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast(); // what follows the last line end is no line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        int number = static_cast<int>(i) + 2;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("@topic "))) {
            QString rest = line.mid(7).trimmed();
            qsizetype space = rest.indexOf(QLatin1Char(' '));
            bool ok = false;
            RawTopic topic;
            topic.context = space > 0 ? rest.left(space).toUInt(&ok, 10) : 0;
            topic.title = rest.mid(space + 1).trimmed();
            topic.line = number;
            if (!ok || topic.title.isEmpty())
                Fail(number, QStringLiteral("a topic needs a number and a title"));
            if (contexts.contains(topic.context))
                Fail(number, QStringLiteral("topic %1 defined twice").arg(topic.context));
            if (raw.size() == Limits::kTopics)
                Fail(number, QStringLiteral("more than %1 topics").arg(Limits::kTopics));
            contexts.insert(topic.context);
            raw.append(topic);
        } else if (raw.isEmpty()) {
            if (!line.trimmed().isEmpty())
                Fail(number, QStringLiteral("text before the first topic"));
        } else {
            raw.last().chars += line.size() + 1;
            if (raw.last().chars > Limits::kTopicChars)
                Fail(number, QStringLiteral("topic longer than %1 characters").arg(Limits::kTopicChars));
            raw.last().lines.append(line);
            raw.last().numbers.append(number);
        }
    }
    if (raw.isEmpty())
        Fail(1, QStringLiteral("no topics"));

    TpxHelpFile file;
    Renderer render(contexts);
    for (const RawTopic& topic : raw)
        file.topics.append({topic.context, topic.title, render.Page(topic)});
    return file;
}

} // namespace

const TpxHelpTopic* TpxHelpFile::Find(quint32 context) const
{
    for (const TpxHelpTopic& topic : topics)
        if (topic.context == context)
            return &topic;
    return nullptr;
}

bool TpxParseHelp(const QByteArray& bytes, TpxHelpFile& out, QString* error)
{
    try {
        out = Parse(bytes);
        return true;
    } catch (const Failure& failure) {
        if (error != nullptr)
            *error = failure.why;
        return false;
    }
}

bool TpxLoadHelp(const char* path, TpxHelpFile& out, QString* error)
{
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (path == nullptr || *path == '\0')
        return fail("no path");
    // Not blocking on a FIFO or a device that happens to bear the name; only
    // a regular file is read, and never more of it than a help file can be.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot be opened");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (st.st_size > Limits::kFileBytes) {
        ::close(fd);
        return fail("too large for a help file");
    }
    QByteArray bytes(Limits::kFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return fail("cannot be read");
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return TpxParseHelp(bytes, out, error); // one more byte than allowed is refused there
}
