// What opening a help file costs the program's thread: the time WinHelpA
// takes (wall and CPU) for the shipped file, the largest file the reader
// accepts and the files that once froze the window, and the longest gap each
// leaves between the callbacks of a 10 ms click timer running meanwhile.
// Runs under any Qt platform (offscreen by default).
// Usage: help_open_bench [RUNS]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "samples.h"
#include "win32.h"

namespace {

// main starts it once, ahead of SetTimer, and never restarts it, so tick times stay comparable
// from one file to the next.
QElapsedTimer g_clock;
// Negative until the first callback, which therefore sets a starting point and records no gap.
qint64 g_lastTick = -1;
// main zeroes this before each call but leaves g_lastTick alone, so a gap already under way counts
// in full: a tick 4 ms before a call that holds the timer up for 50 ms gives at least 54 ms.
qint64 g_maxGap = 0;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
{
    qint64 now = g_clock.nsecsElapsed();
    if (g_lastTick >= 0)
        g_maxGap = std::max(g_maxGap, now - g_lastTick);
    g_lastTick = now;
}

// Counts the calling thread alone; work done on other threads doesn't show. 1 s and 500,000,000 ns
// give 1500.
double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs an event loop instead of sleeping, so that timers and deferred work on this thread go on
// meanwhile.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Sample {
    // Borrowed: the text must outlive the sample.
    const char* name;
    QByteArray bytes;
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin as it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least one run, even for text that atoi reads as 0, so the median below has an element to
    // index.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QByteArray shipped;
    QFile ship(QStringLiteral(TPX_BINARY_DIR "/tempix_pd.hlp"));
    if (ship.open(QIODevice::ReadOnly))
        shipped = ship.readAll();
    const Sample samples[] = {
        {"shipped tempix_pd.hlp", shipped},
        {"largest accepted file", tpxtest::LargestFile()},
        {"a list of 2,000 items", tpxtest::ManyItems()},
        {"tables of 8,000 cells", tpxtest::ManyCells()},
        {"800 KB of text", tpxtest::MuchText()},
        {"the largest file but one byte", tpxtest::LargestFile() + "x"},
        {"crafted: 40,750 paragraph ends within jumps", tpxtest::Crafted("\x82")},
        {"crafted: 8,150 empty jumps", tpxtest::Crafted("")},
        {"crafted: 600 one-letter links", tpxtest::Crafted("", 240, true)},
        {"crafted: 40,750 line breaks", tpxtest::Crafted("\x81")},
        {"crafted: 250 line breaks", tpxtest::Crafted("\x81", 50)},
        {"crafted: 250 one-letter paragraphs within jumps", tpxtest::Crafted("\x82", 100, true)},
        {"crafted: one-letter paragraphs within jumps", tpxtest::Crafted("\x82", 8150, true)},
    };

    std::vector<Sample> all(std::begin(samples), std::end(samples));
    // Owns the text that the samples added below point to, so it has to stay alive and unchanged
    // while they are in use.
    std::vector<QByteArray> names;
    for (const tpxtest::Sized& thing : tpxtest::SizedThings())
        names.push_back("at the limit of " + QByteArray(thing.what));
    for (size_t i = 0; i < names.size(); ++i)
        all.push_back({names[i].constData(), tpxtest::SizedThings()[i].make(tpxtest::SizedThings()[i].limit)});

    QTemporaryDir dir;
    g_clock.start();
    SetTimer(nullptr, 0, 10, Tick);
    // Lets the ticks begin, so that g_lastTick is set before the first measured call.
    Wait(100);
    std::printf("%-50s %6s %9s %9s %9s %9s %9s\n", "file", "result", "wall ms", "max", "cpu ms", "gap ms", "max");
    bool first = true;
    for (const Sample& s : all) {
        QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("h.hlp")));
        QFile f(dir.filePath(QStringLiteral("h.hlp")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        f.write(s.bytes);
        // Closing flushes the buffered bytes, so WinHelpA finds the whole sample on disk.
        f.close();
        std::vector<double> wall;
        double cpu = 0;
        std::vector<double> gaps;
        BOOL result = FALSE;
        for (int r = 0; r < runs; ++r) {
            Wait(30);
            g_maxGap = 0;
            // The CPU figure spans the call and the wait after it, while the wall time stops when
            // the call returns.
            double c0 = ThreadCpuMs();
            QElapsedTimer t;
            t.start();
            result = WinHelpA(nullptr, path.constData(), HELP_CONTENTS, 0);
            wall.push_back(t.nsecsElapsed() / 1e6);
            Wait(30); // the layout left for later, and the next callbacks
            cpu += ThreadCpuMs() - c0;
            // Read only after the wait, because a gap is recorded by the tick that ends it.
            gaps.push_back(g_maxGap / 1e6);
            if (first) {
                std::printf("%-50s %6s %9.2f %9s %9s %9.2f   (first call: the window is made)\n", s.name,
                            result ? "TRUE" : "FALSE", wall.back(), "", "", gaps.back());
                first = false;
                wall.clear();
                gaps.clear();
                cpu = 0;
                // Repeats run 0, so the very first call gets its own row and the first file still
                // has its full number of runs: with 20, WinHelpA is called 21 times.
                --r;
            }
        }
        // Sorted, the middle element is the median and the last the maximum; for 20 runs index 10
        // takes the upper of the two middle values.
        std::sort(wall.begin(), wall.end());
        std::sort(gaps.begin(), gaps.end());
        std::printf("%-50s %6s %9.2f %9.2f %9.2f %9.2f %9.2f\n", s.name, result ? "TRUE" : "FALSE",
                    wall[wall.size() / 2], wall.back(), cpu / runs, gaps[gaps.size() / 2], gaps.back());
    }
    std::printf("wall: median and maximum of %d calls; cpu: the thread's CPU per call and the 30 ms after it;\n"
                "gap: the longest between two 10 ms timer callbacks around a call, median and maximum\n",
                runs);
    WinHelpA(nullptr, nullptr, HELP_QUIT, 0);
    return 0;
}
