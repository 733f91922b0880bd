// Linked only into tempix_disk_held: holds the dialog's thread as a busy X
// server, a compositor or a window drag does, for 15 to 90 ms on one in a
// hundred ticks of a 10 ms timer of its own, as long as the program runs.
// Each hold is a line "MS LENGTH" of tempix-holds.txt in the current folder
// (MS the monotonic clock in ms at its start), so that a test can tell that
// it held the thread where it looked.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace {

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void StartHolding()
{
    static std::mt19937 random(1801);
    static std::FILE* log = std::fopen("tempix-holds.txt", "w");
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (random() % 100 != 0)
            return;
        const int ms = 15 + static_cast<int>(random() % 76);
        if (log != nullptr) {
            std::fprintf(log, "%.3f %d\n", NowMs(), ms);
            std::fflush(log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    timer->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartHolding)
