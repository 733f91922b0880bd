// The MIDI service's front: the midiOut* entry points, their checks, the
// open handles and the thread that meets the servers, over the backend linked
// in (port.h).
//
// Handles are numbers kept in a registry, never pointers, so a closed or
// made-up handle is recognised and touches nothing.
//
// Every call that may wait on a server runs on a thread of its own (see
// ServerThread): a JACK server that was stopped answers nothing at all, and
// the program's window must not wait for it. A server that does not answer
// in time counts as absent. Sending never waits: a backend sends from
// memory it shares with its server. The first count of the devices runs in
// a process of its own, begun when the process starts (tpx::midi::CountAhead).
#include "port.h"
#include "service.h"

#include "clock.h"
#include "descriptors.h"
#include "immortal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tpx::core::kServerWait;
using tpx::midi::Port;

// What the callers share: the open handles. Never destroyed: handles still
// open at exit are left to the system, not closed while the libraries below
// are being torn down. `lock` is never held while a server is waited for.
struct Registry {
    std::mutex lock;
    std::map<UINT_PTR, std::unique_ptr<Port>> ports;
    UINT_PTR next = 1; // handle values are never used twice
};

Registry& Reg()
{
    static tpx::core::Immortal<Registry> reg;
    return *reg;
}

// The thread that calls the servers, one call after the other. A caller
// waits for its call at most kServerWait; after that the call goes on alone
// and the caller takes the server as absent. While a call has been under way
// for longer than that, the server is not answering and later calls are
// refused at once, without waiting. Calls given up before they began are
// dropped, except those that must happen whenever the server answers again
// (closing a device).
class ServerThread {
public:
    struct Job {
        std::function<void()> work;
        std::function<void()> late; // run after `work` when the caller has given up meanwhile
        bool always = false;
        bool givenUp = false;
        bool done = false;
    };

    // True if the job ended in time.
    bool Run(const std::shared_ptr<Job>& job)
    {
        const auto now = std::chrono::steady_clock::now();
        bool stuck = false;
        if (!Post(job, stuck))
            return false;
        return Await(job, stuck ? now : now + kServerWait);
    }

    // Queues the job without waiting for it; false if it was refused (the
    // server is not answering, and the job need not happen). `stuck` tells
    // whether the server is not answering.
    bool Post(const std::shared_ptr<Job>& job, bool& stuck)
    {
        std::lock_guard<std::mutex> held(lock_);
        stuck = busy_ && std::chrono::steady_clock::now() - since_ >= kServerWait;
        if (stuck && !job->always)
            return false;
        if (!started_) {
            try {
                std::thread(&ServerThread::Loop, this).detach();
            } catch (const std::exception&) {
                return false;
            }
            started_ = true;
        }
        queue_.push_back(job);
        changed_.notify_all();
        return true;
    }

    // Waits for a queued job until `until`; true if it ended in time.
    // Otherwise the caller gives it up.
    bool Await(const std::shared_ptr<Job>& job, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait_until(held, until, [&] { return job->done; });
        if (job->done)
            return true;
        job->givenUp = true;
        return false;
    }

    // Lives to the end of the process; its thread may still be waiting on a
    // server then, and is never joined.
    static ServerThread& Get()
    {
        static tpx::core::Immortal<ServerThread> t;
        return *t;
    }

private:
    void Loop()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> held(lock_);
                changed_.wait(held, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
                if (job->givenUp && !job->always)
                    continue;
                busy_ = true;
                since_ = std::chrono::steady_clock::now();
            }
            try {
                job->work();
            } catch (...) {
            }
            bool late = false;
            {
                std::lock_guard<std::mutex> held(lock_);
                busy_ = false;
                job->done = true;
                late = job->givenUp;
                changed_.notify_all();
            }
            if (late && job->late) {
                try {
                    job->late();
                } catch (...) {
                }
            }
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool started_ = false;
    bool busy_ = false;                           // a job is under way ...
    std::chrono::steady_clock::time_point since_; // ... since then
};

// Runs `work` on the server thread; false if the server did not answer in time.
bool OnServerThread(std::function<void()> work, std::function<void()> late = {}, bool always = false)
{
    auto job = std::make_shared<ServerThread::Job>();
    job->work = std::move(work);
    job->late = std::move(late);
    job->always = always;
    return ServerThread::Get().Run(job);
}

// The count begun by tpx::midi::CountAhead in a process of its own, until the
// first midiOutGetNumDevs takes its answer from `answer`.
struct Ahead {
    std::mutex lock;
    int answer = -1;
    std::chrono::steady_clock::time_point started;
};

Ahead& TheAhead()
{
    static tpx::core::Immortal<Ahead> ahead;
    return *ahead;
}

// How long a counting process lives at most: one that waits on a server
// that does not answer ends then.
constexpr unsigned kCounterSeconds = 5;

// Waits until the counter's answer can be read (`events` POLLIN), or until
// the counter has ended (0: the pipe's far end has closed), or its time is up.
void AwaitAnswer(int answer, std::chrono::steady_clock::time_point started, short events)
{
    if (answer < 0)
        return;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + kServerWait -
                                                                                std::chrono::steady_clock::now());
        pollfd p{answer, events, 0};
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) >= 0 || errno != EINTR)
            return;
    }
}

