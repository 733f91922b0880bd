// The help file format, and the help file the program ships.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include "helpfile_qt.h"
#include "samples.h"

namespace {

TpxHelpFile Parse(const QByteArray& bytes)
{
    TpxHelpFile file;
    QString error;
    EXPECT_TRUE(TpxParseHelp(bytes, file, &error)) << error.toStdString();
    return file;
}

TEST(HelpFile, ReadsTopicsAndMarkup)
{
    TpxHelpFile file = Parse("TPXHELP 1 UTF-8\r\n"
                             "# a comment\r\n"
                             "\r\n"
                             "@topic 7 Inhalt & mehr\r\n"
                             "Erste Zeile\r\n"
                             "zweite <Zeile> mit **fett**.\r\n"
                             "@head Liste\r\n"
                             "- [[4000000000|Weiter]]\r\n"
                             "  noch ein Stück\r\n"
                             "- zweiter Punkt\r\n"
                             "| Kopf | B |\r\n"
                             "| 1 | 2 |\r\n"
                             "@topic 4000000000 Zweites\r\n"
                             "Größe\n");
    ASSERT_EQ(file.topics.size(), 2);
    EXPECT_EQ(file.topics[0].context, 7u);
    EXPECT_EQ(file.topics[0].title, QString::fromUtf8("Inhalt & mehr"));
    EXPECT_EQ(file.topics[1].context, 4000000000u);
    EXPECT_EQ(file.Find(4000000000u), &file.topics[1]);
    EXPECT_EQ(file.Find(8), nullptr);

    const QString html = file.topics[0].html;
    const char* parts[] = {
        "<h1>Inhalt &amp; mehr</h1>",
        "<p>Erste Zeile zweite &lt;Zeile&gt; mit <b>fett</b>.</p>",
        "<h2>Liste</h2>",
        "<ul>\n<li><a href=\"topic:4000000000\">Weiter</a> noch ein Stück</li>\n<li>zweiter Punkt</li>\n</ul>",
        "<tr><th>Kopf</th><th>B</th></tr>\n<tr><td>1</td><td>2</td></tr>\n</table>",
    };
    for (const char* part : parts)
        EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << part << "\nin\n" << html.toStdString();
    EXPECT_TRUE(file.topics[1].html.contains(QString::fromUtf8("<p>Größe</p>")));
}

TEST(HelpFile, ReadsCp1252)
{
    TpxHelpFile file = Parse("TPXHELP 1 CP1252\n@topic 1 Gr\xF6\xDF"
                             "e\nStra\xDF"
                             "e \x80\n");
    ASSERT_EQ(file.topics.size(), 1);
    EXPECT_EQ(file.topics[0].title, QString::fromUtf8("Größe"));
    EXPECT_TRUE(file.topics[0].html.contains(QString::fromUtf8("Straße €")));
}

TEST(HelpFile, RejectsWhatIsNotAHelpFile)
{
    const char* good = "TPXHELP 1 UTF-8\n@topic 1 T\n";
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("\n\n\n"),
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        QByteArray("<html><body>Hilfe</body></html>\n"),
        QByteArray("TPXHELP\n@topic 1 T\n"),
        QByteArray("TPXHELP 2 UTF-8\n@topic 1 T\n"),
        QByteArray("TPXHELP 1 UTF-16\n@topic 1 T\n"),
        QByteArray("tpxhelp 1 UTF-8\n@topic 1 T\n"),
        QByteArray(" TPXHELP 1 UTF-8\n@topic 1 T\n"),
        QByteArray("\xEF\xBB\xBFTPXHELP 1 UTF-8\n@topic 1 T\n"),
        QByteArray("TPXHELP 1 UTF-8\n"),                          // no topic
        QByteArray("TPXHELP 1 UTF-8\n# only a comment\n"),        // no topic
        QByteArray("TPXHELP 1 UTF-8\nText\n@topic 1 T\n"),        // text before the first topic
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n@topic 1 U\n"),  // a number twice
        QByteArray("TPXHELP 1 UTF-8\n@topic x T\n"),              // no number
        QByteArray("TPXHELP 1 UTF-8\n@topic 4294967296 T\n"),     // beyond 32 bits
        QByteArray("TPXHELP 1 UTF-8\n@topic 1\n"),                // no title
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n[[2|dort]]\n"),  // link to a missing topic
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n[[1 dort]]\n"),  // malformed link
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n[[1|dort\n"),    // open link
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n**fett\n"),      // open bold
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n@bild x.png\n"), // unknown directive
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 Gr\xF6\xDF"
                   "e\n"),                                           // not UTF-8
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\nA") + '\0' + "B\n", // a NUL
        QByteArray("TPXHELP 1 CP1252\n@topic 1 T\n\x1b[31m\n"),      // control characters
    };
    for (const QByteArray& bytes : cases) {
        TpxHelpFile file = Parse(good);
        QString error;
        EXPECT_FALSE(TpxParseHelp(bytes, file, &error)) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(file.topics.size(), 1) << "a failed parse changed the result";
    }
}

// Each limit holds to the unit: a file with as much of a thing as allowed is
// read, one with one more is not.
TEST(HelpFile, TakesEachLimitButNoMore)
{
    for (const tpxtest::Sized& thing : tpxtest::SizedThings()) {
        TpxHelpFile file;
        QString error;
        const QByteArray at = thing.make(thing.limit);
        EXPECT_TRUE(TpxParseHelp(at, file, &error)) << thing.limit << " " << thing.what << ": " << error.toStdString();
        const QByteArray over = thing.make(thing.limit + 1);
        EXPECT_FALSE(TpxParseHelp(over, file, &error)) << thing.limit + 1 << " " << thing.what;
    }
    EXPECT_EQ(tpxtest::SizedThings()[0].make(TpxHelpLimits::kFileBytes).size(), TpxHelpLimits::kFileBytes);

    const QByteArray largest = tpxtest::LargestFile();
    EXPECT_EQ(largest.size(), TpxHelpLimits::kFileBytes);
    TpxHelpFile file;
    QString error;
    ASSERT_TRUE(TpxParseHelp(largest, file, &error)) << error.toStdString();
    EXPECT_GE(file.topics.size(), 7);
}

// What the format forbids in any encoding: the five bytes code page 1252
// leaves undefined, and control characters but tab, CR and LF, also beyond
// the first line; the line number says where.
TEST(HelpFile, RejectsUndefinedBytesAndControlCharacters)
{
    struct Case {
        QByteArray bytes;
        const char* where;
    };
    const QByteArray cp = "TPXHELP 1 CP1252\n@topic 1 T\nText ";
    const QByteArray utf = "TPXHELP 1 UTF-8\n@topic 1 T\nText ";
    const Case cases[] = {
        {cp + "\x81\n", "line 3"},
        {cp + "\x8D\n", "line 3"},
        {cp + "\x8F\n", "line 3"},
        {cp + "\x90\n", "line 3"},
        {cp + "\n\n\x9D\n", "line 5"},
        {"TPXHELP 1 CP1252\n@topic 1 Titel \x90\n", "line 2"},
        {cp + "\x7F\n", "line 3"},         // DEL
        {cp + "\x0C\n", "line 3"},         // form feed
        {cp + "\x0B\n", "line 3"},         // vertical tab
        {cp + "a\rb\n", nullptr},          // a CR that ends no line is no control character...
        {utf + "\xC2\x85\n", "line 3"},    // NEXT LINE, a C1 control
        {utf + "\xC2\x9B[2J\n", "line 3"}, // CSI
        {utf + "\x7F\n", "line 3"},
        {utf + "\x1B]0;Titel\x07\n", "line 3"}, // a terminal's title sequence
        {QByteArray("TPXHELP 1 UTF-8\n@topic 1 T\n\0\n", 29), "line 3"},
    };
    for (const Case& c : cases) {
        TpxHelpFile file;
        QString error;
        bool read = TpxParseHelp(c.bytes, file, &error);
        if (c.where == nullptr) {
            EXPECT_TRUE(read) << c.bytes.toHex().toStdString() << ": " << error.toStdString();
            continue;
        }
        EXPECT_FALSE(read) << c.bytes.toHex().toStdString();
        EXPECT_TRUE(error.startsWith(QLatin1String(c.where))) << error.toStdString();
    }
    // Bytes that are defined, 0x80 to 0x9F as well, stay what they are.
    TpxHelpFile file;
    ASSERT_TRUE(TpxParseHelp("TPXHELP 1 CP1252\n@topic 1 T\n\x80 \x84\x93\x94 \x8A\x9F\n", file));
    EXPECT_TRUE(file.topics[0].html.contains(QString::fromUtf8("€ „“” ŠŸ")));
}

// The help file the program ships: every topic it promises, each reachable
// from the contents page, with the words a reader looks for.
TEST(HelpFile, TheShippedFileCoversTheProgram)
{
    const char* path = TPX_SOURCE_DIR "/res/tempix_pd.hlp";
    TpxHelpFile file;
    QString error;
    ASSERT_TRUE(TpxLoadHelp(path, file, &error)) << error.toStdString();
    EXPECT_EQ(file.topics.first().context, 1u);

    struct Expect {
        quint32 context;
        const char* words[4];
    };
    const Expect topics[] = {
        {10, {"BPM", "12 bis 300", "120"}},
        {20, {"Millisekunden", "Triole", "1/32", "500.0000"}},
        {30, {"vier Wegen"}},
        {31, {"Ziffern", "Tab"}},
        {32, {"Pfeil nach oben", "Pfeil nach unten", "gedrückt"}},
        {33, {"Bild auf", "Bild ab", "Pos1", "Ende"}},
        {34, {"Mausrad", "1 BPM", "Raste"}},
        {40, {"Klick (1/4)", "Viertelnote"}},
        {41, {"Audio", "Beep", "MIDI", "Soundkarte"}},
        {50, {"MIDI-Ausgang", "grau"}},
        {60, {"F1", "Tab"}},
    };
    const QString contents = file.topics.first().html;
    for (const Expect& t : topics) {
        const TpxHelpTopic* topic = file.Find(t.context);
        ASSERT_NE(topic, nullptr) << "topic " << t.context;
        EXPECT_TRUE(contents.contains(QStringLiteral("href=\"topic:%1\"").arg(t.context))) << t.context;
        for (const char* word : t.words)
            if (word != nullptr) {
                EXPECT_TRUE(topic->html.contains(QString::fromUtf8(word)))
                    << "topic " << t.context << " lacks \"" << word << "\"";
            }
    }

    // The build puts the same file beside the program.
    QFile source(path), copy(QStringLiteral(TPX_BINARY_DIR "/tempix_pd.hlp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << "no tempix_pd.hlp beside the program";
    EXPECT_EQ(source.readAll(), copy.readAll());
}

} // namespace
