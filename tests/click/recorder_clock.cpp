// The multimedia timers and the performance counter on the recorder's
// virtual clock, for the scheduler tests: a one-shot is noted with its due
// time and runs when the test's clock passes it (Recorder::RunShotsUntil);
// each read of the performance counter moves the clock on by 1 us, so a
// callback that waits on it comes to an end.
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "delay.h"

namespace {
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kReadNs = 1000;
UINT g_nextShot = 1;
unsigned ClickWakes()
{
    EnterCriticalSection(&g_ClickLock);
    unsigned n = g_ClickWakes;
    LeaveCriticalSection(&g_ClickLock);
    return n;
}

// A one-shot that sets an event: the program's click thread wakes on it, and
// the clock stands still until it has handled the wake, so that what it does
// is timed as if it took no time but its reads of the performance counter.
void WakeAndWait(HANDLE event)
{
    const unsigned before = ClickWakes();
    ASSERT_TRUE(SetEvent(event)) << "the harness missed: the one-shot's event is not an event";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ClickWakes() == before) {
        if (g_rec.inside == 1) {
            std::function<void()> run;
            {
                std::lock_guard<std::mutex> hold(g_rec.lock);
                std::swap(run, g_rec.insideClick);
            }
            if (run)
                run();
            g_rec.inside = 2;
        }
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the harness missed: the click thread did not handle its wake within 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

} // namespace

void Recorder::RunShotsUntil(DWORD t)
{
    for (;;) {
        Shot* next = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (Shot& s : shots)
                if (s.live && static_cast<DWORD>(t - s.due) < 0x80000000u &&
                    (next == nullptr || static_cast<DWORD>(next->due - s.due) < 0x80000000u))
                    next = &s;
            if (next == nullptr) {
                now = t;
                subNs = 0;
                return;
            }
            next->live = false;
            now = next->due;
            subNs = 0;
        }
        Shot fired = *next;
        if ((fired.flags & TIME_CALLBACK_EVENT_SET) != 0)
            WakeAndWait(reinterpret_cast<HANDLE>(fired.proc));
        else
            fired.proc(fired.id, 0, fired.user, 0, 0);
    }
}

size_t Recorder::LiveShots() const
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<size_t>(std::count_if(shots.begin(), shots.end(), [](const Shot& s) { return s.live; }));
}

DWORD WINAPI timeGetTime(void)
{
    return g_rec.now;
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    g_rec.Log("period", uPeriod);
    ++g_rec.periods;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    g_rec.Log("endperiod", uPeriod);
    --g_rec.periods;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent)
{
    if (uDelay == 0 || lpTimeProc == nullptr || (fuEvent & TIME_PERIODIC) != 0)
        return 0;
    g_rec.Log("shot", uDelay);
    std::lock_guard<std::mutex> hold(g_rec.lock);
    if (g_rec.turnAtSet > 0 && --g_rec.turnAtSet == 0) {
        // The call reads the clock just after its millisecond turned.
        ++g_rec.now;
        g_rec.subNs = 0;
    }
    UINT id = g_nextShot++;
    g_rec.shots.push_back({id, g_rec.now + uDelay, lpTimeProc, dwUser, fuEvent, true});
    return id;
}

MMRESULT WINAPI timeKillEvent(UINT uTimerID)
{
    g_rec.Log("kill", uTimerID);
    std::lock_guard<std::mutex> hold(g_rec.lock);
    for (Shot& s : g_rec.shots)
        if (s.id == uTimerID && s.live) {
            s.live = false;
            return TIMERR_NOERROR;
        }
    ++g_rec.badKills;
    return MMSYSERR_INVALPARAM;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    std::lock_guard<std::mutex> hold(g_rec.lock);
    count->QuadPart = static_cast<std::int64_t>(g_rec.now) * kNsPerMs + g_rec.subNs;
    g_rec.subNs += kReadNs;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = 1000000000;
    return TRUE;
}
