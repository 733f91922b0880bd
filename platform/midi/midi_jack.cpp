// The MIDI service on JACK: a client of the layer's own (through the
// process's JACK owner, jack/hub.h) with a MIDI output port for each open
// device, connected to the device's input. Its process callback writes each
// message into the cycle and at the frame of its call's time plus a fixed
// delay, the delay at which the sound service places a sound: one period of
// the server and jack::kPlacementMarginSeconds. The same client lists the
// server's ports for the count.
#include "systems.h"

#include "clock.h"
#include "hub_jack.h"
#include "immortal.h"

#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tpx::midi {

namespace {

const char* const kClientName = "Tempix";
const char* const kPortName = "Klick";

// Devices open on one server at once.
constexpr std::size_t kSlots = 16;

// A message on its way to the process callback.
struct Event {
    std::int64_t usecs; // when it was asked for, on JACK's clock
    unsigned char count;
    unsigned char bytes[3];
};

// Messages queued for one device and not yet written: a server that runs no
// cycles (stopped) takes no more once this many wait.
constexpr std::size_t kQueueEvents = 512;

// One open device's port and queue. The sender writes the queue, the
// process callback reads it.
struct Writer {
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    std::string name;                   // our port's full name
    std::atomic<bool> connected{false}; // as last seen
    std::uint64_t retiredAt = 0;        // the link's cycle count when it left its slot
    ~Writer()
    {
        if (queue)
            jack_ringbuffer_free(queue);
    }
};

// Where in a cycle of `frames` frames that began at `startUs` (JACK's
// clock, the server's frame clock running at `rate` then) a message asked
// for at `usecs` goes: a period and the margin after its time, at once when
// that has passed, `frames` or more when it belongs to a later cycle.
std::int64_t OffsetOf(std::int64_t usecs, std::uint32_t frames, double rate, std::int64_t startUs)
{
    const std::int64_t margin = std::llround(rate * jack::kPlacementMarginSeconds);
    const std::int64_t at = std::llround(static_cast<double>(usecs - startUs) * rate / 1e6) + frames + margin;
    return std::max<std::int64_t>(at, 0);
}

} // namespace

// The layer's client on one server, shared by whoever needs it now (a count,
// the open devices) and closed when the last of them lets it go: an idle
// client of a JACK server holds the server's shared memory mapped, a good
// hundred MiB.
struct JackLink {
    JackLink() = default;
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;
    ~JackLink()
    {
        client.reset(); // no process callback after this (or none ever again)
        for (Writer* w : retired)
            delete w;
    }

    static int Process(void* handle, std::uint32_t frames, void* user)
    {
        static_cast<JackLink*>(user)->Cycle(static_cast<jack_client_t*>(handle), frames);
        return 0;
    }

    void Cycle(jack_client_t* handle, std::uint32_t frames)
    {
        jack_nframes_t first = 0;
        jack_time_t startUs = 0, nextUs = 0;
        float periodUs = 0;
        const bool timed = jack_get_cycle_times(handle, &first, &startUs, &nextUs, &periodUs) == 0 && nextUs > startUs;
        // The rate as the server's clock runs in this cycle.
        const double rate = timed ? frames * 1e6 / static_cast<double>(nextUs - startUs) : 0.0;
        for (auto& slot : slots) {
            Writer* w = slot.load();
            if (!w)
                continue;
            void* buffer = jack_port_get_buffer(w->port, frames);
            jack_midi_clear_buffer(buffer);
            w->connected.store(jack_port_connected(w->port) > 0);
            std::int64_t last = 0;
            Event ev{};
            while (jack_ringbuffer_read_space(w->queue) >= sizeof ev) {
                if (jack_ringbuffer_peek(w->queue, reinterpret_cast<char*>(&ev), sizeof ev) != sizeof ev)
                    break;
                std::int64_t at = timed ? OffsetOf(ev.usecs, frames, rate, static_cast<std::int64_t>(startUs)) : 0;
                if (at >= frames)
                    break;               // a later cycle's
                at = std::max(at, last); // in the order they were sent
                jack_midi_event_write(buffer, static_cast<jack_nframes_t>(at), ev.bytes, ev.count);
                last = at;
                jack_ringbuffer_read_advance(w->queue, sizeof ev);
            }
        }
        cycles.fetch_add(1);
    }

