/*
 * Turns a marked-up text file into help topics, each with a finished HTML page. TpxLoadHelp reads
 * the file and hands its bytes to TpxParseHelp, which runs Parse. Parse checks the header line,
 * decodes the rest and collects the raw topics with the set of their numbers; only then does the
 * Renderer build the pages, because a link may point to a topic further down. A fault in the text
 * is thrown by Fail and caught in TpxParseHelp, so a caller gets a whole help file or none.
 */
#include "help/helpfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include "core/text.h"

namespace {

constexpr qint64 kMaxFileSize = 1024 * 1024;
constexpr char kMagic[] = "TPXHELP";

struct Failure {
    QString why;
};

[[noreturn]] void Fail(int line, const QString& why)
{
    // why goes in last, so a percent sign in it, say from an encoding name, is not taken for a
    // place marker.
    throw Failure{QStringLiteral("line %1: %2").arg(line).arg(why)};
}

// A topic as read, before its links can be checked against all topics.
struct RawTopic {
    quint32 context = 0;
    QString title;
    int line = 0;
    // Runs parallel to numbers: Parse appends to both together, and Page reads both with one
    // index.
    QStringList lines;
    QList<int> numbers; // the file's line number of each entry of lines
};

class Renderer {
public:
    // Keeps a reference, so the set must outlive the Renderer.
    explicit Renderer(const QSet<quint32>& contexts) : contexts_(contexts) {}

    // One Renderer serves the topics in turn: html_ and block_ are set anew here, and the final
    // Close leaves text_ empty for the next page.
    QString Page(const RawTopic& topic)
    {
        html_ = QStringLiteral("<h1>%1</h1>\n").arg(topic.title.toHtmlEscaped());
        block_ = NONE;
        for (qsizetype i = 0; i < topic.lines.size(); ++i)
            Line(topic.lines[i], topic.numbers[i]);
        Close();
        return html_;
    }

private:
    // The block now open in html_. PARA and LIST hold their latest text back in text_ until Flush,
    // since later lines may add to it; TABLE writes each row at once.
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
            } else {
                Flush();
            }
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
            // A plain line continues the open paragraph or list item: "- one" followed by "two"
            // gives the single item "one two".
            text_ += QLatin1Char(' ') + line.trimmed();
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
        // Must run while block_ still names the open block, which picks the tag, and before the
        // end tag, so that the last item lands inside its list.
        Flush();
        if (block_ == LIST)
            html_ += QStringLiteral("</ul>\n");
        else if (block_ == TABLE)
            html_ += QStringLiteral("</table>\n");
        block_ = NONE;
    }

    void Row(QString line, int number, bool header)
    {
        // "| a | b |" becomes " a | b " and so two cells; with the outer bars left on, the split
        // would add an empty cell at each end.
        line = line.trimmed().mid(1);
        if (line.endsWith(QLatin1Char('|')))
            line.chop(1);
        const char* tag = header ? "th" : "td";
        html_ += QStringLiteral("<tr>");
        // Both values go into one arg call, so a cell that contains "%1" is not filled in a second
        // time.
        for (const QString& cell : line.split(QLatin1Char('|')))
            html_ += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), Inline(cell.trimmed(), number));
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
                // "12|Setup" has its bar at 2, giving target 12 and label "Setup". Without a bar,
                // or with nothing before it, ok stays false and the link is refused.
                quint32 target = bar > 0 ? link.left(bar).toUInt(&ok, 10) : 0;
                QString label = link.mid(bar + 1).trimmed();
                if (!ok || label.isEmpty())
                    Fail(number, QStringLiteral("malformed link"));
                if (!contexts_.contains(target))
                    Fail(number, QStringLiteral("link to missing topic %1").arg(target));
                out += QStringLiteral("<a href=\"topic:%1\">%2</a>").arg(target).arg(label.toHtmlEscaped());
                i = end + 2;
            } else {
                // Starting one past i puts out a lone '*' or '[' as text and keeps the loop
                // moving.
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
};

QString Decode(const QByteArray& body, const QString& encoding)
{
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) {
        // Stateless, so a character cut off at the end of the body counts as an error instead of
        // waiting for more input.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decode(body);
        if (decode.hasError())
            Fail(2, QStringLiteral("not valid UTF-8"));
        return text;
    }
    if (encoding.compare(QLatin1String("CP1252"), Qt::CaseInsensitive) == 0)
        return TpxFromAnsi(body.constData(), static_cast<int>(body.size()));
    Fail(1, QStringLiteral("unknown encoding \"%1\"").arg(encoding));
}

TpxHelpFile Parse(const QByteArray& bytes)
{
    qsizetype eol = bytes.indexOf('\n');
    QByteArray magic = bytes.left(eol < 0 ? bytes.size() : eol);
    if (magic.endsWith('\r'))
        magic.chop(1);
    // The header is three words parted by single spaces, such as "TPXHELP 1 UTF-8"; a doubled
    // space makes an empty extra word and is refused.
    QList<QByteArray> words = magic.split(' ');
    if (words.size() != 3 || words[0] != kMagic)
        Fail(1, QStringLiteral("not a help file"));
    if (words[1] != "1")
        Fail(1, QStringLiteral("unknown version"));

    QString text = Decode(eol < 0 ? QByteArray() : bytes.mid(eol + 1), QString::fromLatin1(words[2]));
    for (QChar c : text)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            Fail(2, QStringLiteral("control characters"));

    QList<RawTopic> raw;
    QSet<quint32> contexts;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        int number = static_cast<int>(i) + 2;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A comment line vanishes even inside a topic and does not end the paragraph around it.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("@topic "))) {
            QString rest = line.mid(7).trimmed();
            qsizetype space = rest.indexOf(QLatin1Char(' '));
            bool ok = false;
            RawTopic topic;
            // "5 Setup" has its space at 1, giving context 5 and title "Setup". A negative or too
            // large number clears ok.
            topic.context = space > 0 ? rest.left(space).toUInt(&ok, 10) : 0;
            topic.title = rest.mid(space + 1).trimmed();
            topic.line = number;
            if (!ok || topic.title.isEmpty())
                Fail(number, QStringLiteral("a topic needs a number and a title"));
            if (contexts.contains(topic.context))
                Fail(number, QStringLiteral("topic %1 defined twice").arg(topic.context));
            contexts.insert(topic.context);
            raw.append(topic);
        } else if (raw.isEmpty()) {
            if (!line.trimmed().isEmpty())
                Fail(number, QStringLiteral("text before the first topic"));
        } else {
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

// The pointer leads into topics and holds only until that list changes.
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

bool TpxLoadHelp(const QString& path, TpxHelpFile& out, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    QFileInfo info(path);
    if (!info.isFile())
        return fail(QStringLiteral("%1: no such file").arg(path));
    if (info.size() > kMaxFileSize)
        return fail(QStringLiteral("%1: too large for a help file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // The file may have grown since its size was asked; one byte beyond the limit is enough to
    // show it.
    QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return fail(QStringLiteral("%1: too large for a help file").arg(path));
    if (!TpxParseHelp(bytes, out, error)) {
        if (error != nullptr)
            *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}
