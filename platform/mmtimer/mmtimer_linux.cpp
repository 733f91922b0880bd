// The multimedia timers and the precise clocks: timeGetTime,
// timeBeginPeriod/timeEndPeriod, timeSetEvent/timeKillEvent,
// QueryPerformanceCounter/QueryPerformanceFrequency.
//
// All of them count on the monotonic clock, the one GetTickCount and the
// window timers' callback times read, so that a millisecond of one is a
// millisecond of the others.
//
// Every timer's callback comes on one timer thread of the layer's own,
// started with the first timer and kept to the end of the process, as the
// platform has one thread for all of them. A timer is due at the start of a
// millisecond: the one at which timeGetTime() reaches its reading at the call
// plus uDelay (and, for a periodic timer, every uDelay milliseconds after
// that). The thread waits for it with an absolute sleep on the monotonic
// clock, with the kernel's timer slack taken off, so a callback starts as
// close to its millisecond as the machine allows; uResolution changes
// nothing, and neither does timeBeginPeriod: every timer is as precise as
// that. Until shortly before the due time the thread waits on a kernel
// timer (a timerfd) that the thread setting a timer moves to an earlier
// time where that is needed, so that setting a timer does not wake the
// timer thread: a one-shot costs it two wake-ups, the one shortly before
// and the one at its millisecond.
//
// What timeKillEvent does, as the platform documents it:
//   - a timer that is set (a one-shot that has not fired yet, a periodic
//     timer) is gone, and its callback does not come again;
//   - while the timer's callback runs, the timer counts as set; a kill from
//     another thread waits for the callback to return when the timer was
//     set with TIME_KILL_SYNCHRONOUS, and returns at once without it;
//     a kill from inside the callback never waits;
//   - any other identifier (never given, killed, a one-shot that has fired)
//     gives MMSYSERR_INVALPARAM.
// Callbacks run with no lock of the layer held: they may set and kill
// timers themselves.
//
// With TIME_CALLBACK_EVENT_SET the timer's "callback" is the event whose
// handle is given in place of the function: the timer thread sets it at the
// due time (SetEvent) and calls nothing of the program's.
#include "win32.h"

#include "clock.h"
#include "immortal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr UINT kMinDelayMs = 1;
constexpr UINT kMaxDelayMs = 1'000'000;
constexpr std::size_t kMaxTimers = 16;
// Within this of its due time the thread stops waiting for changes and
// sleeps to the due time itself.
constexpr std::int64_t kFinalNs = 2 * kNsPerMs;
// The timer thread's real-time priority, where the system grants one.
constexpr int kPriority = 10;