    // Takes `w` out of the process callback's reach: once Past(its
    // retiredAt), no cycle uses it any more.
    void Retire(Writer* w)
    {
        for (auto& slot : slots) {
            Writer* expected = w;
            slot.compare_exchange_strong(expected, nullptr);
        }
        w->retiredAt = cycles.load();
    }

    // Whether no process callback can still be using a writer retired at `at`.
    bool Past(std::uint64_t at) const { return cycles.load() > at; }

    // Frees the retired writers that no cycle can reach any more. Server thread.
    void Sweep()
    {
        std::lock_guard<std::mutex> held(lock);
        retired.erase(std::remove_if(retired.begin(), retired.end(),
                                     [&](Writer* w) {
                                         if (!Past(w->retiredAt))
                                             return false;
                                         delete w;
                                         return true;
                                     }),
                      retired.end());
    }

    std::shared_ptr<jack::Client> client;
    std::array<std::atomic<Writer*>, kSlots> slots{};
    std::atomic<std::uint64_t> cycles{0};
    std::mutex lock; // for `retired`
    std::vector<Writer*> retired;
};

// Opened anew when its server has gone, or when JACK_DEFAULT_SERVER names
// another one. Server thread, or a process of its own.
std::shared_ptr<JackLink> CurrentJack()
{
    struct Current {
        std::weak_ptr<JackLink> link;
        std::string server;
    };
    static core::Immortal<Current> current;
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named ? named : "";
    if (std::shared_ptr<JackLink> link = current->link.lock();
        link && jack::Alive(*link->client) && current->server == server)
        return link;
    auto link = std::make_shared<JackLink>();
    jack::Callbacks callbacks;
    callbacks.process = JackLink::Process;
    callbacks.user = link.get();
    link->client = jack::Open(kClientName, callbacks);
    if (!link->client)
        return nullptr;
    current->link = link;
    current->server = server;
    return link;
}

std::vector<Candidate> JackMidiInputs(JackLink& link)
{
    std::vector<Candidate> list;
    jack::With(*link.client, [&](jack_client_t* c) {
        const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        if (!ports)
            return;
        std::vector<char> a(static_cast<size_t>(jack_port_name_size()) + 1);
        std::vector<char> b(a.size());
        for (int i = 0; ports[i]; ++i) {
            bool through = IsPassThrough(ports[i]);
            if (jack_port_t* port = jack_port_by_name(c, ports[i])) {
                a[0] = b[0] = '\0';
                char* const aliases[2] = {a.data(), b.data()};
                const int n = jack_port_get_aliases(port, aliases);
                for (int k = 0; k < n && k < 2; ++k)
                    through = through || IsPassThrough(aliases[k]);
            }
            list.push_back({ports[i], through});
        }
        jack_free(ports);
    });
    return list;
}

namespace {

class JackPort final : public Port {
public:
    JackPort(std::shared_ptr<JackLink> link, Writer* w) : link_(std::move(link)), w_(w) {}

    // The port leaves the server; its writer goes once no cycle can reach it.
    ~JackPort() override
    {
        link_->Retire(w_);
        jack::AwaitCycles(
            *link_->client, [&] { return link_->Past(w_->retiredAt); },
            std::chrono::steady_clock::now() + jack::kCycleWait);
        jack::With(*link_->client, [&](jack_client_t* c) { jack_port_unregister(c, w_->port); });
        {
            std::lock_guard<std::mutex> held(link_->lock);
            link_->retired.push_back(w_);
        }
        link_->Sweep();
    }

