// The sound service's output on a JACK server, on a client of its own opened
// through the process's JACK client owner (jack/hub.h): two output ports,
// rendered by the mixer in the client's process callback.
//
// Each buffer is placed by the server's cycle times: the mixer is told when
// the cycle's first frame was due in the server's clock, so every sound
// lands at its frame whatever the callback's own wake-up, and the clock
// follows the sound card's as the server reckons it. The period may change
// while the stream runs (PipeWire's JACK changes its quantum whenever the
// graph needs it, jackd on jack_set_buffer_size): every cycle is rendered,
// whatever its size, and the sounds' delay grows with a period longer than
// it (on PipeWire's JACK each sound is heard a fixed lag after its call,
// which covers the graph's largest quantum twice: see DelayFrames). What
// is given up is kept: after a silence the ports go and the client is
// deactivated, so that no callback wakes for silence, and the next open
// registers and activates them again within a few milliseconds instead of
// opening a new client.
#include "backends.h"
#include "hub_jack.h"
#include "output.h"
#include "quantum.h"

#include "clock.h"
#include "immortal.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tpx::audio::Mixer;
using tpx::core::MonotonicNs;

constexpr int kChannels = 2;
constexpr int kChunk = 512; // frames rendered at a time, whatever the period
constexpr std::int64_t kFirstCycleWaitNs = 250'000'000;
// How far the server's time of a cycle may lie from the callback's wake-up
// (after the cycle's start, within its period) and still be believed.
constexpr std::int64_t kServerSlackNs = 5'000'000;
// PipeWire's JACK changes its quantum whenever the graph asks for another
// (a low-latency program starting, or ending), up to its largest quantum
// (default.clock.max-quantum: 2048 frames unless configured otherwise),
// which libjack does not tell. There the sounds' lag covers that quantum
// from the start, so that a change does not move the clicks: a delay that
// grew with the period would put every later click that much late.
using tpx::audio::kPipeWireLargestQuantum;

// The client and what its callbacks see. It lives as long as its client
// (to the end of the process, should the server go: the process's JACK
// client owner, jack/hub.h, never closes a client of a server that has
// gone, and its callbacks may still see this).
struct Link {
    std::shared_ptr<tpx::jack::Client> client;
    jack_port_t* ports[kChannels] = {};
    std::atomic<Mixer*> mixer{nullptr};
    std::atomic<bool> gone{false};
    // Whether a cycle may render into the ports: set once they are all
    // registered, cleared before they go, so that a cycle that comes late
    // touches no port that is not there. JACK's own libjack runs none after
    // jack_deactivate; PipeWire's restarts the client's data loop before it
    // counts the client inactive, and leaves it active when the server's
    // answer fails (a session that ends as the program closes).
    std::atomic<bool> running{false};
    std::atomic<int> inCycle{0}; // process callbacks past that check
    std::atomic<std::uint32_t> period{0};
    int rate = 0;
    int margin = 0;
    jack_nframes_t largest = 0; // the largest period the server may take, where it is known
    // The monotonic clock minus the server's (both in ns): zero where JACK
    // keeps its time on the monotonic clock, as jackd and PipeWire do.
    std::int64_t offsetNs = 0;
    float scratch[kChannels * kChunk] = {};
};

int RenderCycle(Link& l, jack_client_t* client, std::uint32_t frames);

// The delay of a request, from its call to its frame in the port, while
// the server runs periods of `period` frames. A cycle's buffer is heard a
// period after the cycle began: PipeWire's sink plays first what it holds
// (its null sink's monitor shows each cycle's buffer in the next cycle, at
// the same place, though the ports say a latency of 0), and a continuous
// stream beside it (gtick) keeps its place across a change of the quantum
// while a sound at a fixed delay in the port moves by the change. So on
// PipeWire's JACK the sound is heard a fixed lag after its call, twice the
// largest quantum and the margin: the delay is that lag less the period
// now, never less than a period and the margin. On jackd the delay is the
// period and the margin, and grows with a longer period.
int DelayFrames(const Link& l, jack_nframes_t period)
{
    const int least = static_cast<int>(period) + l.margin;
    if (l.largest == 0)
        return least;
    return std::max(least, static_cast<int>(2 * l.largest) + l.margin - static_cast<int>(period));
}

int ProcessOutputCycle(void* handle, std::uint32_t frames, void* arg)
{
    Link& l = *static_cast<Link*>(arg);
    // The owner's client comes activated, before it has ports: nothing to
    // render until Start has registered them. Counted before the check, so
    // that a close that clears it next waits for this cycle.
    l.inCycle.fetch_add(1);
    const int result = l.running.load() ? RenderCycle(l, static_cast<jack_client_t*>(handle), frames) : 0;
    l.inCycle.fetch_sub(1);
    return result;
}

