// MIDI output on RtMidi: the ALSA sequencer where the machine has one, else
// JACK MIDI (the order is kBackends below). What RtMidi does not tell about
// them comes from sequencer_alsa.cpp and server_jack.cpp.
//
// Device numbers index the MIDI inputs that other programs and hardware
// offer, in the order the system lists them, except that pass-through ports
// come last: device 0 is then one that makes a sound whenever there is one.
// Each open handle is an RtMidi client of its own with one output port
// connected to its device; on JACK a closed handle's client stays, without
// its port, for a later open (see Idle()). Handles are numbers kept in a
// registry, never pointers, so a closed or made-up handle is recognised and
// touches nothing.
//
// Every call that may wait on a server runs on a thread of its own (see
// ServerThread): a JACK server that was stopped answers nothing at all, and
// the program's window must not wait for it. A server that does not answer
// in time counts as absent. The first count of the devices runs in a
// process of its own, begun when the process starts (TpxMidiCountAhead).
// No client is kept open for longer than a call or an open device needs it.
//
// Nothing here writes to stderr: RtMidi reports through an error callback
// (and what it writes to std::cerr before there is one is dropped), ALSA and
// JACK through handlers that drop their messages.
#include "backends.h"
#include "layer.h"
#include "quiet.h"

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tpx::midi::Candidate;
using tpx::midi::JackAlive;
using tpx::midi::JackLink;

const char* const kClientName = "Tempix";
const char* const kPortName = "Klick";

// What RtMidi reported during the calls since the last Clear().
struct Report {
    bool failed = false;
    void Clear() { failed = false; }
    static void Callback(RtMidiError::Type type, const std::string&, void* user)
    {
        if (type != RtMidiError::DEBUG_WARNING)
            static_cast<Report*>(user)->failed = true;
    }
};

enum class Backend { None, Alsa, Jack };

// RtMidi clients of a JACK server that has gone, kept unclosed (see above).
std::vector<std::unique_ptr<RtMidiOut>>& Abandoned()
{
    static auto* list = new std::vector<std::unique_ptr<RtMidiOut>>;
    return *list;
}

// JACK: RtMidi clients whose port is closed, each kept for a later open on
// its server, never deleted while the server lives. RtMidi's JACK client
// frees its message queue before it stops the client's process callback,
// which may be reading that queue just then: above all when a server that
// was stopped answers again, as the answer to the port's removal and the
// cycles the server catches up on come at the same moment. A closed port
// leaves the callback nothing to read, and a queue that is never freed
// cannot be read after its end. Server thread only, like all that follows.
struct IdleOut {
    std::shared_ptr<JackLink> jack;
    std::unique_ptr<RtMidiOut> out;
};

std::vector<IdleOut>& Idle()
{
    static auto* list = new std::vector<IdleOut>;
    return *list;
}

// Where a client kept idle reports: nobody asks.
Report& IdleReport()
{
    static auto* report = new Report;
    return *report;
}

void SetReport(RtMidiOut& out, Report& report)
{
    out.setErrorCallback(Report::Callback, &report);
}

// Closes the port `own` of a JACK client and keeps the client (see Idle()).
// The port is gone from the server's lists before the client is opened
// again: its next port has the same name.
void KeepIdle(std::shared_ptr<JackLink> jack, std::unique_ptr<RtMidiOut> out, const std::string& own)
{
    SetReport(*out, IdleReport());
    if (!JackAlive(*jack)) {
        Abandoned().push_back(std::move(out));
        return;
    }
    out->closePort(); // waits for the server's answer
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!own.empty() && JackAlive(*jack) && tpx::midi::JackPortConnected(*jack, own) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Idle().push_back({std::move(jack), std::move(out)});
}

