// Timers without a window. Callbacks come on the program's thread at a fixed
// period, inside every message loop, nested ones included: a callback that
// waits in a message box does not hold up the next ones.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "win32.h"

namespace {

struct Timer {
    UINT_PTR id;
    TIMERPROC proc;
    qint64 periodNs;
    qint64 nextNs; // on the monotonic clock
    QTimer* shot;
};

QElapsedTimer& Clock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

std::map<UINT_PTR, std::unique_ptr<Timer>>& Timers()
{
    static std::map<UINT_PTR, std::unique_ptr<Timer>> timers;
    return timers;
}

void Arm(Timer* t)
{
    qint64 now = Clock().nsecsElapsed();
    if (t->nextNs <= now) // missed periods are skipped, not made up
        t->nextNs += ((now - t->nextNs) / t->periodNs + 1) * t->periodNs;
    qint64 waitMs = (t->nextNs - now + 999999) / 1000000;
    t->shot->start(static_cast<int>(waitMs));
}

// For measurements: with TPX_TIMER_TRACE naming a file, each callback's
// monotonic time in ns and the time argument it gets are written there.
std::FILE* Trace()
{
    static std::FILE* trace = [] {
        const char* path = std::getenv("TPX_TIMER_TRACE");
        return path != nullptr && *path != '\0' ? std::fopen(path, "w") : nullptr;
    }();
    return trace;
}

void Fire(UINT_PTR id)
{
    auto it = Timers().find(id);
    if (it == Timers().end())
        return;
    Timer* t = it->second.get();
    // A new single shot for the next period before the callback runs, so
    // the next callback comes even while this one is still running.
    t->nextNs += t->periodNs;
    Arm(t);
    TIMERPROC proc = t->proc;
    DWORD now = GetTickCount();
    if (std::FILE* trace = Trace()) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(trace, "%lld %u\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, now);
        std::fflush(trace);
    }
    proc(nullptr, WM_TIMER, id, now);
}

} // namespace

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (hWnd != nullptr || lpTimerFunc == nullptr)
        return 0; // only timers without a window are provided
    static UINT_PTR nextId = 1;
    UINT_PTR id = nIDEvent;
    if (id == 0 || Timers().count(id) == 0) {
        do
            id = nextId++;
        while (id == 0 || Timers().count(id) != 0);
    }
    if (uElapse < 10)
        uElapse = 10;
    if (uElapse > 0x7FFFFFFF)
        uElapse = 0x7FFFFFFF;
    auto t = std::make_unique<Timer>();
    t->id = id;
    t->proc = lpTimerFunc;
    t->periodNs = static_cast<qint64>(uElapse) * 1000000;
    t->nextNs = Clock().nsecsElapsed() + t->periodNs;
    t->shot = new QTimer;
    t->shot->setTimerType(Qt::PreciseTimer);
    t->shot->setSingleShot(true);
    QObject::connect(t->shot, &QTimer::timeout, [id] { Fire(id); });
    Timer* raw = t.get();
    Timers()[id] = std::move(t);
    Arm(raw);
    return id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    if (hWnd != nullptr)
        return FALSE;
    auto it = Timers().find(uIDEvent);
    if (it == Timers().end())
        return FALSE;
    it->second->shot->stop();
    it->second->shot->deleteLater();
    Timers().erase(it);
    return TRUE;
}
