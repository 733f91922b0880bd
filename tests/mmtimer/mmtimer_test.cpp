// The multimedia timers and the precise clocks of the layer, on its own timer
// thread. Nothing here asserts how late a callback may come: only that it
// comes, once, never before its millisecond, on the timer thread, and not
// after it was killed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "win32.h"

namespace {

using namespace std::chrono_literals;

std::int64_t CounterNs()
{
    LARGE_INTEGER c;
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    return c.QuadPart;
}

// Waits until `done` holds, for at most 5 s (a busy machine).
template <typename F> bool WaitFor(F done)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Seen {
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> ns{0};
    std::atomic<UINT> id{0};
    std::atomic<UINT> msg{99};
    std::atomic<DWORD_PTR> dw1{99}, dw2{99};
    std::thread::id thread;
    std::atomic<bool> threadSet{false};
};

void CALLBACK Note(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    Seen* s = reinterpret_cast<Seen*>(user);
    s->ns = CounterNs();
    s->id = id;
    s->msg = msg;
    s->dw1 = dw1;
    s->dw2 = dw2;
    if (!s->threadSet.exchange(true))
        s->thread = std::this_thread::get_id();
    ++s->calls;
}

} // namespace

TEST(MmTimer, OneShotComesOnceAtItsMillisecondOnTheTimerThread)
{
    for (UINT delay : {1u, 2u, 17u, 100u}) {
        Seen seen;
        const std::int64_t before = CounterNs();
        const DWORD t0 = timeGetTime();
        const UINT id = timeSetEvent(delay, 1, Note, reinterpret_cast<DWORD_PTR>(&seen),
                                     TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
        ASSERT_NE(id, 0u) << delay;
        ASSERT_TRUE(WaitFor([&] { return seen.calls.load() > 0; })) << "no callback for " << delay << " ms";
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(seen.calls.load(), 1) << "a one-shot comes once";
        EXPECT_EQ(seen.id.load(), id);
        EXPECT_EQ(seen.msg.load(), 0u);
        EXPECT_EQ(seen.dw1.load(), 0u);
        EXPECT_EQ(seen.dw2.load(), 0u);
        EXPECT_NE(seen.thread, std::this_thread::get_id()) << "on the timer thread";
        // Not before the start of the millisecond t0 + delay of the clock
        // that timeGetTime reads (the counter's, in whole ms).
        const std::int64_t msBefore = before / 1000000;
        const std::int64_t t0Full = msBefore + static_cast<DWORD>(t0 - static_cast<DWORD>(msBefore));
        EXPECT_GE(seen.ns.load(), (t0Full + delay) * 1000000) << delay << " ms: too early";
        EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_INVALPARAM)) << "a fired one-shot is gone";
    }
}

