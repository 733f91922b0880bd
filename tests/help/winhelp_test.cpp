// WinHelpA through the real help window under the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_qt.h"
#include "samples.h"
#include "win32.h"

namespace {

const char kSampleText[] = "@topic 1 Beispiel-Hilfe\n"
                           "- [[10|Erstes Thema]]\n"
                           "- [[20|Zweites Thema]]\n"
                           "@topic 10 Erstes Thema\n"
                           "Text des ersten Themas.\n"
                           "@topic 20 Zweites Thema\n"
                           "Text des zweiten Themas.\n";

const QByteArray& Sample()
{
    static const QByteArray bytes = tpxtest::Hlp(kSampleText);
    return bytes;
}

class WinHelp : public ::testing::Test {
protected:
    void TearDown() override
    {
        WinHelpA(nullptr, nullptr, HELP_QUIT, 0);
        EXPECT_EQ(Windows().size(), 0) << "HELP_QUIT left a help window open";
    }

    // Writes a file into the temporary folder and returns its path as the
    // file system's bytes.
    QByteArray Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QFile::encodeName(f.fileName());
    }

    static QList<QWidget*> Windows()
    {
        QList<QWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("tpx::help::Window") && w->isVisible())
                shown.append(w);
        return shown;
    }

    static QWidget* Window()
    {
        QList<QWidget*> shown = Windows();
        return shown.size() == 1 ? shown.first() : nullptr;
    }

    static QTextBrowser* Browser()
    {
        QWidget* w = Window();
        return w != nullptr ? w->findChild<QTextBrowser*>() : nullptr;
    }

    // The heading of the topic shown: the first line of the page.
    static QString Shown()
    {
        QTextBrowser* b = Browser();
        return b != nullptr ? b->toPlainText().section(QLatin1Char('\n'), 0, 0) : QString();
    }

    QTemporaryDir dir_;
};

TEST_F(WinHelp, OpensOnTheContentsAndReusesItsWindow)
{
    QByteArray path = Write("a.hlp", Sample());
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Shown(), QString::fromUtf8("Beispiel-Hilfe"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // F1 again, and a topic by its number: the same window.
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTEXT, 20));
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(Shown(), QString::fromUtf8("Zweites Thema"));
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(Shown(), QString::fromUtf8("Beispiel-Hilfe"));

    // Another file is loaded into the same window.
    QByteArray other = Write("b.hlp", tpxtest::Hlp("@topic 5 Andere Hilfe\nAnderer Text.\n"));
    ASSERT_TRUE(WinHelpA(nullptr, other.constData(), HELP_CONTENTS, 0));
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(Shown(), QString::fromUtf8("Andere Hilfe"));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Andere Hilfe"));
}

TEST_F(WinHelp, OpensOnATopicByContextNumber)
{
    QByteArray path = Write("a.hlp", Sample());
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTEXT, 10));
    EXPECT_EQ(Shown(), QString::fromUtf8("Erstes Thema"));
    EXPECT_TRUE(Browser()->toPlainText().contains(QString::fromUtf8("Text des ersten Themas.")));
}

TEST_F(WinHelp, FailsAndShowsNothingForWhatIsNoHelp)
{
    QByteArray good = Write("a.hlp", Sample());
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919 + 13) & 0xFF);
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("ordner.hlp")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("fifo.hlp"))).constData(), 0600), 0);
    struct Case {
        QByteArray path;
        UINT command;
        ULONG_PTR id;
    };
    const Case cases[] = {
        {QFile::encodeName(dir_.filePath(QStringLiteral("fehlt.hlp"))), HELP_CONTENTS, 0},
        {QFile::encodeName(dir_.filePath(QStringLiteral("fehlt/tempix_pd.hlp"))), HELP_CONTENTS, 0},
        {QFile::encodeName(dir_.filePath(QStringLiteral("ordner.hlp"))), HELP_CONTENTS, 0}, // unreadable: a folder
        {QFile::encodeName(dir_.filePath(QStringLiteral("fifo.hlp"))), HELP_CONTENTS, 0},   // no writer: never blocks
        {Write("leer.hlp", QByteArray()), HELP_CONTENTS, 0},
        {Write("muell.hlp", garbage), HELP_CONTENTS, 0},
        {Write("text.hlp", "Das ist keine Hilfedatei.\n"), HELP_CONTENTS, 0},
        {Write("alt.hlp", "TPXHELP 1 UTF-8\n@topic 1 T\nText\n"), HELP_CONTENTS, 0}, // our text format of old
        {Write("halb.hlp", Sample().left(Sample().size() / 2)), HELP_CONTENTS, 0},
        {good, HELP_CONTEXT, 99},             // a number the file lacks
        {good, HELP_CONTEXT, 0x10000000Aull}, // beyond the numbers a file can hold
        {good, 0x0105 /* an unknown command */, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(WinHelpA(nullptr, c.path.constData(), c.command, c.id)) << c.path.constData();
        EXPECT_EQ(Windows().size(), 0) << c.path.constData();
    }
    EXPECT_FALSE(WinHelpA(nullptr, nullptr, HELP_CONTENTS, 0));

    // With the help open, a failing call leaves it as it was.
    ASSERT_TRUE(WinHelpA(nullptr, good.constData(), HELP_CONTEXT, 10));
    EXPECT_FALSE(WinHelpA(nullptr, cases[4].path.constData(), HELP_CONTENTS, 0));
    EXPECT_FALSE(WinHelpA(nullptr, good.constData(), HELP_CONTEXT, 99));
    EXPECT_EQ(Shown(), QString::fromUtf8("Erstes Thema"));
}

