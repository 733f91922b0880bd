// The sound service's output on PipeWire, through its own stream API: a
// playback stream (node "Tempix") on a thread loop of its own, rendered by
// the mixer in the stream's process callback on PipeWire's data thread.
//
// Each buffer is placed by the stream's own timing (pw_stream_get_time_n):
// the graph's cycle starts at `now`, and the buffer's first frame is heard
// the device's `delay` after it, plus what the stream still holds before it
// (`queued`, `buffered`). So every sound lands at its frame whatever the
// callback's own wake-up, and the clock follows the sink's as the graph
// reckons it. Every cycle is rendered at the size the graph asks for: the
// quantum changes whenever another program asks for a shorter or longer one,
// and the sounds' delay covers the graph's largest quantum from the start
// (quantum.h), so that a change moves no sound. The stream asks the graph
// for a short quantum while it plays, so that a switch-off, which takes
// effect at the first frame not yet rendered, is heard within it.
//
// Through a silence the stream is made inactive, not closed (no process
// callbacks, no wake-ups), and kept for the next open, which makes it active
// again; the first is made, inactive, when the process starts
// (OpenPipeWireAhead), so that the first click need not wait for it. Where
// no PipeWire daemon runs the connection fails at once, and the next backend
// is tried without delay. PipeWire's own log stays quiet unless the user
// asks for it (PIPEWIRE_DEBUG).
#include "backends.h"
#include "kept.h"
#include "hub.h"
#include "quantum.h"

#include "clock.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using tpx::audio::Mixer;
using tpx::core::MonotonicNs;

constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * static_cast<int>(sizeof(float));
constexpr int kRate = 48000; // where the daemon does not say its graph's
// The quantum the stream asks the graph for while it plays: a stop is heard
// within it (11.6 ms at 44.1 kHz). The graph runs at the shortest any of its
// playing nodes asks for; a silent Tempix asks for nothing.
constexpr int kAskedQuantum = 512;
// How far the graph's time of a cycle may lie from the callback's wake-up
// (after the cycle's start, within its quantum) and still be believed.
constexpr std::int64_t kServerSlackNs = 5'000'000;
constexpr std::int64_t kConnectWaitNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(tpx::core::kServerWait).count();

// Once per process: PipeWire's library, its log quiet unless asked for.
void InitPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        if (std::getenv("PIPEWIRE_DEBUG") == nullptr)
            pw_log_set_level(SPA_LOG_LEVEL_NONE);
    });
}

// The connection and its stream, kept through silences.
class Conn {
public:
    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() { Close(); }

    // Connects, and makes the stream, inactive if asked. False at once where
    // no daemon runs.
    bool Open(bool inactive)
    {
        InitPipeWire();
        loop_ = pw_thread_loop_new("tempix-pw", nullptr);
        if (loop_ == nullptr)
            return false;
        // The realtime module of the client's configuration gives the data
        // thread, where the stream renders, a realtime priority where the
        // system allows it; without that configuration, the plain client's.
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (context_ == nullptr)
            context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (context_ == nullptr || pw_thread_loop_start(loop_) < 0)
            return false;
        started_ = true;
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
            syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
        }
        pw_thread_loop_unlock(loop_);
        // The daemon's answer to the sync comes after its info: the graph's
        // rate is known then.
        if (core_ == nullptr || !WaitFor([&] { return synced_; }))
            return false;
        pw_thread_loop_lock(loop_);
        const int rate = toldRate_ > 0 ? toldRate_ : kRate;
        pw_thread_loop_unlock(loop_);
        rate_ = rate;
        margin_ = static_cast<int>(std::lround(rate * tpx::jack::kPlacementMarginSeconds));