TEST(MmTimer, IdentifiersAndArguments)
{
    Seen seen;
    const DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&seen);
    std::vector<UINT> ids;
    for (int i = 0; i < 8; ++i) {
        const UINT id = timeSetEvent(100000, 1, Note, user, TIME_ONESHOT);
        ASSERT_NE(id, 0u);
        for (UINT other : ids)
            EXPECT_NE(id, other) << "identifiers in use are distinct";
        ids.push_back(id);
    }
    for (UINT id : ids) {
        EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
        EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_INVALPARAM)) << "killed twice";
    }
    EXPECT_EQ(timeKillEvent(0), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
    EXPECT_EQ(timeKillEvent(0xFFFFFFF0u), static_cast<MMRESULT>(MMSYSERR_INVALPARAM)) << "never given";

    struct Bad {
        const char* what;
        UINT delay;
        LPTIMECALLBACK proc;
        UINT flags;
    } bad[] = {
        {"no delay", 0, Note, TIME_ONESHOT},
        {"over the longest delay", 1000001, Note, TIME_ONESHOT},
        {"no callback", 10, nullptr, TIME_ONESHOT},
        {"an event to pulse", 10, Note, TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(timeSetEvent(b.delay, 1, b.proc, user, b.flags), 0u) << b.what;

    EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(timeEndPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seen.calls.load(), 0) << "no callback of a killed timer";
}

TEST(MmTimer, KilledBeforeItIsDueNeverComes)
{
    Seen seen;
    const UINT id = timeSetEvent(30, 1, Note, reinterpret_cast<DWORD_PTR>(&seen), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(seen.calls.load(), 0);
}

// The timer thread waits for the earliest timer: one set meanwhile for an
// earlier time, or after that one was killed for a later time, is not held
// up by the wait for another. Each comes seconds before the timer it was
// set beside, which a busy machine cannot explain.
TEST(MmTimer, ATimerSetWhileAnotherIsWaitedForComesAtItsOwnTime)
{
    Seen late, early;
    const std::int64_t start = CounterNs();
    const UINT far = timeSetEvent(6000, 1, Note, reinterpret_cast<DWORD_PTR>(&late), TIME_ONESHOT);
    ASSERT_NE(far, 0u);
    std::this_thread::sleep_for(5ms); // the thread is waiting for it now
    ASSERT_NE(timeSetEvent(20, 1, Note, reinterpret_cast<DWORD_PTR>(&early), TIME_ONESHOT), 0u);
    ASSERT_TRUE(WaitFor([&] { return early.calls.load() > 0; })) << "the earlier timer waited for the later one";
    EXPECT_LT(early.ns.load() - start, 3'000'000'000) << "the earlier timer waited for the later one";
    EXPECT_EQ(late.calls.load(), 0);
    EXPECT_EQ(timeKillEvent(far), static_cast<MMRESULT>(TIMERR_NOERROR));

    // The thread was waiting for a timer that is gone: the next one comes
    // at its own time, neither at the killed one's nor never.
    Seen killed, next;
    const UINT soon = timeSetEvent(3000, 1, Note, reinterpret_cast<DWORD_PTR>(&killed), TIME_ONESHOT);
    ASSERT_NE(soon, 0u);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(timeKillEvent(soon), static_cast<MMRESULT>(TIMERR_NOERROR));
    const std::int64_t again = CounterNs();
    ASSERT_NE(timeSetEvent(30, 1, Note, reinterpret_cast<DWORD_PTR>(&next), TIME_ONESHOT), 0u);
    ASSERT_TRUE(WaitFor([&] { return next.calls.load() > 0; })) << "no callback after a killed timer";
    EXPECT_LT(next.ns.load() - again, 2'000'000'000) << "the timer waited for the killed one's time";
    EXPECT_EQ(killed.calls.load(), 0);
}
namespace {

struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> timedOut{false};
    bool waitForRelease = false;
};

void CALLBACK SlowCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Slow* s = reinterpret_cast<Slow*>(user);
    s->entered = true;
    if (s->waitForRelease) {
        if (!WaitFor([&] { return s->released.load(); }))
            s->timedOut = true;
    } else {
        std::this_thread::sleep_for(100ms);
    }
    s->returned = true;
}

} // namespace

TEST(MmTimer, KillWhileTheCallbackRuns)
{
    for (UINT kind : {TIME_ONESHOT, TIME_PERIODIC}) {
        // Synchronous: the kill returns once the callback has returned.
        Slow sync;
        UINT id = timeSetEvent(1, 1, SlowCallback, reinterpret_cast<DWORD_PTR>(&sync), kind | TIME_KILL_SYNCHRONOUS);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(WaitFor([&] { return sync.entered.load(); }));
        EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR)) << "it counts as set while it runs";
        EXPECT_TRUE(sync.returned.load()) << "TIME_KILL_SYNCHRONOUS waits for the callback";

        // Without the flag the kill does not wait: the callback waits for
        // the test, which releases it only after the kill has returned.
        Slow async;
        async.waitForRelease = true;
        id = timeSetEvent(1, 1, SlowCallback, reinterpret_cast<DWORD_PTR>(&async), kind);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(WaitFor([&] { return async.entered.load(); }));
        EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
        async.released = true;
        ASSERT_TRUE(WaitFor([&] { return async.returned.load(); }));
        EXPECT_FALSE(async.timedOut.load()) << "the kill waited for the callback";
    }
}

namespace {

struct Periodic {
    std::atomic<int> calls{0};
    std::atomic<UINT> id{0};
    std::atomic<int> killResult{-1};
    int killAt = 0; // kills itself on this call, 0 never
};

void CALLBACK Tick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Periodic* p = reinterpret_cast<Periodic*>(user);
    const int n = ++p->calls;
    if (n == p->killAt)
        p->killResult = static_cast<int>(timeKillEvent(id));
}

struct Chain {
    std::atomic<int> links{0};
    std::atomic<bool> failed{false};
};

void CALLBACK Link(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Chain* c = reinterpret_cast<Chain*>(user);
    if (++c->links < 5 && timeSetEvent(2, 1, Link, user, TIME_ONESHOT) == 0)
        c->failed = true;
}

} // namespace

