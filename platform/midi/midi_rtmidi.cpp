// The machine's MIDI backends: the ALSA sequencer on RtMidi where the
// machine has one, else JACK MIDI on the layer's own client (midi_jack.cpp);
// the order is kBackends below. The entry points and the server thread they
// run these calls on are midi.cpp's (port.h).
//
// Device numbers index the MIDI inputs that other programs and hardware
// offer, in the order the system lists them, except that pass-through ports
// come last: device 0 is then one that makes a sound whenever there is one.
// On ALSA each open device is an RtMidi client of its own with one output
// port connected to its device; RtMidi sends each message as a direct event
// at once.
//
// Nothing here writes to stderr: RtMidi reports through an error callback
// (and what it writes to std::cerr before there is one is dropped), ALSA
// through a handler that drops its messages.
#include "port.h"
#include "quiet.h"
#include "systems.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tpx::midi::Candidate;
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

// An RtMidi client on the ALSA sequencer, reporting into `report`.
std::unique_ptr<RtMidiOut> MakeOut(Report& report)
{
    tpx::quiet::Cerr();
    auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
    out->setErrorCallback(Report::Callback, &report);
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

struct AlsaPort final : tpx::midi::Port {
    // The port's name holds its address, so the name tells whether it is
    // still there.
    bool Present() override
    {
        const bool failed = report.failed;
        const bool found = IndexIn(*out, port) >= 0;
        report.failed = failed;
        return found;
    }

    MMRESULT Send(const unsigned char* bytes, int count, std::int64_t) override
    {
        report.Clear();
        out->sendMessage(bytes, static_cast<size_t>(count));
        return report.failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }

    std::string port; // the destination, as the sequencer names it
    Report report;
    std::unique_ptr<RtMidiOut> out;
};

MMRESULT OpenAlsa(UINT id, std::unique_ptr<tpx::midi::Port>& result)
{
    auto dev = std::make_unique<AlsaPort>();
    dev->out = MakeOut(dev->report);
    const std::vector<std::string> names = ListAlsa(*dev->out);
    if (id >= names.size())
        return MMSYSERR_BADDEVICEID;
    dev->port = names[id];
    const int index = IndexIn(*dev->out, dev->port);
    if (index < 0)
        return MIDIERR_NODEVICE;
    dev->report.Clear();
    dev->out->openPort(static_cast<unsigned>(index), kPortName);
    if (!dev->out->isPortOpen() || dev->report.failed)
        return IndexIn(*dev->out, dev->port) >= 0 ? MMSYSERR_ERROR : MIDIERR_NODEVICE;
    result = std::move(dev);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenJack(const std::shared_ptr<JackLink>& link, UINT id, std::unique_ptr<tpx::midi::Port>& port)
{
    const std::vector<std::string> names = InOrder(tpx::midi::JackMidiInputs(*link));
    if (id >= names.size())
        return MMSYSERR_BADDEVICEID;
    return tpx::midi::JackOpen(link, names[id], port);
}

// The sequencer device that selects ALSA.
std::string Sequencer()
{
    char path[4096];
    TpxMidiSequencerPath(path, sizeof path);
    return path;
}

enum class Backend { None, Alsa, Jack };

bool AlsaPresent(std::shared_ptr<JackLink>&)
{
    return tpx::midi::SequencerUsable(Sequencer());
}

bool JackPresent(std::shared_ptr<JackLink>& jack)
{
    jack = tpx::midi::CurrentJack();
    return jack != nullptr;
}

// The backends tried, in this order; the first that is there is used.
struct BackendEntry {
    Backend backend;
    bool (*present)(std::shared_ptr<JackLink>& jack);
};
constexpr BackendEntry kBackends[] = {{Backend::Alsa, AlsaPresent}, {Backend::Jack, JackPresent}};

Backend Choose(std::shared_ptr<JackLink>& jack)
{
    for (const BackendEntry& entry : kBackends)
        if (entry.present(jack))
            return entry.backend;
    return Backend::None;
}

} // namespace

bool tpx::midi::CountMeetsServers()
{
    return true;
}

UINT tpx::midi::CountPorts(std::shared_ptr<void>& keep)
{
    std::shared_ptr<JackLink> link;
    switch (Choose(link)) {
    case Backend::Alsa: {
        Report report;
        return static_cast<UINT>(ListAlsa(*MakeOut(report)).size());
    }
    case Backend::Jack:
        keep = link;
        return JackCount(*link);
    case Backend::None:
        break;
    }
    return 0;
}

MMRESULT tpx::midi::OpenPort(UINT id, unsigned, std::unique_ptr<Port>& port)
{
    std::shared_ptr<JackLink> link;
    switch (Choose(link)) {
    case Backend::Alsa:
        return OpenAlsa(id, port);
    case Backend::Jack:
        return OpenJack(link, id, port);
    case Backend::None:
        break;
    }
    return MMSYSERR_BADDEVICEID;
}