// The answer of the counting process, if it comes in time.
bool TakeAhead(UINT& count)
{
    Ahead& a = TheAhead();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.answer < 0)
        return false;
    AwaitAnswer(a.answer, a.started, POLLIN);
    const int fd = a.answer;
    a.answer = -1;
    count = 0;
    UINT n = 0;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n))
        count = n;
    close(fd); // a counter still waiting on its server is not waited for
    return true;
}

} // namespace

void tpx::midi::AwaitCountAhead(void)
{
    Ahead& a = TheAhead();
    // Until the counter has ended: its client has left its server then, and
    // the program's next client is not given a name of its own beside it.
    // The wait is on a descriptor of its own, without the lock: the dialog
    // takes the answer meanwhile, as soon as it is there, and does not wait
    // for the counter's client to close (which held the window up by a
    // third).
    int end = -1;
    std::chrono::steady_clock::time_point started;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        if (a.answer >= 0)
            end = fcntl(a.answer, F_DUPFD_CLOEXEC, 0);
        started = a.started;
    }
    if (end < 0)
        return;
    AwaitAnswer(end, started, 0);
    close(end);
}

void tpx::midi::CountAhead(void)
{
    if (!tpx::midi::CountMeetsServers())
        return;
    Ahead& a = TheAhead();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.answer >= 0)
        return;
    int fds[2];
    if (!tpx::core::OpenPipe(fds, tpx::core::Blocking::Yes))
        return;
    // The count runs in a process of its own: a JACK client maps and locks
    // the server's shared memory, a good hundred MiB, which would otherwise
    // count to this process and hold up the toolkit's own mapping of its
    // files while it starts. The process in between ends at once, so that
    // the counter is nobody's to wait for.
    const pid_t between = fork();
    if (between == 0) {
        if (fork() == 0) {
            close(fds[0]);
            // It says nothing, and holds no one's output open.
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2 && null >= 0; ++fd)
                dup2(null, fd);
            alarm(kCounterSeconds);
            std::shared_ptr<void> keep;
            UINT n = 0;
            try {
                n = tpx::midi::CountPorts(keep);
            } catch (...) {
            }
            const ssize_t written = write(fds[1], &n, sizeof n);
            (void)written;
            keep.reset(); // a client leaves its server before the process ends
            _exit(0);
        }
        _exit(0);
    }
    close(fds[1]);
    if (between < 0) {
        close(fds[0]);
        return;
    }
    while (waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
    a.answer = fds[0];
    a.started = std::chrono::steady_clock::now();
}

UINT WINAPI midiOutGetNumDevs(void)
{
    UINT ahead = 0;
    if (TakeAhead(ahead))
        return ahead;
    auto count = std::make_shared<UINT>(0);
    const bool answered = OnServerThread([count] {
        std::shared_ptr<void> keep;
        *count = tpx::midi::CountPorts(keep);
        // What the count held is let go once it has been answered.
        if (keep) {
            auto release = std::make_shared<ServerThread::Job>();
            release->work = [keep]() mutable { keep.reset(); };
            bool stuck = false;
            ServerThread::Get().Post(release, stuck);
        }
    });
    return answered ? *count : 0;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, ULONG_PTR, ULONG_PTR, DWORD fdwOpen)
{
    if (phmo == nullptr)
        return MMSYSERR_INVALPARAM;
    *phmo = nullptr;
    if (fdwOpen != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG; // no callbacks of any kind are offered
    Registry& reg = Reg();
    UINT_PTR value = 0;
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        value = reg.next++;
    }
    struct Opening {
        MMRESULT result = MMSYSERR_ERROR;
        std::unique_ptr<Port> port;
    };
    auto opening = std::make_shared<Opening>();
    const bool answered = OnServerThread(
        [opening, uDeviceID, value] {
            try {
                opening->result = tpx::midi::OpenPort(uDeviceID, static_cast<unsigned>(value), opening->port);
            } catch (const std::bad_alloc&) {
                opening->result = MMSYSERR_NOMEM;
            } catch (...) {
                opening->result = MMSYSERR_ERROR;
            }
            if (opening->result != MMSYSERR_NOERROR)
                opening->port.reset(); // here, where the server may be waited for
        },
        // Opened when the caller had given up: closed again.
        [opening] { opening->port.reset(); });
    if (!answered)
        return MIDIERR_NOTREADY;
    if (opening->result != MMSYSERR_NOERROR)
        return opening->result;
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.ports.emplace(value, std::move(opening->port));
    *phmo = reinterpret_cast<HMIDIOUT>(value);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    std::shared_ptr<Port> port;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.lock);
        auto it = reg.ports.find(reinterpret_cast<UINT_PTR>(hmo));
        if (it == reg.ports.end())
            return MMSYSERR_INVALHANDLE;
        port = std::move(it->second);
        reg.ports.erase(it);
    }
    // The handle is gone at once; the device is closed on the server thread,
    // when the server answers (even if the device itself is gone).
    OnServerThread(
        [port = std::move(port)]() mutable {
            port->Drain(); // the program closes right after its note-off
            port.reset();
        },
        {}, true);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    const std::int64_t now = tpx::core::MonotonicNs();
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto it = reg.ports.find(reinterpret_cast<UINT_PTR>(hmo));
    if (it == reg.ports.end())
        return MMSYSERR_INVALHANDLE;
    unsigned char bytes[3];
    const int count = tpx::midi::SplitShortMsg(dwMsg, bytes);
    if (count == 0)
        return MMSYSERR_INVALPARAM;
    try {
        if (!it->second->Present())
            return MIDIERR_NODEVICE;
        return it->second->Send(bytes, count, now);
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}