TEST_F(WinHelp, EscapeAndQuitCloseTheWindow)
{
    QByteArray path = Write("a.hlp", Sample());
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    ASSERT_NE(Browser(), nullptr);
    QTest::keyClick(Browser(), Qt::Key_Escape);
    EXPECT_EQ(Windows().size(), 0);

    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0));
    EXPECT_EQ(Windows().size(), 0);
}

TEST_F(WinHelp, FollowsLinksAndGoesBack)
{
    QByteArray path = Write("a.hlp", Sample());
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    QTextBrowser* browser = Browser();
    ASSERT_NE(browser, nullptr);
    QPushButton* back = nullptr;
    QPushButton* contents = nullptr;
    for (QPushButton* b : Window()->findChildren<QPushButton*>()) {
        if (b->text().remove(QLatin1Char('&')) == QString::fromUtf8("Zurück"))
            back = b;
        if (b->text().remove(QLatin1Char('&')) == QString::fromUtf8("Inhalt"))
            contents = b;
    }
    ASSERT_NE(back, nullptr);
    ASSERT_NE(contents, nullptr);
    EXPECT_FALSE(back->isEnabled());

    // Tab, Tab to the second link, Enter to follow it.
    QTest::keyClick(browser, Qt::Key_Tab);
    QTest::keyClick(browser, Qt::Key_Tab);
    QTest::keyClick(browser, Qt::Key_Return);
    EXPECT_EQ(Shown(), QString::fromUtf8("Zweites Thema"));
    EXPECT_TRUE(back->isEnabled());

    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(Shown(), QString::fromUtf8("Beispiel-Hilfe"));
    EXPECT_FALSE(back->isEnabled());

    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTEXT, 10));
    QTest::mouseClick(contents, Qt::LeftButton);
    EXPECT_EQ(Shown(), QString::fromUtf8("Beispiel-Hilfe"));
}

TEST_F(WinHelp, ALongTopicScrolls)
{
    QByteArray text = "@topic 1 Lang\n";
    for (int i = 0; i < 200; ++i)
        text += "Absatz " + QByteArray::number(i) + ".\n\n";
    QByteArray path = Write("lang.hlp", tpxtest::Hlp(text));
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    QTextBrowser* browser = Browser();
    ASSERT_NE(browser, nullptr);
    QCoreApplication::processEvents();
    QScrollBar* bar = browser->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    QTest::keyClick(browser, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Opened again, a topic starts at its top.
    ASSERT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0));
    EXPECT_EQ(bar->value(), 0);
}

