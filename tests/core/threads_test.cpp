// Events, threads, waits and critical sections of the layer, and the
// run-time lookup of SetProcessInformation, as the platform documents them.
// Nothing here asserts how soon a wait ends: only that it ends, and how.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32.h"

namespace {

using namespace std::chrono_literals;

// The store comes before the return, so whoever has waited for the thread's end reads 7. The
// parameter must point to a std::atomic<int> that outlives the thread.
DWORD WINAPI Returns7(LPVOID param)
{
    *static_cast<std::atomic<int>*>(param) = 7;
    return 7;
}

// State the counting threads share. The count is a plain long, so only the lock keeps two threads
// from losing an increment. The struct does not manage its lock: the test initializes it before
// the first thread starts and deletes it after the waits.
struct Shared {
    CRITICAL_SECTION lock;
    long count = 0;
};

DWORD WINAPI CountUp(LPVOID param)
{
    Shared* s = static_cast<Shared*>(param);
    for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&s->lock);
        EnterCriticalSection(&s->lock); // again, by the thread that holds it
        ++s->count;
        // One leave for each enter: the section becomes free to other threads only at the second,
        // and with one missing they would block for good.
        LeaveCriticalSection(&s->lock);
        LeaveCriticalSection(&s->lock);
    }
    return 0;
}

} // namespace

