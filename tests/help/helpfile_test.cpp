// Windows Help files: what the help compiler writes, what the reader makes
// of it, what it refuses, and the help file the program ships.
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "helpfile_qt.h"
#include "hlpcompile.h"
#include "samples.h"

namespace {

using tpxtest::Hlp;

tpx::help::File Parse(const QByteArray& bytes)
{
    tpx::help::File file;
    QString error;
    EXPECT_TRUE(tpx::help::Parse(bytes, file, &error)) << error.toStdString();
    return file;
}

// Writes the low byte first, so 0x7FFFFFF0 is stored as F0 FF FF 7F. The four bytes must already
// exist in the array.
void Put32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// Keeps the low 16 bits of v, low byte first: 0x8000 becomes 00 80, which is -32768 when read as a
// signed 16-bit count.
void Put16(QByteArray& b, qsizetype at, unsigned v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

using tpxtest::FileAt;
using tpxtest::Get32;

// The number 4000000000 does not fit a signed 32-bit integer, so it shows whether context numbers
// stay unsigned. The characters €, „, “, –, Š and Ÿ have codes from 0x80 to 0x9F in code page
// 1252, where Latin-1 has control characters. Other tests rely on this text having two topics and
// fitting one topic block.
const char kSample[] = "@title Beispiel & Hilfe\n"
                       "@topic 7 Inhalt & mehr\n"
                       "Erste Zeile\n"
                       "zweite <Zeile> mit **fett**.\n"
                       "@head Liste\n"
                       "- [[4000000000|Weiter]]\n"
                       "  noch ein Stück\n"
                       "- zweiter Punkt\n"
                       "| Kopf | B |\n"
                       "| 1 | 2 |\n"
                       "\n"
                       "Nach der Tabelle: € „Anführung“ – ŠŸ\n"
                       "@topic 4000000000 Zweites\n"
                       "Größe [[7|zurück]]\n";

TEST(HelpFile, ReadsWhatTheCompilerWrites)
{
    tpx::help::File file = Parse(Hlp(kSample));
    EXPECT_EQ(file.title, QString::fromUtf8("Beispiel & Hilfe"));
    ASSERT_EQ(file.topics.size(), 2);
    EXPECT_EQ(file.contents, 0);
    EXPECT_EQ(file.topics[0].title, QString::fromUtf8("Inhalt & mehr"));
    EXPECT_EQ(file.topics[1].title, QString::fromUtf8("Zweites"));
    EXPECT_EQ(file.Find(7), 0);
    EXPECT_EQ(file.Find(4000000000u), 1);
    EXPECT_EQ(file.Find(8), -1);

    const QString html = file.topics[0].html;
    const char* parts[] = {
        "<b>Inhalt &amp; mehr</b>", // the title, on top of the page
        "<p>Erste Zeile zweite &lt;Zeile&gt; mit <b>fett</b>.</p>",
        "<b>Liste</b></span></p>",
        "<ul>\n<li><a href=\"topic:1\">Weiter</a> noch ein Stück</li>\n<li>zweiter Punkt</li>\n</ul>",
        "<tr><td><b>Kopf</b></td><td><b>B</b></td></tr>\n<tr><td>1</td><td>2</td></tr>\n</table>",
        "<p>Nach der Tabelle: € „Anführung“ – ŠŸ</p>",
    };
    for (const char* part : parts)
        EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << part << "\nin\n" << html.toStdString();
    EXPECT_TRUE(html.startsWith(QLatin1String("<p><span style=\"font-size:14pt\"><b>Inhalt")));
    EXPECT_TRUE(file.topics[1].html.contains(QString::fromUtf8("<p>Größe <a href=\"topic:0\">zurück</a></p>")))
        << file.topics[1].html.toStdString();
}

// Topics beyond the first block of |TOPIC, and more contexts than one page
// of the B+ tree holds: numbers and links still find their topics.
TEST(HelpFile, FindsTopicsAcrossBlocksAndTreePages)
{
    QByteArray text;
    const int topics = 300; // more than one page of |CONTEXT holds (255)
    for (int t = 0; t < topics; ++t)
        text += "@topic " + QByteArray::number(1000 + t) + " Thema " + QByteArray::number(t) + "\nText " +
                QByteArray::number(t) + " [[" + QByteArray::number(1000 + (t * 7 + 3) % topics) + "|weiter]]\n";
    QByteArray bytes = Hlp(text);
    ASSERT_GT(bytes.size(), 8 * 4096);
    tpx::help::File file = Parse(bytes);
    ASSERT_EQ(file.topics.size(), topics);
    for (int t = 0; t < topics; ++t) {
        qsizetype i = file.Find(1000 + t);
        ASSERT_EQ(i, t);
        EXPECT_EQ(file.topics[i].title, QStringLiteral("Thema %1").arg(t));
        EXPECT_TRUE(file.topics[i].html.contains(
            QStringLiteral("<p>Text %1 <a href=\"topic:%2\">").arg(t).arg((t * 7 + 3) % topics)))
            << file.topics[i].html.toStdString();
    }
}

// What the compiler refuses, by the line that says why.
TEST(HelpFile, CompilerNamesTheFaultyLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Line numbers start at 1 and count blank lines, as the link to missing topic 2 shows.
    // 4294967296 is 2^32, one more than a 32-bit number can hold, and \xC3 opens a two-byte UTF-8
    // sequence that the newline breaks off.
    const Case cases[] = {
        {"", "line 1: no topics"},
        {"# nur ein Kommentar\n", "line 1: no topics"},
        {"Text\n@topic 1 T\n", "line 1: text before the first topic"},
        {"@topic 1 T\n@topic 1 U\n", "line 2: topic 1 defined twice"},
        {"@topic x T\n", "line 1: a topic needs a number and a title"},
        {"@topic 4294967296 T\n", "line 1: a topic needs a number and a title"},
        {"@topic 1\n", "line 1: a topic needs a number and a title"},
        {"@topic 1 T\n\n[[2|dort]]\n", "line 3: link to missing topic 2"},
        {"@topic 1 T\n[[1 dort]]\n", "line 2: malformed link"},
        {"@topic 1 T\n[[1|dort\n", "line 2: link without \"]]\""},
        {"@topic 1 T\n**fett\n", "line 2: \"**\" not closed"},
        {"@topic 1 T\n@bild x.png\n", "line 2: unknown directive"},
        {"@topic 1 T\n\xC3\n", "line 2: not valid UTF-8"},
        {"@topic 1 T\n1 \xE2\x88\x92 2\n", "line 2: U+2212 is not in code page 1252"}, // the minus sign
        {"@topic 1 T\nA\x1B[31m\n", "line 2: a control character"},
        {"@title A\n@title B\n@topic 1 T\n", "line 2: a second @title"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged", error;
        EXPECT_FALSE(TpxCompileHelp(c.text, out, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(out, "unchanged");
    }
}

// Context names hash as the format has it: without regard to case.
TEST(HelpFile, HashIgnoresCase)
{
    EXPECT_EQ(TpxHelpHash("IDH_10"), TpxHelpHash("idh_10"));
    // Both names hold the same characters in a different order, so a hash that merely summed them
    // would fail here.
    EXPECT_NE(TpxHelpHash("IDH_10"), TpxHelpHash("IDH_01"));
}

TEST(HelpFile, RejectsWhatIsNotAHelpFile)
{
    const QByteArray good = Hlp(kSample);
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) & 0xFF);
    QByteArray cases[] = {
        QByteArray(),
        QByteArray("\x3F\x5F\x03\x00", 4),
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        noise,
        // Our own text format of old, and the help text itself.
        QByteArray("TPXHELP 1 UTF-8\n@topic 1 Tempix-Hilfe\nText\n"),
        QByteArray(kSample),
        good.left(good.size() / 2),
        good.left(good.size() - 1),
    };
    for (const QByteArray& bytes : cases) {
        tpx::help::File file = Parse(good);
        QString error;
        EXPECT_FALSE(tpx::help::Parse(bytes, file, &error)) << bytes.left(40).toHex().toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(file.topics.size(), 2) << "a failed read changed the result";
    }
}

// The compiler's LZ77 for one block of topic data: literals, and a
// reference to the earlier bytes wherever three or more repeat.
QByteArray Pack(const QByteArray& in)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < in.size()) {
        // Keeps the place of a flag byte for the next eight items, lowest bit first; a set bit
        // marks a reference. For "aaaa" the output is 02 61 00 00: one literal, then three bytes
        // copied from distance 1.
        qsizetype flagAt = out.size();
        out += '\0';
        for (int bit = 0; bit < 8 && i < in.size(); ++bit) {
            qsizetype best = 0, from = 0;
            for (qsizetype j = std::max<qsizetype>(0, i - 4096); j < i; ++j) {
                qsizetype len = 0;
                // A match may run past i into bytes it produces itself, which works when the
                // unpacker copies one byte at a time. It ends at 18 because length minus 3 has to
                // fit four bits.
                while (len < 18 && i + len < in.size() && in[j + len] == in[i + len])
                    ++len;
                if (len > best)
                    best = len, from = j;
            }
            if (best >= 3) {
                out[flagAt] = static_cast<char>(out[flagAt] | (1 << bit));
                // The lower twelve bits hold the distance minus 1, hence the window of 4096 bytes.
                // A match of 5 bytes at distance 10 gives 0x2009, written as 09 20.
                unsigned w = static_cast<unsigned>(((best - 3) << 12) | (i - from - 1));
                out += static_cast<char>(w & 0xFF);
                out += static_cast<char>(w >> 8);
                i += best;
            } else {
                out += in[i++];
            }
        }
    }
    return out;
}

// Real help files compress their topic blocks; a file whose topics fit one
// block reads the same packed as plain.
TEST(HelpFile, ReadsCompressedTopics)
{
    const QByteArray plain = Hlp(kSample);
    const qsizetype topic = FileAt(plain, "|TOPIC"), system = FileAt(plain, "|SYSTEM");
    ASSERT_GT(topic, 0);
    ASSERT_GT(system, 0);
    const qsizetype used = Get32(plain, topic + 4);
    ASSERT_LE(used, 4096) << "the sample outgrew one topic block";
    ASSERT_EQ(Get32(plain, 4), topic + 9 + used) << "the directory no longer follows |TOPIC";

    QByteArray packed = Pack(plain.mid(topic + 9 + 12, used - 12));
    ASSERT_LT(packed.size(), used - 12) << "nothing repeats in the sample";
    QByteArray content = plain.mid(topic + 9, 12) + packed;
    QByteArray file = plain.left(topic);
    QByteArray header(9, '\0');
    Put32(header, 0, static_cast<quint32>(content.size() + 9));
    Put32(header, 4, static_cast<quint32>(content.size()));
    header[8] = 4;
    file += header + content;
    const qsizetype dir = file.size();
    file += plain.mid(topic + 9 + used);
    Put32(file, 4, static_cast<quint32>(dir));
    Put32(file, 12, static_cast<quint32>(file.size()));
    Put16(file, system + 9 + 10, 4); // the |SYSTEM flags: LZ77, blocks of 4 KiB

    tpx::help::File a = Parse(plain), b = Parse(file);
    ASSERT_EQ(b.topics.size(), a.topics.size());
    for (qsizetype i = 0; i < a.topics.size(); ++i) {
        EXPECT_EQ(b.topics[i].title, a.topics[i].title);
        EXPECT_EQ(b.topics[i].html, a.topics[i].html);
    }
}

// Files made to mislead the reader: offsets beyond the file, B+ trees of
// impossible depth or a circle of leaves, records that point back or beyond
// their data. Each is refused at once, and no change of a single byte makes
// the reader crash or hang.
TEST(HelpFile, RefusesHostileStructures)
{
    const QByteArray good = Hlp(kSample);
    const qsizetype dir = Get32(good, 4), topic = FileAt(good, "|TOPIC"), system = FileAt(good, "|SYSTEM"),
                    map = FileAt(good, "|CTXOMAP");
    ASSERT_GT(topic, 0);
    const qsizetype tree = dir + 9, first = topic + 9 + 12; // the directory's B+ tree, the first record
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> change;
    };
    const Case cases[] = {
        {"directory beyond the file", [&](QByteArray& b) { Put32(b, 4, 0x7FFFFFF0); }},
        {"directory in the header", [&](QByteArray& b) { Put32(b, 4, 0); }},
        {"directory larger than the file", [&](QByteArray& b) { Put32(b, dir + 4, 0x7FFFFFF0); }},
        {"B+ tree of 200 levels", [&](QByteArray& b) { Put16(b, tree + 32, 200); }},
        {"B+ tree of 30000 pages", [&](QByteArray& b) { Put16(b, tree + 30, 30000); }},
        {"B+ tree root beyond its pages", [&](QByteArray& b) { Put16(b, tree + 26, 5); }},
        {"B+ tree leaf that follows itself", [&](QByteArray& b) { Put16(b, tree + 38 + 6, 0); }},
        {"B+ tree leaf of a negative count", [&](QByteArray& b) { Put16(b, tree + 38 + 2, 0x8000); }},
        {"an internal file beyond the file", [&](QByteArray& b) { Put32(b, topic + 4, 0x7FFFFFF0); }},
        {"a |SYSTEM of the wrong kind", [&](QByteArray& b) { Put32(b, system + 9, 0); }},
        {"a file of Windows 3.0", [&](QByteArray& b) { Put16(b, system + 9 + 2, 15); }},
        {"an unknown compression", [&](QByteArray& b) { Put16(b, system + 9 + 10, 2); }},
        {"a record that leads to itself", [&](QByteArray& b) { Put32(b, first + 12, 12); }},
        {"a record that leads back", [&](QByteArray& b) { Put32(b, first + Get32(b, first) + 12, 12); }},
        {"a record that leads beyond the topics", [&](QByteArray& b) { Put32(b, first + 12, 0x7FFFFFF0); }},
        {"a record larger than the topics", [&](QByteArray& b) { Put32(b, first, 0x7FFFFFF0); }},
        {"a record smaller than its header", [&](QByteArray& b) { Put32(b, first, 8); }},
        {"a record's first part beyond it", [&](QByteArray& b) { Put32(b, first + 16, Get32(b, first) + 1); }},
        {"phrase compression", [&](QByteArray& b) { Put32(b, first + 4, Get32(b, first + 4) + 40); }},
        {"an unknown formatting command",
         [&](QByteArray& b) {
             // The title's paragraph: its sizes, paragraph info, a space
             // below, then the command that sets its font.
             qsizetype second = first + Get32(b, first);
             ASSERT_EQ(static_cast<unsigned char>(b[second + 31]), 0x80);
             b[second + 31] = static_cast<char>(0x99);
         }},
        {"context numbers beyond their file", [&](QByteArray& b) { Put16(b, map + 9, 0xFFFF); }},
    };
    for (const Case& c : cases) {
        QByteArray bytes = good;
        c.change(bytes);
        ASSERT_EQ(bytes.size(), good.size()) << c.what;
        tpx::help::File file;
        QString error;
        EXPECT_FALSE(tpx::help::Parse(bytes, file, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }

    // Any one byte changed to any value, a few thousand times.
    QRandomGenerator random(20261222);
    for (int i = 0; i < 5000; ++i) {
        QByteArray bytes = good;
        bytes[random.bounded(static_cast<int>(bytes.size()))] = static_cast<char>(random.bounded(256));
        tpx::help::File file;
        tpx::help::Parse(bytes, file);
    }
}

// Each limit holds to the unit: a file with as much of a thing as allowed is
// read, one with one more is not.
TEST(HelpFile, TakesEachLimitButNoMore)
{
    for (const tpxtest::Sized& thing : tpxtest::SizedThings()) {
        tpx::help::File file;
        QString error;
        const QByteArray at = thing.make(thing.limit);
        EXPECT_TRUE(tpx::help::Parse(at, file, &error))
            << thing.limit << " " << thing.what << ": " << error.toStdString();
        const QByteArray over = thing.make(thing.limit + 1);
        EXPECT_FALSE(over.isEmpty()) << thing.what << ": the compiler refused the file";
        EXPECT_FALSE(tpx::help::Parse(over, file, &error)) << thing.limit + 1 << " " << thing.what;
    }
    EXPECT_EQ(tpxtest::SizedThings()[0].make(tpx::help::Limits::kFileBytes).size(), tpx::help::Limits::kFileBytes);

    const QByteArray largest = tpxtest::LargestFile();
    EXPECT_EQ(largest.size(), tpx::help::Limits::kFileBytes);
    tpx::help::File file;
    QString error;
    ASSERT_TRUE(tpx::help::Parse(largest, file, &error)) << error.toStdString();
    EXPECT_GE(file.topics.size(), 7);
}

// Files within every other limit whose commands make markup and little or
// no text: paragraph ends and jumps with no text between them make none,
// line breaks and links count, and no file the reader takes makes more
// markup in a topic than the limit allows (the window lays out all of it).
TEST(HelpFile, CountsTheMarkupItMakesNotOnlyTheText)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool read;
    };
    const Case cases[] = {
        {"40,750 paragraph ends within jumps", tpxtest::Crafted("\x82"), true},
        {"8,150 empty jumps", tpxtest::Crafted(""), true},
        {"600 one-letter links", tpxtest::Crafted("", 240, true), true},
        {"4,075 one-letter links", tpxtest::Crafted("", 8150, true), false},
        {"40,750 line breaks", tpxtest::Crafted("\x81"), false},
        {"250 line breaks", tpxtest::Crafted("\x81", 50), true},
        {"one-letter paragraphs within jumps", tpxtest::Crafted("\x82", 8150, true), false},
        {"250 one-letter paragraphs within jumps", tpxtest::Crafted("\x82", 100, true), true},
        {"the largest file", tpxtest::LargestFile(), true},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what << ": harness: the file could not be made";
        tpx::help::File file;
        QString error;
        EXPECT_EQ(tpx::help::Parse(c.bytes, file, &error), c.read) << c.what << ": " << error.toStdString();
        if (!c.read) {
            EXPECT_TRUE(error.contains(QStringLiteral("markup")) || error.contains(QStringLiteral("lines")))
                << c.what << ": " << error.toStdString();
        }
        for (const tpx::help::Topic& topic : file.topics)
            EXPECT_LE(topic.html.size(), tpx::help::Limits::kTopicMarkup) << c.what;
    }
    // The crafted jumps show what they hold: five letters, each a link.
    tpx::help::File file;
    ASSERT_TRUE(tpx::help::Parse(tpxtest::Crafted("\x82"), file));
    const QString& page = file.topics[0].html;
    EXPECT_EQ(page.count(QStringLiteral("<p><a href=\"topic:0\">x</a></p>")), 5) << page.toStdString();
    EXPECT_EQ(page.count(QStringLiteral("<p>")), 6) << page.toStdString();
}

// The help file the program ships: every topic it promises, each reachable
// from the contents page, with the words a reader looks for.
TEST(HelpFile, TheShippedFileCoversTheProgram)
{
    const char* path = TPX_BINARY_DIR "/tempix_pd.hlp";
    tpx::help::File file;
    QString error;
    ASSERT_TRUE(tpx::help::Load(path, file, &error)) << error.toStdString();
    EXPECT_EQ(file.title, QString::fromUtf8("Tempix-Hilfe"));
    EXPECT_EQ(file.Find(1), file.contents);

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
    const QString contents = file.topics[file.contents].html;
    for (const Expect& t : topics) {
        qsizetype topic = file.Find(t.context);
        ASSERT_GE(topic, 0) << "topic " << t.context;
        EXPECT_TRUE(contents.contains(QStringLiteral("href=\"topic:%1\"").arg(topic))) << t.context;
        for (const char* word : t.words)
            if (word != nullptr) {
                EXPECT_TRUE(file.topics[topic].html.contains(QString::fromUtf8(word)))
                    << "topic " << t.context << " lacks \"" << word << "\"";
            }
    }
}

} // namespace