// Paths are the file system's bytes, whatever names they spell: names in
// code page 1252, names it cannot hold, and names that are not UTF-8.
TEST_F(WinHelp, OpensFilesInFoldersOfAnyName)
{
    const QByteArray names[] = {
        "j\xC3\xBCrgen",                                    // jürgen
        "\xC3\x84rger & S\xC3\xB6hne",                      // Ärger & Söhne
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", // Москва
        "\xE9\x9F\xB3\xE6\xA5\xBD",                         // 音楽
        "\xDC"
        "bungen f\xFCr Bl\xE4ser", // code page 1252 bytes, no UTF-8
    };
    for (const QByteArray& name : names) {
        const QByteArray folder = QFile::encodeName(dir_.path()) + "/" + name;
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0) << folder.toHex().toStdString();
        const QByteArray path = folder + "/tempix_pd.hlp";
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, Sample().constData(), static_cast<size_t>(Sample().size())),
                  static_cast<ssize_t>(Sample().size()));
        ::close(fd);
        EXPECT_TRUE(WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0)) << folder.toHex().toStdString();
        EXPECT_EQ(Shown(), QString::fromUtf8("Beispiel-Hilfe"));
        WinHelpA(nullptr, nullptr, HELP_QUIT, 0);
        // The same name read as code page 1252 names another folder.
        const QByteArray misread = tpx::ui::FromAnsi(folder.constData()).toUtf8() + "/tempix_pd.hlp";
        if (misread != path) {
            EXPECT_FALSE(WinHelpA(nullptr, misread.constData(), HELP_CONTENTS, 0));
        }
        // Removed by its bytes: the temporary folder cannot remove a name
        // that is not UTF-8 itself, and would leave it behind.
        EXPECT_EQ(::unlink(path.constData()), 0);
        EXPECT_EQ(::rmdir(folder.constData()), 0);
    }
}

// Files beyond any limit of the reader are no help; one at all the limits at
// once is, and shows.
TEST_F(WinHelp, RefusesFilesBeyondTheLimits)
{
    for (const tpxtest::Sized& thing : tpxtest::SizedThings()) {
        QByteArray over = Write(QStringLiteral("over.hlp"), thing.make(thing.limit + 1));
        EXPECT_FALSE(WinHelpA(nullptr, over.constData(), HELP_CONTENTS, 0)) << thing.limit + 1 << " " << thing.what;
        EXPECT_EQ(Windows().size(), 0);
    }
    QByteArray largest = Write(QStringLiteral("largest.hlp"), tpxtest::LargestFile());
    ASSERT_TRUE(WinHelpA(nullptr, largest.constData(), HELP_CONTENTS, 0));
    EXPECT_EQ(Shown(), QString::fromUtf8("Thema 1"));
}

// The click timer runs on the thread of the help window: opening the largest
// file the reader accepts, or files far beyond its limits (as once froze it
// for seconds), leaves the timer's 10 ms pace all but undisturbed. The bound
// is generous, for a busy machine; bench/help measures the gaps.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kGapBound = 1000; // the reader, instrumented and unoptimised, runs many times slower
#else
constexpr qint64 kGapBound = 100;
#endif
qint64 g_lastTick = -1;
qint64 g_longestGap = 0;
QElapsedTimer g_clock;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
{
    qint64 now = g_clock.elapsed();
    if (g_lastTick >= 0)
        g_longestGap = std::max(g_longestGap, now - g_lastTick);
    g_lastTick = now;
}

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(WinHelp, KeepsTheClickTimerOnTime)
{
    struct Case {
        QByteArray path;
        BOOL shows;
    };
    const Case cases[] = {
        {Write(QStringLiteral("largest.hlp"), tpxtest::LargestFile()), TRUE},
        {Write(QStringLiteral("liste.hlp"), tpxtest::ManyItems()), FALSE},
        {Write(QStringLiteral("zellen.hlp"), tpxtest::ManyCells()), FALSE},
        {Write(QStringLiteral("mib.hlp"), tpxtest::MuchText()), FALSE},
        {Write(QStringLiteral("mehr.hlp"), tpxtest::LargestFile() + "x"), FALSE},
    };
    g_clock.start();
    UINT_PTR timer = SetTimer(nullptr, 0, 10, Tick);
    ASSERT_NE(timer, 0u);
    Pump(50);
    for (const Case& c : cases) {
        EXPECT_EQ(WinHelpA(nullptr, c.path.constData(), HELP_CONTENTS, 0), c.shows) << c.path.constData();
        Pump(50);
    }
    KillTimer(nullptr, timer);
    RecordProperty("longest_gap_ms", static_cast<int>(g_longestGap));
    EXPECT_LT(g_longestGap, kGapBound) << "the click timer stood still for " << g_longestGap << " ms";
}

// The help file the build puts beside the program opens on its contents.
TEST_F(WinHelp, OpensTheShippedFile)
{
    ASSERT_TRUE(WinHelpA(nullptr, TPX_BINARY_DIR "/tempix_pd.hlp", HELP_CONTENTS, 0));
    EXPECT_EQ(Shown(), QString::fromUtf8("Tempix-Hilfe"));
    EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8("Tempix-Hilfe")); // the file's title
    EXPECT_TRUE(Browser()->toPlainText().contains(QString::fromUtf8("Die Delay-Tabelle")));
}

} // namespace