// To `ns` of the layer's clock, which is CLOCK_MONOTONIC.
void SleepUntilNs(std::int64_t ns)
{
    timespec at;
    at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

struct Timer {
    UINT id = 0;
    std::int64_t dueNs = 0;
    std::int64_t periodNs = 0; // 0 for a one-shot
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
};

class Timers {
public:
    static Timers& The()
    {
        static tpx::core::Immortal<Timers> t; // lives with its thread to the end of the process
        return *t;
    }

    UINT Set(UINT delayMs, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags)
    {
        const std::int64_t now = tpx::core::MonotonicNs();
        std::lock_guard<std::mutex> hold(lock_);
        if (timers_.size() >= kMaxTimers || !StartThread())
            return 0;
        Timer t;
        t.id = NextId();
        t.dueNs = (now / kNsPerMs + delayMs) * kNsPerMs;
        t.periodNs = (flags & TIME_PERIODIC) != 0 ? std::int64_t{delayMs} * kNsPerMs : 0;
        t.proc = proc;
        t.user = user;
        t.flags = flags;
        timers_.push_back(t);
        if (wakeFd_ < 0)
            changed_.notify_one();
        else if (t.dueNs - kFinalNs < armedNs_)
            ArmLocked(t.dueNs - kFinalNs); // a wake in the past comes at once
        return t.id;
    }

    MMRESULT Kill(UINT id)
    {
        std::unique_lock<std::mutex> hold(lock_);
        bool found = false;
        auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
        if (it != timers_.end()) {
            timers_.erase(it);
            found = true;
        }
        if (id != 0 && running_ == id) {
            found = true;
            if ((runningFlags_ & TIME_KILL_SYNCHRONOUS) != 0 && std::this_thread::get_id() != threadId_)
                returned_.wait(hold, [&] { return running_ != id; });
        }
        return found ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
    }

private:
    friend class tpx::core::Immortal<Timers>;
    Timers() : wakeFd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) { timers_.reserve(kMaxTimers); }

    // Under the lock: the timer thread wakes at `ns` (or at once, when that
    // has passed), or at a time set earlier since.
    void ArmLocked(std::int64_t ns)
    {
        itimerspec at{};
        const std::int64_t wake = std::max<std::int64_t>(ns, 1);
        at.it_value.tv_sec = static_cast<time_t>(wake / 1'000'000'000);
        at.it_value.tv_nsec = static_cast<long>(wake % 1'000'000'000);
        if (timerfd_settime(wakeFd_, TFD_TIMER_ABSTIME, &at, nullptr) == 0)
            armedNs_ = ns;
    }

    // Until the kernel timer expires, with the lock given up meanwhile.
    void WaitForWake(std::unique_lock<std::mutex>& hold)
    {
        hold.unlock();
        std::uint64_t expired = 0;
        const ssize_t got = read(wakeFd_, &expired, sizeof expired); // an interrupted read only looks again
        static_cast<void>(got);
        hold.lock();
        armedNs_ = kNotArmed; // expired; a timer set meanwhile is looked at next
    }

    // A new identifier: never 0, and none in use.
    UINT NextId()
    {
        for (;;) {
            UINT id = nextId_++;
            if (id != 0 && id != running_ &&
                std::none_of(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }))
                return id;
        }
    }

    bool StartThread()
    {
        if (started_)
            return true;
        try {
            std::thread(&Timers::Run, this).detach();
        } catch (const std::exception&) {
            return false;
        }
        started_ = true;
        return true;
    }

    void Run()
    {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param param{};
        param.sched_priority = kPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // else it stays an ordinary thread

        std::unique_lock<std::mutex> hold(lock_);
        threadId_ = std::this_thread::get_id();
        for (;;) {
            if (timers_.empty()) {
                if (wakeFd_ < 0)
                    changed_.wait(hold);
                else
                    WaitForWake(hold); // until a timer is set
                continue;
            }
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.dueNs < b.dueNs; });
            const std::int64_t due = next->dueNs;
            const std::int64_t now = tpx::core::MonotonicNs();
            if (due - now > kFinalNs) {
                // Until shortly before, so that a timer set or killed
                // meanwhile is seen: an earlier one moves the wake.
                if (wakeFd_ < 0) {
                    changed_.wait_until(hold, tpx::core::MonotonicAt(due - kFinalNs));
                } else {
                    if (armedNs_ != due - kFinalNs)
                        ArmLocked(due - kFinalNs);
                    WaitForWake(hold);
                }
                continue;
            }
            if (due > now) {
                hold.unlock();
                SleepUntilNs(due);
                hold.lock();
                continue; // it may have been killed meanwhile, or an earlier one set
            }
            const Timer t = *next;
            if (t.periodNs == 0) {
                timers_.erase(next);
            } else {
                // The next period; periods missed by a stalled machine are
                // not made up for.
                next->dueNs = std::max(due + t.periodNs, (now / kNsPerMs + 1) * kNsPerMs);
            }
            running_ = t.id;
            runningFlags_ = t.flags;
            hold.unlock();
            if ((t.flags & TIME_CALLBACK_EVENT_SET) != 0)
                SetEvent(reinterpret_cast<HANDLE>(t.proc));
            else
                t.proc(t.id, 0, t.user, 0, 0);
            hold.lock();
            running_ = 0;
            runningFlags_ = 0;
            returned_.notify_all();
        }
    }

    static constexpr std::int64_t kNotArmed = INT64_MAX;

    std::mutex lock_;
    // The timer thread's wake before the earliest timer, and when it is
    // armed for; without a timerfd, a condition variable.
    int wakeFd_ = -1;
    std::int64_t armedNs_ = kNotArmed;
    std::condition_variable changed_;  // a timer was set
    std::condition_variable returned_; // a callback returned
    std::vector<Timer> timers_;
    UINT nextId_ = 1;
    UINT running_ = 0; // the timer whose callback runs now
    UINT runningFlags_ = 0;
    std::thread::id threadId_;
    bool started_ = false;
};

} // namespace

DWORD WINAPI timeGetTime(void)
{
    return static_cast<DWORD>(static_cast<std::uint64_t>(tpx::core::MonotonicNs()) /
                              kNsPerMs); // wraps at 2^32 like the platform's
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    return uPeriod >= kMinDelayMs && uPeriod <= kMaxDelayMs ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    return uPeriod >= kMinDelayMs && uPeriod <= kMaxDelayMs ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent)
{
    // Callback functions and events to set; no pulsed events.
    if (uDelay < kMinDelayMs || uDelay > kMaxDelayMs || lpTimeProc == nullptr ||
        (fuEvent & TIME_CALLBACK_EVENT_PULSE) != 0)
        return 0;
    return Timers::The().Set(uDelay, lpTimeProc, dwUser, fuEvent);
}

MMRESULT WINAPI timeKillEvent(UINT uTimerID)
{
    return Timers::The().Kill(uTimerID);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (lpPerformanceCount == nullptr)
        return FALSE;
    lpPerformanceCount->QuadPart = tpx::core::MonotonicNs();
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (lpFrequency == nullptr)
        return FALSE;
    lpFrequency->QuadPart = 1'000'000'000;
    return TRUE;
}