// A client kept idle on the server of `jack`, or nullptr. Those of a server
// that has gone are given up on the way.
std::unique_ptr<RtMidiOut> TakeIdle(const std::shared_ptr<JackLink>& jack)
{
    std::vector<IdleOut>& idle = Idle();
    std::unique_ptr<RtMidiOut> found;
    for (auto it = idle.begin(); it != idle.end();) {
        if (!JackAlive(*it->jack)) {
            Abandoned().push_back(std::move(it->out));
            it = idle.erase(it);
        } else if (!found && it->jack == jack) {
            found = std::move(it->out);
            it = idle.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

struct Device {
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device()
    {
        if (out && jack)
            KeepIdle(jack, std::move(out), own);
    }

    Backend backend = Backend::None;
    std::string port; // the destination, as the system names it
    std::string own;  // JACK: our output port, connected to the destination
    std::shared_ptr<JackLink> jack;
    Report report;
    std::chrono::steady_clock::time_point sent; // last message handed to RtMidi
    // JACK: bytes handed to RtMidi since the server's cycle `frame` began.
    // RtMidi passes them on in the next cycle; a server that runs no cycles
    // leaves them in its queue, and once the queue is full RtMidi waits for
    // ever for room in it.
    std::uint32_t frame = 0;
    std::size_t queued = 0;
    std::unique_ptr<RtMidiOut> out; // declared last: goes before the link
};

// JACK: waits until `cycles` process cycles have passed since the last
// message (at most half a second).
void WaitCycles(const Device& dev, int cycles)
{
    if (dev.backend != Backend::Jack || !JackAlive(*dev.jack))
        return;
    const double cycle = tpx::midi::JackCycleSeconds(*dev.jack);
    if (cycle <= 0)
        return;
    const auto wait = std::chrono::duration<double>(std::min(cycles * cycle, 0.5));
    std::this_thread::sleep_until(dev.sent + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
}

// What the callers share: the open handles. Never destroyed: handles still
// open at exit are left to the system, not closed while the libraries below
// are being torn down. `lock` is never held while a server is called.
struct Registry {
    std::mutex lock;
    std::map<UINT_PTR, std::unique_ptr<Device>> devices;
    UINT_PTR next = 1; // handle values are never used twice
};

Registry& Reg()
{
    static Registry* reg = new Registry;
    return *reg;
}

// How long a caller waits for a server's answer.
constexpr auto kAnswerWait = std::chrono::milliseconds(400);

// The thread that calls the servers, one call after the other. A caller
// waits for its call at most kAnswerWait; after that the call goes on alone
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
        return Await(job, stuck ? now : now + kAnswerWait);
    }

    // Queues the job without waiting for it; false if it was refused (the
    // server is not answering, and the job need not happen). `stuck` tells
    // whether the server is not answering.
    bool Post(const std::shared_ptr<Job>& job, bool& stuck)
    {
        std::lock_guard<std::mutex> held(lock_);
        stuck = busy_ && std::chrono::steady_clock::now() - since_ >= kAnswerWait;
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
        static ServerThread* t = new ServerThread;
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

bool AlsaPresent(const std::string& sequencer, std::shared_ptr<JackLink>&)
{
    return tpx::midi::SequencerUsable(sequencer);
}

bool JackPresent(const std::string&, std::shared_ptr<JackLink>& jack)
{
    jack = tpx::midi::CurrentJack();
    return jack != nullptr;
}

// The backends tried, in this order; the first that is there is used.
struct BackendEntry {
    Backend backend;
    bool (*present)(const std::string& sequencer, std::shared_ptr<JackLink>& jack);
};
constexpr BackendEntry kBackends[] = {{Backend::Alsa, AlsaPresent}, {Backend::Jack, JackPresent}};

Backend Choose(const std::string& sequencer, std::shared_ptr<JackLink>& jack)
{
    for (const BackendEntry& entry : kBackends)
        if (entry.present(sequencer, jack))
            return entry.backend;
    return Backend::None;
}

// An RtMidi client reporting into `report`. On JACK one kept idle on the
// same server is taken if there is one.
std::unique_ptr<RtMidiOut> MakeOut(Backend backend, Report& report, const std::shared_ptr<JackLink>& jack = {})
{
    if (backend == Backend::Jack && jack) {
        if (auto out = TakeIdle(jack)) {
            SetReport(*out, report);
            return out;
        }
    }
    RtMidi::Api api = backend == Backend::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
    // A JACK client that cannot be opened is reported by the constructor
    // itself, on std::cerr.
    TpxQuietenCerr();
    auto out = std::make_unique<RtMidiOut>(api, kClientName);
    SetReport(*out, report);
    return out;
}

} // namespace

bool tpx::midi::IsPassThrough(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* mark : {"midi through", "midi-through", "midi_through"})
        if (name.find(mark) != std::string::npos)
            return true;
    return false;
}

namespace {

using tpx::midi::IsPassThrough;

std::vector<std::string> InOrder(std::vector<Candidate> list)
{
    std::stable_partition(list.begin(), list.end(), [](const Candidate& c) { return !c.through; });
    std::vector<std::string> names;
    names.reserve(list.size());
    for (Candidate& c : list)
        names.push_back(std::move(c.name));
    return names;
}

// ALSA: the writable ports that RtMidi lists ("client:port c:p").
std::vector<std::string> ListAlsa(RtMidiOut& out)
{
    std::vector<Candidate> list;
    const unsigned count = out.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string name = out.getPortName(i);
        if (!name.empty())
            list.push_back({name, IsPassThrough(name)});
    }
    return InOrder(std::move(list));
}

// RtMidi's own index of a port, or -1.
int IndexIn(RtMidiOut& out, const std::string& name)
{
    const unsigned count = out.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (out.getPortName(i) == name)
            return static_cast<int>(i);
    return -1;
}

// Whether messages still reach the device. On JACK our port must still be
// connected (a new port of the same name is not the device we opened); on
// ALSA the port's name holds its address, so the name tells.
bool Present(Device& dev)
{
    if (dev.backend == Backend::Jack)
        return JackAlive(*dev.jack) && tpx::midi::JackPortConnected(*dev.jack, dev.own);
    const bool failed = dev.report.failed;
    const bool found = IndexIn(*dev.out, dev.port) >= 0;
    dev.report.failed = failed;
    return found;
}

Device* Find(Registry& reg, HMIDIOUT h)
{
    auto it = reg.devices.find(reinterpret_cast<UINT_PTR>(h));
    return it == reg.devices.end() ? nullptr : it->second.get();
}

// Opens device `id` into `dev`. Server thread only.
MMRESULT Open(const std::string& sequencer, UINT id, std::unique_ptr<Device>& dev)
{
    dev = std::make_unique<Device>();
    dev->backend = Choose(sequencer, dev->jack);
    if (dev->backend == Backend::None)
        return MMSYSERR_BADDEVICEID;
    dev->out = MakeOut(dev->backend, dev->report, dev->jack);
    const std::vector<std::string> names =
        dev->backend == Backend::Alsa ? ListAlsa(*dev->out) : InOrder(tpx::midi::JackMidiInputs(*dev->jack));
    if (id >= names.size())
        return MMSYSERR_BADDEVICEID;
    dev->port = names[id];
    const int index = IndexIn(*dev->out, dev->port);
    if (index < 0)
        return MIDIERR_NODEVICE;
    std::vector<std::string> before;
    if (dev->backend == Backend::Jack)
        before = tpx::midi::JackConnections(*dev->jack, dev->port);
    dev->report.Clear();
    dev->out->openPort(static_cast<unsigned>(index), kPortName);
    if (dev->backend == Backend::Jack && dev->out->isPortOpen()) {
        dev->own = tpx::midi::JackNewConnection(*dev->jack, dev->port, before);
        dev->sent = std::chrono::steady_clock::now();
        WaitCycles(*dev, 2);
    }
    if (dev->backend == Backend::Jack && dev->own.empty())
        dev->report.failed = true;
    if (!dev->out->isPortOpen() || dev->report.failed)
        return IndexIn(*dev->out, dev->port) >= 0 ? MMSYSERR_ERROR : MIDIERR_NODEVICE;
    return MMSYSERR_NOERROR;
}

// The sequencer device that selects ALSA.
std::string Sequencer()
{
    char path[4096];
    TpxMidiSequencerPath(path, sizeof path);
    return path;
}

// What RtMidi's queue for a JACK server takes in bytes, with room to spare
// (it holds 16 KiB).
constexpr std::size_t kQueueLimit = 8192;

// JACK: whether `count` more bytes fit into RtMidi's queue now.
bool Room(Device& dev, std::size_t count)
{
    const std::uint32_t frame = tpx::midi::JackCycleFrame(*dev.jack);
    if (frame != dev.frame) {
        dev.frame = frame;
        dev.queued = 0;
    }
    return dev.queued + count <= kQueueLimit;
}

} // namespace

namespace {

// The devices there are now; `link` keeps the JACK link the count used, if
// any. Server thread, or a process of its own.
UINT CountDevices(const std::string& sequencer, std::shared_ptr<JackLink>& link)
{
    switch (Choose(sequencer, link)) {
    case Backend::Alsa: {
        Report report;
        return static_cast<UINT>(ListAlsa(*MakeOut(Backend::Alsa, report)).size());
    }
    case Backend::Jack:
        return static_cast<UINT>(tpx::midi::JackMidiInputs(*link).size());
    case Backend::None:
        break;
    }
    return 0;
}

// The count begun by TpxMidiCountAhead in a process of its own, until the
// first midiOutGetNumDevs takes its answer from `answer`.
struct Ahead {
    std::mutex lock;
    int answer = -1;
    std::chrono::steady_clock::time_point started;
};

Ahead& TheAhead()
{
    static Ahead* ahead = new Ahead;
    return *ahead;
}

// How long a counting process lives at most: one that waits on a server
// that does not answer ends then.
constexpr unsigned kCounterSeconds = 5;

// The answer of the counting process, if it comes in time.
bool TakeAhead(UINT& count)
{
    Ahead& a = TheAhead();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.answer < 0)
        return false;
    const int fd = a.answer;
    a.answer = -1;
    count = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a.started + kAnswerWait -
                                                                                std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        UINT n = 0;
        if (ready > 0 && read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n))
            count = n;
        break;
    }
    close(fd); // a counter still waiting on its server is not waited for
    return true;
}

} // namespace