        pw_thread_loop_lock(loop_);
        char latency[32];
        std::snprintf(latency, sizeof latency, "%d/%d", kAskedQuantum, rate);
        stream_ = pw_stream_new(core_, "Klick",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                  PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, "Tempix",
                                                  PW_KEY_APP_NAME, "Tempix", PW_KEY_NODE_LATENCY, latency, nullptr));
        bool ok = stream_ != nullptr;
        if (ok) {
            pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
            std::uint8_t pod[512];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
            // At the graph's own rate, so that nothing is resampled (the
            // sounds are converted once, when first played).
            spa_audio_info_raw info{};
            info.format = SPA_AUDIO_FORMAT_F32;
            info.rate = static_cast<std::uint32_t>(rate);
            info.channels = kChannels;
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
            const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
            const auto flags =
                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                             PW_STREAM_FLAG_RT_PROCESS | (inactive ? PW_STREAM_FLAG_INACTIVE : 0));
            ok = params[0] != nullptr &&
                 pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
        }
        pw_thread_loop_unlock(loop_);
        return ok && WaitFor([&] { return connected_; });
    }

    int Rate() const { return rate_; }
    int Margin() const { return margin_; }
    bool Failed() const { return failed_.load(std::memory_order_acquire); }

    // Makes the stream active for `mix`, and waits for its first buffer.
    bool Start(const std::shared_ptr<Mixer>& mix)
    {
        mix_.store(mix.get());
        pw_thread_loop_lock(loop_);
        if (!Failed())
            pw_stream_set_active(stream_, true);
        pw_thread_loop_unlock(loop_);
        return tpx::audio::AwaitFirstBuffer(*mix, *this);
    }

    // Drops the buffer rendered for the graph's next cycle and not yet
    // taken: a stop is heard from that cycle on, not a cycle later. The
    // cycle plays silence; the frames after it keep their times, as every
    // buffer is placed by the stream's timing.
    void Withdraw()
    {
        pw_thread_loop_lock(loop_);
        if (!Failed() && stream_ != nullptr && mix_.load() != nullptr)
            pw_stream_flush(stream_, false);
        pw_thread_loop_unlock(loop_);
    }

    // Inactive: the graph calls the stream no more. A cycle under way ends
    // before this returns, so that the mixer is the caller's again.
    void Pause()
    {
        mix_.store(nullptr);
        pw_thread_loop_lock(loop_);
        if (!Failed() && stream_ != nullptr)
            pw_stream_set_active(stream_, false);
        pw_thread_loop_unlock(loop_);
        AwaitCycle();
    }

    void Close()
    {
        if (loop_ == nullptr)
            return;
        mix_.store(nullptr);
        if (started_) {
            pw_thread_loop_lock(loop_);
            Disconnect();
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        } else {
            Disconnect();
        }
        if (context_ != nullptr)
            pw_context_destroy(context_);
        context_ = nullptr;
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
        failed_.store(true);
    }