    // On JACK our port must still be connected (a new port of the same name
    // is not the device we opened). Read from the server's shared memory;
    // while an open is under way the last answer stands.
    bool Present() override
    {
        if (!jack::Alive(*link_->client))
            return false;
        bool connected = false;
        if (jack::With(
                *link_->client, [&](jack_client_t*) { connected = jack_port_connected(w_->port) > 0; }, false))
            w_->connected.store(connected);
        return w_->connected.load();
    }

    MMRESULT Send(const unsigned char* bytes, int count, std::int64_t ns) override
    {
        Event ev{};
        // The call's time on JACK's clock, which runs as the monotonic one.
        ev.usecs = static_cast<std::int64_t>(jack_get_time()) - (tpx::core::MonotonicNs() - ns) / 1000;
        ev.count = static_cast<unsigned char>(count);
        std::memcpy(ev.bytes, bytes, static_cast<std::size_t>(count));
        if (jack_ringbuffer_write_space(w_->queue) < sizeof ev)
            return MIDIERR_NOTREADY; // the server runs no cycles
        jack_ringbuffer_write(w_->queue, reinterpret_cast<const char*>(&ev), sizeof ev);
        return MMSYSERR_NOERROR;
    }

    // What was sent is written out by the next cycles; the program closes
    // right after its note-off. At most jack::kCycleWait.
    void Drain() override
    {
        const auto end = std::chrono::steady_clock::now() + jack::kCycleWait;
        jack::AwaitCycles(
            *link_->client, [&] { return jack_ringbuffer_read_space(w_->queue) == 0; }, end);
        // Written into a cycle's buffer: that cycle ends.
        const std::uint64_t now = link_->cycles.load();
        jack::AwaitCycles(
            *link_->client, [&] { return link_->Past(now); }, end);
    }

private:
    std::shared_ptr<JackLink> link_;
    Writer* w_;
};

// Our port's connection to `dest`, once the server shows it (it becomes
// visible with the next cycle); false after a second.
bool AwaitConnection(JackLink& link, Writer& w)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        bool connected = false;
        if (!jack::With(*link.client, [&](jack_client_t*) { connected = jack_port_connected(w.port) > 0; }))
            return false;
        if (connected)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

UINT JackCount(JackLink& link)
{
    return static_cast<UINT>(JackMidiInputs(link).size());
}

MMRESULT JackOpen(const std::shared_ptr<JackLink>& link, const std::string& dest, std::unique_ptr<Port>& port)
{
    link->Sweep();
    auto w = std::make_unique<Writer>();
    w->queue = jack_ringbuffer_create(kQueueEvents * sizeof(Event));
    if (!w->queue)
        return MMSYSERR_NOMEM;
    bool gone = false, connected = false;
    const bool called = jack::With(*link->client, [&](jack_client_t* c) {
        for (int k = 1; k <= static_cast<int>(kSlots) && !w->port; ++k) {
            const std::string name = k == 1 ? kPortName : std::string(kPortName) + " " + std::to_string(k);
            w->port = jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        }
        if (!w->port)
            return;
        w->name = jack_port_name(w->port);
        gone = jack_port_by_name(c, dest.c_str()) == nullptr;
        connected = !gone && jack_connect(c, w->name.c_str(), dest.c_str()) == 0;
    });
    if (!called || !w->port)
        return MMSYSERR_ERROR;
    auto unregister = [&] { jack::With(*link->client, [&](jack_client_t* c) { jack_port_unregister(c, w->port); }); };
    if (!connected || !AwaitConnection(*link, *w)) {
        unregister();
        return gone ? MIDIERR_NODEVICE : MMSYSERR_ERROR;
    }
    w->connected.store(true);
    for (auto& slot : link->slots) {
        Writer* expected = nullptr;
        if (slot.compare_exchange_strong(expected, w.get())) {
            port = std::make_unique<JackPort>(link, w.release());
            return MMSYSERR_NOERROR;
        }
    }
    unregister();
    return MMSYSERR_ALLOCATED;
}

} // namespace tpx::midi