int RenderCycle(Link& l, jack_client_t* client, std::uint32_t frames)
{
    float* out[kChannels];
    for (int c = 0; c < kChannels; ++c)
        out[c] = static_cast<float*>(jack_port_get_buffer(l.ports[c], frames));
    Mixer* m = l.mixer.load(std::memory_order_acquire);
    if (m == nullptr) {
        for (float* o : out)
            std::memset(o, 0, frames * sizeof(float));
        return 0;
    }
    // A period longer than the delay: requests from now on are placed far
    // enough ahead for it. On PipeWire's JACK the delay is the fixed lag
    // less this period (see DelayFrames).
    const int need = static_cast<int>(frames) + l.margin;
    if (l.largest > 0) {
        const int delay = DelayFrames(l, frames);
        if (delay != m->LatencyFrames())
            m->SetLatencyFrames(delay);
    } else if (need > m->LatencyFrames()) {
        m->SetLatencyFrames(need);
    }
    l.period.store(frames, std::memory_order_relaxed);
    // The cycle's start in the server's clock. After a stall of the server
    // its clock takes a second or two to find the real time again (jackd's
    // filter lagged by up to 0.6 s after a stop of 0.6 s): then, and only
    // then, the buffer is placed by the time the callback woke.
    const std::int64_t wake = MonotonicNs();
    jack_nframes_t first = 0;
    jack_time_t usecs = 0, next = 0;
    float periodUsecs = 0;
    std::int64_t due = wake;
    if (jack_get_cycle_times(client, &first, &usecs, &next, &periodUsecs) == 0) {
        const std::int64_t server = static_cast<std::int64_t>(usecs) * 1000 + l.offsetNs;
        const std::int64_t periodNs = static_cast<std::int64_t>(frames) * 1'000'000'000LL / l.rate;
        if (wake - server >= -kServerSlackNs && wake - server <= periodNs + kServerSlackNs)
            due = server;
    }
    for (jack_nframes_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<jack_nframes_t>(kChunk, frames - done));
        m->Render(l.scratch, n, due + std::llround(done * 1e9 / l.rate), wake);
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(out[c] + done, l.scratch + c * n, static_cast<std::size_t>(n) * sizeof(float));
        done += static_cast<jack_nframes_t>(n);
    }
    return 0;
}

// The server has gone, or dropped the client: it renders no more, and must
// not be called into again.
void Shutdown(void* arg)
{
    Link& l = *static_cast<Link*>(arg);
    l.gone.store(true, std::memory_order_release);
    l.running.store(false, std::memory_order_release);
}

// The monotonic clock minus the server's, from the closest of a few looks.
std::int64_t ClockOffset()
{
    std::int64_t best = 0, spread = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = MonotonicNs();
        const std::int64_t jack = static_cast<std::int64_t>(jack_get_time()) * 1000;
        const std::int64_t after = MonotonicNs();
        if (after - before < spread) {
            spread = after - before;
            best = before + (after - before) / 2 - jack;
        }
    }
    return best;
}

// The client kept through a silence, deactivated and without ports; null
// while an output has it, or before the first. g_openLock is held while a
// client is opened or taken: one client at a time.
std::mutex g_openLock;
std::mutex g_keptLock;
Link* g_kept = nullptr;

void HookExit();

// Every link made, to the end of the process: the owner's callbacks may
// still see one whose client it has let go (a shutdown under way as the
// client goes), and one made for each server is all there is.
void KeepLink(Link* link)
{
    static tpx::core::Immortal<std::mutex> lock;
    static tpx::core::Immortal<std::vector<Link*>> links;
    std::lock_guard<std::mutex> held(*lock);
    links->push_back(link);
}

// A new client, with its callbacks set; null if there is no server.
Link* NewLink()
{
    HookExit();
    auto* link = new Link;
    KeepLink(link);
    tpx::jack::Callbacks cb;
    cb.process = ProcessOutputCycle;
    cb.gone = Shutdown;
    cb.user = link;
    link->client = tpx::jack::Open("tempix", cb);
    if (link->client == nullptr)
        return nullptr;
    // It comes activated: deactivated until it sounds.
    const bool ok = tpx::jack::With(*link->client, [&](jack_client_t* c) {
        link->rate = static_cast<int>(jack_get_sample_rate(c));
        jack_deactivate(c);
    });
    link->margin = static_cast<int>(std::lround(link->rate * tpx::jack::kPlacementMarginSeconds));
    const char* version = jack_get_version_string();
    link->largest = version != nullptr && std::strstr(version, "PipeWire") != nullptr ? kPipeWireLargestQuantum : 0;
    if (!ok || link->rate <= 0) {
        link->client.reset();
        return nullptr;
    }
    return link;
}

