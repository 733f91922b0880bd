// The kernel32 objects a program waits on: events, waitable timers and
// threads, with CreateEventA, SetEvent, ResetEvent, CreateWaitableTimerExW
// (found through GetProcAddress), SetWaitableTimer, CreateThread,
// SetThreadPriority, GetThreadPriority, WaitForSingleObject, CloseHandle; and
// the critical sections.
//
// As the platform has them:
//   - a handle names its object until CloseHandle; an object lives on while
//     a wait on it is under way, so closing a handle another thread waits on
//     does not end that wait;
//   - an auto-reset event lets one wait through and is reset by it; a
//     manual-reset event stays set until ResetEvent and lets every wait
//     through; SetEvent on a set event changes nothing (no count);
//   - a waitable timer is set at its due time (a synchronization timer lets
//     one wait through and is reset by it, a manual-reset one stays set);
//     setting it again resets it. Its due time is met on the monotonic clock
//     to what the kernel allows: a thread waiting on a high-resolution timer
//     has its timer slack taken off;
//   - a thread's handle is set when the thread has returned, and stays set;
//   - a critical section can be entered again by the thread that holds it,
//     and is left as often as it was entered.
// The thread priority THREAD_PRIORITY_TIME_CRITICAL is real-time scheduling
// (SCHED_FIFO) where the system grants it; elsewhere the thread goes on at
// the ordinary priority, which a program cannot tell from a busy machine.
// The other levels are the ordinary scheduling.
#include "threads.h"

#include "clock.h"
#include "immortal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>
#include <ctime>

namespace {

// The real-time priority of a time-critical thread: above the multimedia
// timer thread's, whose callbacks only wake such a thread.
constexpr int kTimeCriticalPriority = 11;

struct Object {
    bool thread = false;
    bool timer = false;
    bool precise = false;    // a high-resolution timer
    std::int64_t dueNs = -1; // a timer's due time on the monotonic clock, -1 for none
    bool manual = false;     // an event that stays set until reset; a thread's handle
    bool set = false;
    pthread_t native{};
    int priority = THREAD_PRIORITY_NORMAL;
    std::mutex lock;
    std::condition_variable changed;
};

class Handles {
public:
    static Handles& The()
    {
        static tpx::core::Immortal<Handles> h; // threads may use it to the end of the process
        return *h;
    }

    HANDLE Add(std::shared_ptr<Object> object)
    {
        std::lock_guard<std::mutex> hold(lock_);
        do
            next_ += 4; // handles are multiples of four, as the platform's
        while (next_ == 0 || objects_.count(next_) != 0);
        objects_.emplace(next_, std::move(object));
        return reinterpret_cast<HANDLE>(next_);
    }

    std::shared_ptr<Object> Find(HANDLE h)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(h));
        return it != objects_.end() ? it->second : nullptr;
    }

    bool Close(HANDLE h)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return objects_.erase(reinterpret_cast<std::uintptr_t>(h)) != 0;
    }

private:
    std::mutex lock_;
    std::map<std::uintptr_t, std::shared_ptr<Object>> objects_;
    std::uintptr_t next_ = 0;
};

std::shared_ptr<Object> Event(HANDLE h)
{
    std::shared_ptr<Object> o = Handles::The().Find(h);
    return o != nullptr && !o->thread && !o->timer ? o : nullptr;
}

// The wall clock, for due times given as dates.
std::int64_t RealtimeNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Signal(Object& o)
{
    std::lock_guard<std::mutex> hold(o.lock);
    o.set = true;
    if (o.manual)
        o.changed.notify_all();
    else
        o.changed.notify_one();
}

} // namespace

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    if (lpName != nullptr)
        return nullptr; // named events, shared between processes, are not offered
    auto o = std::make_shared<Object>();
    o->manual = bManualReset != FALSE;
    o->set = bInitialState != FALSE;
    return Handles::The().Add(std::move(o));
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    std::shared_ptr<Object> o = Event(hEvent);
    if (o == nullptr)
        return FALSE;
    Signal(*o);
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    std::shared_ptr<Object> o = Event(hEvent);
    if (o == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(o->lock);
    o->set = false;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    std::shared_ptr<Object> o = Handles::The().Find(hHandle);
    if (o == nullptr)
        return WAIT_FAILED;
    if (o->precise) {
        static thread_local bool slackOff = false;
        if (!slackOff)
            slackOff = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    }
    const std::int64_t until =
        dwMilliseconds == INFINITE ? -1 : tpx::core::MonotonicNs() + std::int64_t{dwMilliseconds} * 1'000'000;
    std::unique_lock<std::mutex> hold(o->lock);
    for (;;) {
        if (!o->set && o->dueNs >= 0 && tpx::core::MonotonicNs() >= o->dueNs) {
            o->set = true; // the timer's due time has come
            o->dueNs = -1;
        }
        if (o->set)
            break;
        std::int64_t next = o->dueNs >= 0 && (until < 0 || o->dueNs < until) ? o->dueNs : until;
        if (until >= 0 && tpx::core::MonotonicNs() >= until)
            return WAIT_TIMEOUT;
        if (next < 0)
            o->changed.wait(hold);
        else
            o->changed.wait_until(hold, tpx::core::MonotonicAt(next));
    }
    if (!o->manual)
        o->set = false;
    return WAIT_OBJECT_0;
}

