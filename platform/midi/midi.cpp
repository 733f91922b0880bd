// MIDI output on RtMidi: the ALSA sequencer where the machine has one, else
// JACK MIDI.
//
// Device numbers index the MIDI inputs that other programs and hardware
// offer, in the order the system lists them, except that pass-through ports
// come last: device 0 is then one that makes a sound whenever there is one.
// Each open handle is an RtMidi client of its own with one output port
// connected to its device. Handles are numbers kept in a registry, never
// pointers, so a closed or made-up handle is recognised and touches nothing.
//
// Every call that may wait on a server runs on a thread of its own (see
// ServerThread): a JACK server that was stopped answers nothing at all, and
// the program's window must not wait for it. A server that does not answer
// in time counts as absent.
//
// Nothing here writes to stderr: RtMidi reports through an error callback,
// ALSA and JACK through handlers that drop their messages.
#include "layer.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <unistd.h>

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

namespace {

const char* const kClientName = "Tempix";
const char* const kMonitorName = "Tempix Monitor";
const char* const kPortName = "Klick";

void QuietJack(const char*) {}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void QuietenJack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
    });
}

void QuietenAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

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

// A connection to the JACK server that notices when the server goes away.
// RtMidi's own client does not: it keeps queueing messages for a server
// that is gone, and once its queue is full it waits for ever.
//
// Clients of a server that has gone are never closed: libjack crashes in
// jack_client_close once any client open has failed in between, and nothing
// is left to release on the server's side anyway.
struct JackLink {
    jack_client_t* client = nullptr;
    std::atomic<bool> lost{false};

    JackLink() = default;
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;
    ~JackLink()
    {
        if (client && Alive())
            jack_client_close(client);
    }
    bool Alive() const { return !lost.load(); }
    static void OnShutdown(void* self) { static_cast<JackLink*>(self)->lost.store(true); }
};

enum class Backend { None, Alsa, Jack };

// RtMidi clients of a JACK server that has gone, kept unclosed (see above).
std::vector<std::unique_ptr<RtMidiOut>>& Abandoned()
{
    static auto* list = new std::vector<std::unique_ptr<RtMidiOut>>;
    return *list;
}