private:
    void Disconnect()
    {
        if (stream_ != nullptr) {
            spa_hook_remove(&streamListener_);
            pw_stream_destroy(stream_); // disconnects it; its data thread renders no more
            stream_ = nullptr;
        }
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
    }

    // Waits, without holding the loop, until `done()` holds under it; false
    // if the connection failed or the daemon did not answer in time.
    template <class Done> bool WaitFor(Done done)
    {
        const std::int64_t until = MonotonicNs() + kConnectWaitNs;
        for (;;) {
            pw_thread_loop_lock(loop_);
            const bool now = done();
            pw_thread_loop_unlock(loop_);
            if (now)
                return true;
            if (Failed() || MonotonicNs() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Until no process callback holds the mixer (bounded: a daemon that
    // stopped answering may hold the data thread).
    void AwaitCycle() const
    {
        const std::int64_t until = MonotonicNs() + kConnectWaitNs;
        while (inCycle_.load() != 0 && MonotonicNs() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // On the loop's thread.
    static void CoreInfo(void* self, const pw_core_info* info)
    {
        auto& c = *static_cast<Conn*>(self);
        const char* rate =
            info != nullptr && info->props != nullptr ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
        const long r = rate != nullptr ? std::strtol(rate, nullptr, 10) : 0;
        if (r >= 8000 && r <= 384000)
            c.toldRate_ = static_cast<int>(r);
    }
    static void CoreDone(void* self, std::uint32_t id, int seq)
    {
        auto& c = *static_cast<Conn*>(self);
        if (id == PW_ID_CORE && seq == c.syncSeq_)
            c.synced_ = true;
    }
    static void CoreError(void* self, std::uint32_t id, int, int res, const char*)
    {
        // The connection is lost (the daemon went): nothing renders any more.
        if (id == PW_ID_CORE && res == -EPIPE)
            static_cast<Conn*>(self)->failed_.store(true, std::memory_order_release);
    }
    static void StreamState(void* self, pw_stream_state, pw_stream_state state, const char*)
    {
        auto& c = *static_cast<Conn*>(self);
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && c.connected_))
            c.failed_.store(true, std::memory_order_release);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            c.connected_ = true;
    }

    // On PipeWire's data thread, each cycle: the buffer the graph plays in it.
    static void Process(void* self)
    {
        auto& c = *static_cast<Conn*>(self);
        pw_buffer* b = pw_stream_dequeue_buffer(c.stream_);
        if (b == nullptr)
            return;
        spa_data& d = b->buffer->datas[0];
        if (d.data == nullptr) {
            pw_stream_queue_buffer(c.stream_, b);
            return;
        }
        auto frames = static_cast<int>(d.maxsize / kFrameBytes);
        if (b->requested != 0)
            frames = static_cast<int>(std::min<std::uint64_t>(b->requested, static_cast<std::uint64_t>(frames)));
        auto* out = static_cast<float*>(d.data);
        // Counted before the mixer is looked at, so that a pause that takes
        // it next waits for this cycle.
        c.inCycle_.fetch_add(1);
        Mixer* m = c.mix_.load();
        if (m != nullptr)
            c.Render(*m, out, frames);
        else
            std::memset(out, 0, static_cast<std::size_t>(frames) * kFrameBytes);
        c.inCycle_.fetch_sub(1);
        d.chunk->offset = 0;
        d.chunk->stride = kFrameBytes;
        d.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
        b->size = static_cast<std::uint64_t>(frames); // what the stream's time counts as queued
        pw_stream_queue_buffer(c.stream_, b);
    }

    void Render(Mixer& m, float* out, int frames)
    {
        const std::int64_t wake = MonotonicNs();
        std::int64_t due = wake;
        std::int64_t delayFrames = 0;
        pw_time t{};
        if (pw_stream_get_time_n(stream_, &t, sizeof t) == 0 && t.rate.denom != 0 && t.now != 0) {
            const double tick = 1e9 * t.rate.num / t.rate.denom; // ns
            const std::int64_t periodNs = static_cast<std::int64_t>(frames) * 1'000'000'000LL / rate_;
            if (wake - t.now >= -kServerSlackNs && wake - t.now <= periodNs + kServerSlackNs) {
                // The buffer rendered now is the graph's in its next cycle,
                // a quantum after this one began; ahead of it are what the
                // stream still holds (queued buffers, the converter's
                // frames) and the device's delay.
                const std::int64_t held = static_cast<std::int64_t>(t.queued + t.buffered) + frames;
                due = t.now + std::llround(static_cast<double>(t.delay) * tick) + held * 1'000'000'000LL / rate_;
                delayFrames = std::llround(static_cast<double>(t.delay) * tick * rate_ / 1e9) + held - frames;
            }
        }
        // A request is taken in the cycle after its call and heard a cycle
        // later: the delay covers two of the graph's largest quanta, and
        // more where the device's delay or a longer quantum asks for it.
        const std::int64_t need =
            2 * std::max<std::int64_t>(frames, tpx::audio::kPipeWireLargestQuantum) + delayFrames + margin_;
        if (need > m.LatencyFrames() && need < INT32_MAX)
            m.SetLatencyFrames(static_cast<int>(need));
        m.Render(out, frames, due, wake);
    }

    static constexpr pw_core_events MakeCoreEvents()
    {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.info = CoreInfo;
        e.done = CoreDone;
        e.error = CoreError;
        return e;
    }
    static constexpr pw_stream_events MakeStreamEvents()
    {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = StreamState;
        e.process = Process;
        return e;
    }
    static const pw_core_events kCoreEvents;
    static const pw_stream_events kStreamEvents;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    bool started_ = false;
    // The loop's lock: set by its events.
    int syncSeq_ = 0;
    bool synced_ = false;
    bool connected_ = false;
    int toldRate_ = 0; // the graph's, as the daemon tells it
    // Set by Open, before the stream is made.
    int rate_ = 0;   // the stream's: the graph's
    int margin_ = 0; // frames
    std::atomic<bool> failed_{false};
    std::atomic<Mixer*> mix_{nullptr}; // the open output's; null while inactive
    std::atomic<int> inCycle_{0};      // process callbacks that may hold mix_
};

const pw_core_events Conn::kCoreEvents = Conn::MakeCoreEvents();
const pw_stream_events Conn::kStreamEvents = Conn::MakeStreamEvents();

using Kept = tpx::audio::KeptConnection<Conn>;

} // namespace

bool tpx::audio::OpenPipeWireAhead()
{
    return Kept::Get().Ahead();
}

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenPipeWireOutput()
{
    Conn* conn = Kept::Get().Take(true);
    if (conn == nullptr)
        return nullptr;
    const int rate = conn->Rate();
    auto mix = std::make_shared<Mixer>(kChannels, rate, 2 * static_cast<int>(kPipeWireLargestQuantum) + conn->Margin());
    mix->UseServerClock();
    auto out = std::make_unique<tpx::audio::KeptOutput<Conn>>(conn);
    out->mixer = mix;
    if (!conn->Start(mix)) {
        out->CloseStopped();
        return nullptr;
    }
    return out;
}