// At exit, a kept client is closed before the libraries go, unless its
// server does not answer: then it is left, as an open output is.
void CloseKept()
{
    Link* link = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        std::swap(link, g_kept);
    }
    if (link == nullptr || link->client == nullptr)
        return;
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    try {
        std::thread([link, closed] {
            link->client.reset(); // closed by its owner, where its server is there
            closed->set_value();
        }).detach();
    } catch (const std::exception&) {
        return;
    }
    done.wait_for(tpx::audio::kCloseAtExitWait);
}

void HookExit()
{
    static std::once_flag hooked;
    std::call_once(hooked, [] { std::atexit(CloseKept); });
}

class JackOutput final : public tpx::audio::Output {
public:
    JackOutput(Link* link, std::shared_ptr<Mixer> mix) : link_(link) { mixer = std::move(mix); }

    bool Running() override
    {
        return !link_->gone.load(std::memory_order_acquire) && tpx::jack::Alive(*link_->client) &&
               link_->running.load(std::memory_order_acquire);
    }

    // A client of a server that has gone is left alone.
    bool CloseStopped() override { return false; }

    // Deactivated (its process callback ends), its ports unregistered, and
    // kept for the next open.
    void Close() override
    {
        // No cycle renders from here on, and one under way ends before the
        // ports go.
        link_->running.store(false);
        tpx::jack::AwaitCycles(
            *link_->client, [&] { return link_->inCycle.load() == 0; },
            std::chrono::steady_clock::now() + tpx::jack::kCycleWait);
        const bool called = tpx::jack::With(*link_->client, [&](jack_client_t* c) {
            jack_deactivate(c);
            for (jack_port_t*& p : link_->ports) {
                if (p != nullptr)
                    jack_port_unregister(c, p);
                p = nullptr;
            }
        });
        link_->mixer.store(nullptr, std::memory_order_release);
        if (!called || link_->gone.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> hold(g_keptLock);
        if (g_kept == nullptr)
            g_kept = link_;
        else
            link_->client.reset(); // never: one output at a time
    }

    // An active client wakes for every period and holds ports: not kept
    // through a silence.
    bool ClosesWhenIdle() const override { return true; }

private:
    Link* link_;
};

// Registers the ports, activates the client and connects the ports to the
// system's playback ports. False if the server refused any of it.
bool Start(Link& l, const std::shared_ptr<Mixer>& mix)
{
    l.offsetNs = ClockOffset();
    l.mixer.store(mix.get(), std::memory_order_release);
    bool ok = false;
    const bool called = tpx::jack::With(*l.client, [&](jack_client_t* c) {
        for (int k = 0; k < kChannels; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "out_%d", k + 1);
            l.ports[k] = jack_port_register(c, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (l.ports[k] == nullptr)
                return;
        }
        l.running.store(true);
        if (jack_activate(c) != 0)
            return;
        ok = true;
        if (const char** playback =
                jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
            for (int k = 0; k < kChannels && playback[k] != nullptr; ++k)
                jack_connect(c, jack_port_name(l.ports[k]), playback[k]);
            jack_free(playback);
        }
    });
    if (!called || !ok)
        l.running.store(false, std::memory_order_release);
    return called && ok;
}

} // namespace

bool tpx::audio::OpenJackAhead()
{
    std::lock_guard<std::mutex> open(g_openLock);
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        if (g_kept != nullptr)
            return true;
    }
    Link* link = NewLink();
    std::lock_guard<std::mutex> hold(g_keptLock);
    g_kept = link;
    return link != nullptr;
}

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenJackOutput()
{
    std::unique_lock<std::mutex> open(g_openLock);
    Link* link = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        std::swap(link, g_kept);
    }
    if (link != nullptr && (link->gone.load(std::memory_order_acquire) || !tpx::jack::Alive(*link->client)))
        link = nullptr; // its server has gone: left to the owner
    int period = 0;
    const auto periodOf = [&period](jack_client_t* c) { period = static_cast<int>(jack_get_buffer_size(c)); };
    // A kept client whose server went just now is left as well.
    if (link != nullptr && !tpx::jack::With(*link->client, periodOf))
        link = nullptr;
    if (link == nullptr) {
        link = NewLink();
        if (link != nullptr && !tpx::jack::With(*link->client, periodOf))
            link = nullptr;
    }
    open.unlock();
    if (link == nullptr)
        return nullptr;
    const int delay = DelayFrames(*link, static_cast<jack_nframes_t>(std::max(period, 0)));
    auto mix = std::make_shared<Mixer>(kChannels, link->rate, delay, Mixer::Layout::Planar);
    mix->UseServerClock();
    auto out = std::make_unique<JackOutput>(link, mix);
    if (!Start(*link, mix)) {
        out->Close();
        return nullptr;
    }
    const std::int64_t until = MonotonicNs() + kFirstCycleWaitNs;
    while (!mix->HasClock() && MonotonicNs() < until && !link->gone.load(std::memory_order_acquire) &&
           tpx::jack::Alive(*link->client))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return out;
}