TEST(MmTimer, PeriodicTimersAndCallbacksThatSetAndKillTimers)
{
    // A periodic timer comes again and again, and not after its kill.
    Periodic p;
    UINT id = timeSetEvent(2, 1, Tick, reinterpret_cast<DWORD_PTR>(&p), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return p.calls.load() >= 5; }));
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    const int calls = p.calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(p.calls.load(), calls) << "a killed periodic timer stays silent";

    // One that kills itself in its third callback: no wait on itself.
    Periodic self;
    self.killAt = 3;
    id = timeSetEvent(2, 1, Tick, reinterpret_cast<DWORD_PTR>(&self), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return self.killResult.load() != -1; }));
    EXPECT_EQ(self.killResult.load(), TIMERR_NOERROR);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(self.calls.load(), 3);

    // Each callback of a chain sets the next one-shot.
    Chain chain;
    ASSERT_NE(timeSetEvent(2, 1, Link, reinterpret_cast<DWORD_PTR>(&chain), TIME_ONESHOT), 0u);
    ASSERT_TRUE(WaitFor([&] { return chain.links.load() >= 5; }));
    EXPECT_FALSE(chain.failed.load());
}

namespace {
void CALLBACK Count(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    ++*reinterpret_cast<std::atomic<int>*>(user);
}
} // namespace

TEST(MmTimer, ManyThreadsSetAndKillAtOnce)
{
    // Four threads set one-shots of 1 to 3 ms and kill every other one at
    // once. After a synchronous kill a timer's fate is settled: one that
    // was gone had come once, one that was set came at most once (while it
    // ran).
    constexpr int kEach = 150;
    std::vector<std::atomic<int>> calls(4 * kEach);
    std::vector<MMRESULT> killed(4 * kEach, 1234);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int n = t * kEach + i;
                const UINT id = timeSetEvent(1 + i % 3, 1, Count, reinterpret_cast<DWORD_PTR>(&calls[n]),
                                             TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
                if (id == 0) {
                    killed[n] = 0xFFFF; // the table of timers was full: nothing to check
                    continue;
                }
                if (i % 2 == 0)
                    killed[n] = timeKillEvent(id);
                if (i % 7 == 0)
                    std::this_thread::sleep_for(1ms);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::this_thread::sleep_for(50ms);
    for (int n = 0; n < 4 * kEach; ++n) {
        if (killed[n] == 0xFFFF)
            continue;
        if (killed[n] == MMSYSERR_INVALPARAM)
            EXPECT_EQ(calls[n].load(), 1) << n;
        else if (killed[n] == TIMERR_NOERROR)
            EXPECT_LE(calls[n].load(), 1) << n;
        else
            ASSERT_TRUE(WaitFor([&] { return calls[n].load() == 1; })) << "timer " << n << " never came";
    }
}

TEST(MmTimer, OneClockForAll)
{
    // timeGetTime, GetTickCount and the counter read the same clock.
    LARGE_INTEGER f;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    std::int64_t last = CounterNs();
    for (int i = 0; i < 1000; ++i) {
        const DWORD a = timeGetTime();
        const DWORD g = GetTickCount();
        const std::int64_t q = CounterNs();
        const DWORD b = timeGetTime();
        const DWORD qms = static_cast<DWORD>(q / 1000000);
        EXPECT_LE(static_cast<DWORD>(g - a), static_cast<DWORD>(b - a));
        EXPECT_LE(static_cast<DWORD>(qms - a), static_cast<DWORD>(b - a));
        EXPECT_GE(q, last) << "the counter never goes back";
        last = q;
    }
}