// One auto-reset event passes through all the stages, so each stage has to leave it unset for the
// next. A wait of 0 ms only polls the state, but it still resets an auto-reset event that it finds
// set.
TEST(Kernel, AutoAndManualResetEvents)
{
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(autoEvent, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_NE(autoEvent, manual);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "created unset";
    EXPECT_EQ(WaitForSingleObject(autoEvent, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    // Set twice before a wait: one wait goes through, the set does not count.
    EXPECT_TRUE(SetEvent(autoEvent));
    EXPECT_TRUE(SetEvent(autoEvent));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset by the wait";
    // A manual-reset event lets every wait through until it is reset.
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "created set";
    // This returns only because the wait before it left the event set; had that one reset it, the
    // test would hang here.
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Set from another thread while a wait is under way: the wait ends.
    std::thread setter([autoEvent] {
        // The pause gives the main thread time to enter its wait. Should the set come first all
        // the same, the event stays set and the wait still ends, so the result does not hang on
        // the timing.
        std::this_thread::sleep_for(30ms);
        SetEvent(autoEvent);
    });
    EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    // The setter uses the handle, so it has to be finished before the handle is closed. A
    // std::thread destroyed without a join would also end the program.
    setter.join();

    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manual));
    // The test creates no object between the close and these calls, so it does not itself cause
    // the old handle value to be given out again.
    EXPECT_FALSE(CloseHandle(manual)) << "closed twice";
    EXPECT_FALSE(SetEvent(manual)) << "a closed handle";
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Global\\tempix"), nullptr) << "named events are not offered";
}

TEST(Kernel, ThreadsRunAndTheirHandleIsSetWhenTheyReturn)
{
    std::atomic<int> result{0};
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Returns7, &result, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // A bounded wait turns a thread that hangs into a failed test instead of a stalled run.
    EXPECT_EQ(WaitForSingleObject(t, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the thread did not return in 10 s";
    EXPECT_EQ(result.load(), 7);
    EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "it stays set";
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL)) << "of a thread that has returned";
    EXPECT_TRUE(CloseHandle(t));

    // Priorities: the levels the platform names, and no other.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // This thread blocks on the unset event, so it stays alive while its priority is read and
    // changed. The parameter is the event handle itself, not a pointer to it.
    HANDLE waiter = CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, ev, 0,
        nullptr);
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(GetThreadPriority(waiter), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(waiter, THREAD_PRIORITY_TIME_CRITICAL)) << "granted or not, the call succeeds";
    EXPECT_EQ(GetThreadPriority(waiter), THREAD_PRIORITY_TIME_CRITICAL);
    // Neighbours of the valid levels, which are -15, -2 to 2, and 15: 3 and -3 lie just outside
    // the middle range, the others one step to either side of 15 and -15.
    for (int bad : {3, 14, 16, -3, -14, -16})
        EXPECT_FALSE(SetThreadPriority(waiter, bad)) << bad;
    // A refused level leaves the last accepted one in place.
    EXPECT_EQ(GetThreadPriority(waiter), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(SetThreadPriority(waiter, THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(SetThreadPriority(ev, THREAD_PRIORITY_NORMAL)) << "an event is no thread";
    // The waiter returns only after this set, and the event may be closed only once nobody waits
    // on it.
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(waiter, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(waiter);
    CloseHandle(ev);

    constexpr DWORD kCreateSuspended = 0x4;
    EXPECT_EQ(CreateThread(nullptr, 0, Returns7, &result, kCreateSuspended, nullptr), nullptr) << "no suspended start";
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Kernel, CriticalSectionsExcludeAndNest)
{
    Shared s;
    InitializeCriticalSection(&s.lock);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, CountUp, &s, 0, nullptr));
    // The order of the waits does not matter: a thread that ended earlier keeps its handle set
    // until it is closed.
    for (HANDLE t : threads) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(WaitForSingleObject(t, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(t);
    }
    // Four threads add 20000 each, which makes 80000; an increment lost between two threads would
    // leave less. It is read without the lock because the threads have been waited for.
    EXPECT_EQ(s.count, 4 * 20000);
    DeleteCriticalSection(&s.lock);
}

TEST(Kernel, OneShotSetsItsEventOnceAtItsMillisecond)
{
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    // Taken before the timer is started, so the measured span cannot come out shorter than the
    // real delay.
    const DWORD set = timeGetTime();
    // With TIME_CALLBACK_EVENT_SET the callback argument carries an event handle, hence the cast.
    UINT id = timeSetEvent(30, 1, reinterpret_cast<LPTIMECALLBACK>(ev), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(ev, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "not set in 10 s";
    // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
    // 0x10 it gives 32.
    EXPECT_GE(static_cast<DWORD>(timeGetTime() - set), 30u) << "set before its millisecond";
    // The wait above reset the event, so a second set within these 60 ms would show in the next
    // poll.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "set twice";
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_INVALPARAM)) << "a one-shot that has fired";

    // Killed before it is due: never set.
    id = timeSetEvent(40, 1, reinterpret_cast<LPTIMECALLBACK>(ev), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    // 100 ms reaches well past the 40 ms at which the killed timer was due.
    EXPECT_EQ(WaitForSingleObject(ev, 100), static_cast<DWORD>(WAIT_TIMEOUT));

    // A periodic one sets it every period.
    id = timeSetEvent(10, 1, reinterpret_cast<LPTIMECALLBACK>(ev), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    // The event resets itself at each wait, so three waits need three separate sets.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(ev, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << i;
    // Killed before the event is closed, or the timer would go on setting a closed handle.
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    CloseHandle(ev);
}

TEST(Kernel, SetProcessInformationIsFoundAndTakesTheThrottlingState)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetModuleHandleA("KERNEL32"), kernel);
    EXPECT_EQ(GetModuleHandleA("no-such.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    FARPROC proc = GetProcAddress(kernel, "SetProcessInformation");
    ASSERT_NE(proc, nullptr);
    typedef BOOL(WINAPI * SetInfoProc)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    // The step through void (*)(void), the generic function pointer type, keeps compilers from
    // warning about a cast between unlike function types.
    SetInfoProc set = reinterpret_cast<SetInfoProc>(reinterpret_cast<void (*)(void)>(proc));
    // The second field picks the setting to control and the third its state, so the same flag in
    // both turns it on.
    PROCESS_POWER_THROTTLING_STATE state{PROCESS_POWER_THROTTLING_CURRENT_VERSION,
                                         PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION,
                                         PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION};
    EXPECT_TRUE(set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state));
    EXPECT_FALSE(set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state - 1)) << "a short state";
    EXPECT_FALSE(set(GetCurrentProcess(), ProcessMemoryPriority, &state, sizeof state)) << "another class";
    // Changed last, because the calls above share this state and each refusal should have a single
    // cause.
    state.Version = 2;
    EXPECT_FALSE(set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state)) << "another version";
}

TEST(Kernel, WaitableTimersFromTheirLookup)
{
    typedef HANDLE(WINAPI * CreateTimerProc)(LPSECURITY_ATTRIBUTES, const void*, DWORD, DWORD);
    FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateWaitableTimerExW");
    ASSERT_NE(proc, nullptr);
    CreateTimerProc create = reinterpret_cast<CreateTimerProc>(reinterpret_cast<void (*)(void)>(proc));
    HANDLE timer = create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    HANDLE manual = create(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, TIMER_ALL_ACCESS);
    ASSERT_NE(timer, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "created unset";

    // 3 ms from now, in units of 100 ns: not set before, set once.
    LARGE_INTEGER due;
    due.QuadPart = -30000;
    LARGE_INTEGER t0, t1, freq;
    QueryPerformanceFrequency(&freq);
    // Read before the timer is set, so the span includes the whole delay.
    QueryPerformanceCounter(&t0);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "not set in 10 s";
    QueryPerformanceCounter(&t1);
    // Multiplying first keeps the precision: at 10000000 ticks a second, 31000 ticks give 31000
    // units, while dividing first would give 0.
    EXPECT_GE((t1.QuadPart - t0.QuadPart) * 10000000 / freq.QuadPart, 30000) << "set before its due time";
    EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a synchronization timer is reset";

    // Set again before it is due: the new due time counts, the old one is gone.
    due.QuadPart = -10000000; // 1 s
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    due.QuadPart = -10000;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(timer, 30), static_cast<DWORD>(WAIT_TIMEOUT));

    // A manual-reset timer stays set; an absolute due time (UTC since 1601)
    // in the past sets it at once.
    due.QuadPart = 116444736000000000 + 10000000; // 1970-01-01 00:00:01
    ASSERT_TRUE(SetWaitableTimer(manual, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(manual, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Polling again shows that the first wait did not reset the timer.
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));

    EXPECT_FALSE(SetWaitableTimer(timer, &due, 10, nullptr, nullptr, FALSE)) << "no periodic timers";
    EXPECT_FALSE(SetEvent(timer)) << "a timer is no event";
    EXPECT_FALSE(SetWaitableTimer(nullptr, &due, 0, nullptr, nullptr, FALSE));
    CloseHandle(timer);
    CloseHandle(manual);
}
