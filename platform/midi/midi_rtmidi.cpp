// MIDI output on RtMidi: the ALSA sequencer where the machine has one, else
// JACK MIDI (the order is kBackends below). What RtMidi does not tell about
// them comes from sequencer_alsa.cpp and server_jack.cpp. The entry points
// and the server thread they run these calls on are midi.cpp's (port.h).
//
// Device numbers index the MIDI inputs that other programs and hardware
// offer, in the order the system lists them, except that pass-through ports
// come last: device 0 is then one that makes a sound whenever there is one.
// Each open device is an RtMidi client of its own with one output port
// connected to its device; on JACK a closed device's client stays, without
// its port, for a later open (see Idle()).
//
// Nothing here writes to stderr: RtMidi reports through an error callback
// (and what it writes to std::cerr before there is one is dropped), ALSA and
// JACK through handlers that drop their messages.
#include "port.h"
#include "systems.h"
#include "quiet.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

struct Device final : tpx::midi::Port {
    Device() = default;
    ~Device() override
    {
        if (out && jack)
            KeepIdle(jack, std::move(out), own);
    }

    bool Present() override;
    MMRESULT Send(const unsigned char* bytes, int count, std::int64_t ns) override;
    void Drain() override;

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
bool Device::Present()
{
    if (backend == Backend::Jack)
        return JackAlive(*jack) && tpx::midi::JackPortConnected(*jack, own);
    const bool failed = report.failed;
    const bool found = IndexIn(*out, port) >= 0;
    report.failed = failed;
    return found;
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

// Nothing here waits on a server: the port's state and the server's cycles
// are read from memory it shares with its clients.
MMRESULT Device::Send(const unsigned char* bytes, int count, std::int64_t)
{
    const std::size_t size = sizeof(int) + static_cast<std::size_t>(count); // RtMidi's record
    if (backend == Backend::Jack && !Room(*this, size))
        return MIDIERR_NOTREADY; // the server runs no cycles
    report.Clear();
    out->sendMessage(bytes, static_cast<size_t>(count));
    sent = std::chrono::steady_clock::now();
    queued += size;
    return report.failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

// RtMidi hands a message to the server in the next cycle and drops what is
// still under way when its port closes.
void Device::Drain()
{
    WaitCycles(*this, 3);
}

// The devices there are now; `link` keeps the JACK link the count used, if
// any.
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

} // namespace

bool tpx::midi::CountMeetsServers()
{
    return true;
}

UINT tpx::midi::CountPorts(std::shared_ptr<void>& keep)
{
    std::shared_ptr<JackLink> link;
    const UINT count = CountDevices(Sequencer(), link);
    keep = std::move(link);
    return count;
}

MMRESULT tpx::midi::OpenPort(UINT id, unsigned, std::unique_ptr<Port>& port)
{
    std::unique_ptr<Device> dev;
    const MMRESULT result = Open(Sequencer(), id, dev);
    if (result == MMSYSERR_NOERROR)
        port = std::move(dev);
    return result;
}
