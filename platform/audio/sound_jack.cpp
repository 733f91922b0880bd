// The sound service's output on a JACK server, on a client of its own: two
// output ports, rendered by the mixer in the client's process callback.
//
// Each buffer is placed by the server's cycle times: the mixer is told when
// the cycle's first frame was due in the server's clock, so every sound
// lands at its frame whatever the callback's own wake-up, and the clock
// follows the sound card's as the server reckons it. The period may change
// while the stream runs (PipeWire's JACK changes its quantum whenever the
// graph needs it, jackd on jack_set_buffer_size): every cycle is rendered,
// whatever its size, and the sounds' delay grows with a period longer than
// it. What is given up is kept: after a silence the ports go and the
// client is deactivated, so that no callback wakes for silence, and the next
// open registers and activates them again within a few milliseconds instead
// of opening a new client.
#include "backends.h"
#include "output.h"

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

namespace {

using tpx::audio::Mixer;
using tpx::audio::MonotonicNs;

constexpr int kChannels = 2;
constexpr double kMarginSeconds = 0.00075; // beyond one period, for the handoff to the audio thread
constexpr int kChunk = 512;                // frames rendered at a time, whatever the period
constexpr std::int64_t kFirstCycleWaitNs = 250'000'000;
constexpr std::int64_t kCloseWaitNs = 300'000'000; // at exit, for a kept client's close
// How far the server's time of a cycle may lie from the callback's wake-up
// (after the cycle's start, within its period) and still be believed.
constexpr std::int64_t kServerSlackNs = 5'000'000;

// The one place where the output opens and closes its JACK client.
jack_client_t* OpenClient()
{
    jack_status_t status{};
    return jack_client_open("tempix", JackNoStartServer, &status);
}

void CloseClient(jack_client_t* client)
{
    jack_client_close(client);
}

// The client and what its callbacks see. It lives as long as its client
// (to the end of the process, should the server go: a client of a server
// that has gone is never closed).
struct Link {
    jack_client_t* client = nullptr;
    jack_port_t* ports[kChannels] = {};
    std::atomic<Mixer*> mixer{nullptr};
    std::atomic<bool> gone{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> period{0};
    int rate = 0;
    int margin = 0;
    // The monotonic clock minus the server's (both in ns): zero where JACK
    // keeps its time on the monotonic clock, as jackd and PipeWire do.
    std::int64_t offsetNs = 0;
    float scratch[kChannels * kChunk] = {};
};

int ProcessOutputCycle(jack_nframes_t frames, void* arg)
{
    Link& l = *static_cast<Link*>(arg);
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
    // enough ahead for it.
    const int need = static_cast<int>(frames) + l.margin;
    if (need > m->LatencyFrames())
        m->SetLatencyFrames(need);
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
    if (jack_get_cycle_times(l.client, &first, &usecs, &next, &periodUsecs) == 0) {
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

int BufferSize(jack_nframes_t frames, void* arg)
{
    Link& l = *static_cast<Link*>(arg);
    l.period.store(frames, std::memory_order_relaxed);
    if (Mixer* m = l.mixer.load(std::memory_order_acquire); m != nullptr) {
        const int need = static_cast<int>(frames) + l.margin;
        if (need > m->LatencyFrames())
            m->SetLatencyFrames(need);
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

// A new client, with its callbacks set; null if there is no server.
Link* NewLink()
{
    jack_client_t* client = OpenClient();
    if (client == nullptr)
        return nullptr;
    HookExit();
    auto* link = new Link;
    link->client = client;
    link->rate = static_cast<int>(jack_get_sample_rate(client));
    link->margin = static_cast<int>(std::lround(link->rate * kMarginSeconds));
    if (link->rate <= 0 || jack_set_process_callback(client, ProcessOutputCycle, link) != 0 ||
        jack_set_buffer_size_callback(client, BufferSize, link) != 0) {
        CloseClient(client);
        delete link;
        return nullptr;
    }
    jack_on_shutdown(client, Shutdown, link);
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
    if (link == nullptr || link->gone.load(std::memory_order_acquire))
        return;
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    try {
        std::thread([link, closed] {
            CloseClient(link->client);
            closed->set_value();
        }).detach();
    } catch (const std::exception&) {
        return;
    }
    done.wait_for(std::chrono::nanoseconds(kCloseWaitNs));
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
        return !link_->gone.load(std::memory_order_acquire) && link_->running.load(std::memory_order_acquire);
    }

    // A client of a server that has gone is left alone.
    bool CloseStopped() override { return false; }

    // Deactivated (its process callback ends), its ports unregistered, and
    // kept for the next open.
    void Close() override
    {
        if (link_->gone.load(std::memory_order_acquire))
            return;
        jack_deactivate(link_->client);
        link_->running.store(false, std::memory_order_release);
        link_->mixer.store(nullptr, std::memory_order_release);
        for (jack_port_t*& p : link_->ports) {
            if (p != nullptr)
                jack_port_unregister(link_->client, p);
            p = nullptr;
        }
        if (link_->gone.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> hold(g_keptLock);
        if (g_kept == nullptr)
            g_kept = link_;
        else
            CloseClient(link_->client); // never: one output at a time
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
    for (int c = 0; c < kChannels; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "out_%d", c + 1);
        l.ports[c] = jack_port_register(l.client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (l.ports[c] == nullptr)
            return false;
    }
    l.offsetNs = ClockOffset();
    l.mixer.store(mix.get(), std::memory_order_release);
    l.running.store(true, std::memory_order_release);
    if (jack_activate(l.client) != 0) {
        l.running.store(false, std::memory_order_release);
        return false;
    }
    if (const char** playback =
            jack_get_ports(l.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (int c = 0; c < kChannels && playback[c] != nullptr; ++c)
            jack_connect(l.client, jack_port_name(l.ports[c]), playback[c]);
        jack_free(playback);
    }
    return true;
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
    if (link != nullptr && link->gone.load(std::memory_order_acquire))
        link = nullptr; // its server has gone: left alone
    if (link == nullptr)
        link = NewLink();
    open.unlock();
    if (link == nullptr)
        return nullptr;
    const int period = static_cast<int>(jack_get_buffer_size(link->client));
    auto mix = std::make_shared<Mixer>(kChannels, link->rate, period + link->margin, Mixer::Layout::Planar);
    mix->UseServerClock();
    auto out = std::make_unique<JackOutput>(link, mix);
    if (!Start(*link, mix)) {
        out->Close();
        return nullptr;
    }
    const std::int64_t until = MonotonicNs() + kFirstCycleWaitNs;
    while (!mix->HasClock() && MonotonicNs() < until && !link->gone.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return out;
}