HANDLE WINAPI TpxCreateWaitableTimerExW(LPSECURITY_ATTRIBUTES, const void* lpTimerName, DWORD dwFlags, DWORD)
{
    constexpr DWORD kManualReset = 0x1; // CREATE_WAITABLE_TIMER_MANUAL_RESET
    if (lpTimerName != nullptr || (dwFlags & ~(kManualReset | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)) != 0)
        return nullptr; // named timers, shared between processes, are not offered
    auto o = std::make_shared<Object>();
    o->timer = true;
    o->manual = (dwFlags & kManualReset) != 0;
    o->precise = (dwFlags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0;
    return Handles::The().Add(std::move(o));
}

BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                             PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL)
{
    std::shared_ptr<Object> o = Handles::The().Find(hTimer);
    if (o == nullptr || !o->timer || lpDueTime == nullptr)
        return FALSE;
    if (lPeriod != 0 || pfnCompletionRoutine != nullptr)
        return FALSE; // no periodic timers, no completion routines
    // In units of 100 ns: negative, from now; else an absolute time, counted
    // from 1601 in UTC.
    constexpr std::int64_t kFrom1601 = 116444736000000000;
    std::int64_t fromNowNs =
        lpDueTime->QuadPart < 0 ? -lpDueTime->QuadPart * 100 : (lpDueTime->QuadPart - kFrom1601) * 100 - RealtimeNs();
    std::lock_guard<std::mutex> hold(o->lock);
    o->set = false;
    o->dueNs = tpx::core::MonotonicNs() + (fromNowNs > 0 ? fromNowNs : 0);
    o->changed.notify_all();
    return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    constexpr DWORD kStackIsReservation = 0x00010000; // STACK_SIZE_PARAM_IS_A_RESERVATION
    if (lpStartAddress == nullptr || (dwCreationFlags & ~kStackIsReservation) != 0)
        return nullptr; // no suspended start
    auto o = std::make_shared<Object>();
    o->thread = true;
    o->manual = true;
    std::unique_lock<std::mutex> hold(o->lock); // until its native handle is noted
    try {
        std::thread t([o, lpStartAddress, lpParameter] {
            lpStartAddress(lpParameter);
            Signal(*o);
        });
        o->native = t.native_handle();
        t.detach();
    } catch (const std::exception&) {
        return nullptr;
    }
    hold.unlock();
    static std::uint32_t ids = 0;
    static std::mutex idLock;
    if (lpThreadId != nullptr) {
        std::lock_guard<std::mutex> holdId(idLock);
        *lpThreadId = ++ids;
    }
    return Handles::The().Add(std::move(o));
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    std::shared_ptr<Object> o = Handles::The().Find(hThread);
    if (o == nullptr || !o->thread)
        return FALSE;
    if (nPriority != THREAD_PRIORITY_IDLE && nPriority != THREAD_PRIORITY_TIME_CRITICAL &&
        (nPriority < THREAD_PRIORITY_LOWEST || nPriority > THREAD_PRIORITY_HIGHEST))
        return FALSE;
    std::lock_guard<std::mutex> hold(o->lock);
    o->priority = nPriority;
    if (o->set)
        return TRUE; // it has returned: nothing left to schedule
    sched_param param{};
    if (nPriority == THREAD_PRIORITY_TIME_CRITICAL) {
        param.sched_priority = kTimeCriticalPriority;
        if (pthread_setschedparam(o->native, SCHED_FIFO, &param) == 0)
            return TRUE;
        param.sched_priority = 0; // not granted: the ordinary scheduling
    }
    pthread_setschedparam(o->native, SCHED_OTHER, &param);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    constexpr int kErrorReturn = 0x7FFFFFFF; // THREAD_PRIORITY_ERROR_RETURN
    std::shared_ptr<Object> o = Handles::The().Find(hThread);
    if (o == nullptr || !o->thread)
        return kErrorReturn;
    std::lock_guard<std::mutex> hold(o->lock);
    return o->priority;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    return Handles::The().Close(hObject) ? TRUE : FALSE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->LockSemaphore = new std::recursive_mutex;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->lock();
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore);
    *lpCriticalSection = CRITICAL_SECTION{};
}