void TpxMidiCountAhead(void)
{
    Ahead& a = TheAhead();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.answer >= 0)
        return;
    const std::string sequencer = Sequencer();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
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
            std::shared_ptr<JackLink> link;
            UINT n = 0;
            try {
                n = CountDevices(sequencer, link);
            } catch (...) {
            }
            const ssize_t written = write(fds[1], &n, sizeof n);
            (void)written;
            link.reset(); // the client leaves its server before the process ends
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
    const std::string sequencer = Sequencer();
    auto count = std::make_shared<UINT>(0);
    const bool answered = OnServerThread([count, sequencer] {
        std::shared_ptr<JackLink> link;
        *count = CountDevices(sequencer, link);
        // The link is let go once the count has been answered: closing a
        // JACK client takes a while more.
        if (link) {
            auto release = std::make_shared<ServerThread::Job>();
            release->work = [link]() mutable { link.reset(); };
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
    const std::string sequencer = Sequencer();
    struct Opening {
        MMRESULT result = MMSYSERR_ERROR;
        std::unique_ptr<Device> dev;
    };
    auto opening = std::make_shared<Opening>();
    const bool answered = OnServerThread(
        [opening, sequencer, uDeviceID] {
            try {
                opening->result = Open(sequencer, uDeviceID, opening->dev);
            } catch (const std::bad_alloc&) {
                opening->result = MMSYSERR_NOMEM;
            } catch (...) {
                opening->result = MMSYSERR_ERROR;
            }
            if (opening->result != MMSYSERR_NOERROR)
                opening->dev.reset(); // here, where the server may be waited for
        },
        // Opened when the caller had given up: closed again.
        [opening] { opening->dev.reset(); });
    if (!answered)
        return MIDIERR_NOTREADY;
    if (opening->result != MMSYSERR_NOERROR)
        return opening->result;
    std::lock_guard<std::mutex> guard(reg.lock);
    const UINT_PTR value = reg.next++;
    reg.devices.emplace(value, std::move(opening->dev));
    *phmo = reinterpret_cast<HMIDIOUT>(value);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    std::shared_ptr<Device> dev;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.lock);
        auto it = reg.devices.find(reinterpret_cast<UINT_PTR>(hmo));
        if (it == reg.devices.end())
            return MMSYSERR_INVALHANDLE;
        dev = std::move(it->second);
        reg.devices.erase(it);
    }
    // The handle is gone at once; the device is closed on the server thread,
    // when the server answers (closing the port and the client, even if the
    // device itself is gone).
    OnServerThread(
        [dev = std::move(dev)]() mutable {
            // RtMidi hands a message to the server in the next cycle and
            // drops what is still under way when its port closes; the
            // program closes right after its note-off.
            WaitCycles(*dev, 3);
            dev.reset();
        },
        {}, true);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    Device* dev = Find(reg, hmo);
    if (!dev)
        return MMSYSERR_INVALHANDLE;
    unsigned char bytes[3];
    const int count = TpxMidiSplitShortMsg(dwMsg, bytes);
    if (count == 0)
        return MMSYSERR_INVALPARAM;
    // Nothing here waits on a server: the port's state and the server's
    // cycles are read from memory it shares with its clients.
    try {
        if (!Present(*dev))
            return MIDIERR_NODEVICE;
        const std::size_t size = sizeof(int) + static_cast<std::size_t>(count); // RtMidi's record
        if (dev->backend == Backend::Jack && !Room(*dev, size))
            return MIDIERR_NOTREADY; // the server runs no cycles
        dev->report.Clear();
        dev->out->sendMessage(bytes, static_cast<size_t>(count));
        dev->sent = std::chrono::steady_clock::now();
        dev->queued += size;
        return dev->report.failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}