struct Device {
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device()
    {
        if (out && jack && !jack->Alive())
            Abandoned().push_back(std::move(out));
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
    jack_nframes_t frame = 0;
    std::size_t queued = 0;
    std::unique_ptr<RtMidiOut> out; // declared last: goes before the link
};

// JACK: waits until `cycles` process cycles have passed since the last
// message (at most half a second).
void WaitCycles(const Device& dev, int cycles)
{
    if (dev.backend != Backend::Jack || !dev.jack->Alive())
        return;
    const double rate = jack_get_sample_rate(dev.jack->client);
    const double frames = jack_get_buffer_size(dev.jack->client);
    if (rate <= 0 || frames <= 0)
        return;
    const auto wait = std::chrono::duration<double>(std::min(cycles * frames / rate, 0.5));
    std::this_thread::sleep_until(dev.sent + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
}

// What the callers share: the open handles. Never destroyed: handles still
// open at exit are left to the system, not closed while the libraries below
// are being torn down. `lock` is never held while a server is called.
struct Registry {
    std::mutex lock;
    std::string sequencer = "/dev/snd/seq";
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
        std::unique_lock<std::mutex> held(lock_);
        const auto now = std::chrono::steady_clock::now();
        const bool stuck = busy_ && now - since_ >= kAnswerWait;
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
        if (!stuck)
            changed_.wait_for(held, kAnswerWait, [&] { return job->done; });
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

bool SequencerUsable(const std::string& path)
{
    if (access(path.c_str(), R_OK | W_OK) != 0)
        return false;
    QuietenAlsa();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

// The JACK server's link, opened if needed; nullptr without a server.
// Server thread only.
//
// The link stays open while its server lives, also when no device is open:
// a client closed and at once opened again under the same name is now and
// then refused by a busy JACK server, and every call would then find no
// server. It is opened anew when its server has gone, or when
// JACK_DEFAULT_SERVER names another one.
std::shared_ptr<JackLink> CurrentJack()
{
    struct Current {
        std::shared_ptr<JackLink> link;
        std::string server;
    };
    static Current* current = new Current;
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named ? named : "";
    if (current->link && current->link->Alive() && current->server == server)
        return current->link;
    // Closed before a client of another server opens: libjack shares one
    // server's memory among all the clients of a process.
    current->link.reset();
    QuietenJack();
    auto link = std::make_shared<JackLink>();
    link->client = jack_client_open(kMonitorName, JackNoStartServer, nullptr);
    if (!link->client)
        return nullptr;
    jack_on_shutdown(link->client, JackLink::OnShutdown, link.get());
    current->link = link;
    current->server = server;
    return link;
}

Backend Choose(const std::string& sequencer, std::shared_ptr<JackLink>& jack)
{
    if (SequencerUsable(sequencer))
        return Backend::Alsa;
    jack = CurrentJack();
    return jack ? Backend::Jack : Backend::None;
}

// An RtMidi client reporting into `report`; nullptr if it cannot be made.
std::unique_ptr<RtMidiOut> MakeOut(Backend backend, Report& report)
{
    RtMidi::Api api = backend == Backend::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
    auto out = std::make_unique<RtMidiOut>(api, kClientName);
    out->setErrorCallback(Report::Callback, &report);
    return out;
}

bool IsPassThrough(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* mark : {"midi through", "midi-through", "midi_through"})
        if (name.find(mark) != std::string::npos)
            return true;
    return false;
}

struct Candidate {
    std::string name;
    bool through;
};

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

// JACK: the MIDI input ports, told apart by their names and aliases (the
// hardware bridges name the ALSA port they stand for in an alias).
std::vector<std::string> ListJack(JackLink& link)
{
    std::vector<Candidate> list;
    const char** ports = jack_get_ports(link.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports)
        return {};
    std::vector<char> a(static_cast<size_t>(jack_port_name_size()) + 1);
    std::vector<char> b(a.size());
    for (int i = 0; ports[i]; ++i) {
        bool through = IsPassThrough(ports[i]);
        if (jack_port_t* port = jack_port_by_name(link.client, ports[i])) {
            a[0] = b[0] = '\0';
            char* const aliases[2] = {a.data(), b.data()};
            const int n = jack_port_get_aliases(port, aliases);
            for (int k = 0; k < n && k < 2; ++k)
                through = through || IsPassThrough(aliases[k]);
        }
        list.push_back({ports[i], through});
    }
    jack_free(ports);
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

// JACK: the ports connected to a port.
std::vector<std::string> Connections(JackLink& link, const std::string& name)
{
    std::vector<std::string> names;
    jack_port_t* port = jack_port_by_name(link.client, name.c_str());
    if (!port)
        return names;
    if (const char** list = jack_port_get_all_connections(link.client, port)) {
        for (int i = 0; list[i]; ++i)
            names.emplace_back(list[i]);
        jack_free(list);
    }
    return names;
}

// JACK: the port newly connected to `port`, waiting for the server to show
// it (a connection becomes visible with the next cycle). RtMidi does not say
// whether it got connected, nor to which of its ports: the new one is ours.
std::string NewConnection(JackLink& link, const std::string& port, const std::vector<std::string>& before)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        for (std::string& name : Connections(link, port))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        if (!link.Alive() || std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether messages still reach the device. On JACK our port must still be
// connected (a new port of the same name is not the device we opened); on
// ALSA the port's name holds its address, so the name tells.
bool Present(Device& dev)
{
    if (dev.backend == Backend::Jack) {
        if (!dev.jack->Alive())
            return false;
        jack_port_t* own = jack_port_by_name(dev.jack->client, dev.own.c_str());
        return own && jack_port_connected(own) > 0;
    }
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
    dev->out = MakeOut(dev->backend, dev->report);
    const std::vector<std::string> names = dev->backend == Backend::Alsa ? ListAlsa(*dev->out) : ListJack(*dev->jack);
    if (id >= names.size())
        return MMSYSERR_BADDEVICEID;
    dev->port = names[id];
    const int index = IndexIn(*dev->out, dev->port);
    if (index < 0)
        return MIDIERR_NODEVICE;
    std::vector<std::string> before;
    if (dev->backend == Backend::Jack)
        before = Connections(*dev->jack, dev->port);
    dev->report.Clear();
    dev->out->openPort(static_cast<unsigned>(index), kPortName);
    if (dev->backend == Backend::Jack && dev->out->isPortOpen()) {
        dev->own = NewConnection(*dev->jack, dev->port, before);
        dev->sent = std::chrono::steady_clock::now();
        WaitCycles(*dev, 2);
    }
    if (dev->backend == Backend::Jack && dev->own.empty())
        dev->report.failed = true;
    if (!dev->out->isPortOpen() || dev->report.failed)
        return IndexIn(*dev->out, dev->port) >= 0 ? MMSYSERR_ERROR : MIDIERR_NODEVICE;
    return MMSYSERR_NOERROR;
}

// What RtMidi's queue for a JACK server takes in bytes, with room to spare
// (it holds 16 KiB).
constexpr std::size_t kQueueLimit = 8192;

// JACK: whether `count` more bytes fit into RtMidi's queue now.
bool Room(Device& dev, std::size_t count)
{
    const jack_nframes_t frame = jack_last_frame_time(dev.jack->client);
    if (frame != dev.frame) {
        dev.frame = frame;
        dev.queued = 0;
    }
    return dev.queued + count <= kQueueLimit;
}

} // namespace

void TpxMidiSetSequencerPath(const char* path)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.sequencer = path ? path : "";
}

UINT WINAPI midiOutGetNumDevs(void)
{
    std::string sequencer;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.lock);
        sequencer = reg.sequencer;
    }
    auto count = std::make_shared<UINT>(0);
    const bool answered = OnServerThread([count, sequencer] {
        std::shared_ptr<JackLink> jack;
        switch (Choose(sequencer, jack)) {
        case Backend::Alsa: {
            Report report;
            *count = static_cast<UINT>(ListAlsa(*MakeOut(Backend::Alsa, report)).size());
            break;
        }
        case Backend::Jack:
            *count = static_cast<UINT>(ListJack(*jack).size());
            break;
        case Backend::None:
            break;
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
    std::string sequencer;
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        sequencer = reg.sequencer;
    }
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
