// The sound service's output on PulseAudio, or on PipeWire's server for it,
// through libpulse's asynchronous API on a threaded main loop of its own.
//
// The server asks for data when its buffer runs low; each buffer is placed
// by the server's own timing: the time its first frame will be heard (now,
// plus the stream's latency as the server reports it), so that callbacks
// that come in bursts place every sound at its frame all the same, and the
// clock follows the sink's. The stream asks for a short buffer, so that a
// switch-off (a stop, which takes effect at the first frame not yet
// written) is heard within it; the sounds' delay is the stream's latency
// and grows should the server's grow. Through a silence the stream is
// corked, not closed (no requests, no wake-ups), and the next open drops
// the silence it holds and uncorks it, so that the server asks for a whole
// buffer at once, which is rendered as soon as the server has told the
// running stream's timing; the first is made corked when the process starts
// (OpenPulseAhead), so that the first click need not wait for a connection.
#include "backends.h"
#include "kept.h"

#include "clock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tpx::audio::Mixer;
using tpx::core::MonotonicNs;

constexpr int kRate = 44100; // where the server does not say its own
constexpr int kChannels = 2;
constexpr pa_usec_t kTargetUsec = 40'000; // the stream's buffer: a busy desktop still refills it in time
constexpr double kMarginSeconds = 0.004;  // beyond the latency, for the gaps between the server's requests
constexpr std::int64_t kConnectWaitNs = 1'000'000'000;

// The connection and its stream, kept through silences.
class Conn {
public:
    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() { Close(); }

    // Connects, and makes the stream, corked if asked.
    bool Open(bool corked)
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tempix");
        if (context_ == nullptr)
            return false;
        pa_context_set_state_callback(context_, ContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(loop_) < 0)
            return false;
        started_ = true;
        if (!WaitFor([&] { return pa_context_get_state(context_); }, PA_CONTEXT_READY))
            return false;

        // At the server's own rate, so that it has nothing to resample (the
        // sounds are converted once, when first played).
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = pa_context_get_server_info(context_, ServerInfo, this))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        WaitFor([&] { return rate_.load() != 0; }, true);
        const int rate = rate_.load() > 0 ? rate_.load() : kRate;
        rate_.store(rate);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), kChannels};
        const int margin = static_cast<int>(std::lround(rate * kMarginSeconds));
        margin_ = margin;
        pa_threaded_mainloop_lock(loop_);
        stream_ = pa_stream_new(context_, "Klick", &spec, nullptr);
        bool ok = stream_ != nullptr;
        if (ok) {
            pa_stream_set_state_callback(stream_, StreamState, this);
            pa_stream_set_write_callback(stream_, Write, this);
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetUsec, &spec));
            // Played from the moment it is uncorked, whatever it holds:
            // the server does not wait for its buffer to fill first.
            attr.prebuf = 0;
            attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = static_cast<std::uint32_t>(-1);
            const auto flags =
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                               PA_STREAM_AUTO_TIMING_UPDATE | (corked ? PA_STREAM_START_CORKED : 0));
            ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok && WaitFor([&] { return pa_stream_get_state(stream_); }, PA_STREAM_READY);
    }

    int Rate() const { return rate_.load(); }
    bool Failed() const { return failed_.load(std::memory_order_acquire); }

    // Uncorks the stream for `mix`, and waits for its first buffer.
    bool Start(const std::shared_ptr<Mixer>& mix)
    {
        mix_.store(mix.get(), std::memory_order_release);
        pa_threaded_mainloop_lock(loop_);
        // What the stream holds is silence, written while it was corked:
        // dropped, so that the server asks for its whole buffer at once. Left
        // in, it plays out before the server asks for more, and the first
        // sound, asked for by then, comes that much late.
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
            pa_operation_unref(op);
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr))
            pa_operation_unref(op);
        // Its timing at once, not at the next of the regular updates. The
        // timing the stream had is that of the corked stream with its
        // silence: nothing is rendered by it, and the server's request,
        // which comes first, is answered once the new timing is in.
        if (pa_operation* op = pa_stream_update_timing_info(stream_, TimingUpdated, this)) {
            pa_operation_unref(op);
            ++timings_;
        }
        pa_threaded_mainloop_unlock(loop_);
        return tpx::audio::AwaitFirstBuffer(*mix, *this);
    }

    // Silence over what the server holds and has not played, from its read
    // index to the write index, which stays where it was: the frames keep
    // their times. The read index the stream knows is that of its last
    // timing update and may lag; what lies before the server's own read
    // index is dropped by it. A server that has not told its indices yet
    // holds nothing placed.
    void Withdraw()
    {
        pa_threaded_mainloop_lock(loop_);
        const pa_timing_info* t = !Failed() && stream_ != nullptr && mix_.load(std::memory_order_acquire) != nullptr
                                      ? pa_stream_get_timing_info(stream_)
                                      : nullptr;
        const pa_buffer_attr* attr = t != nullptr ? pa_stream_get_buffer_attr(stream_) : nullptr;
        if (t != nullptr && attr != nullptr && !t->write_index_corrupt && !t->read_index_corrupt) {
            constexpr std::int64_t kFrameBytes = kChannels * sizeof(float);
            // Never more than the server can hold of what is written ahead.
            const std::int64_t most =
                2 * static_cast<std::int64_t>(attr->tlength) + static_cast<std::int64_t>(attr->minreq);
            const std::int64_t from = std::max(t->read_index, t->write_index - most) / kFrameBytes * kFrameBytes;
            const std::int64_t bytes = t->write_index - from;
            if (bytes > 0) {
                silence_.assign(static_cast<std::size_t>(bytes / static_cast<std::int64_t>(sizeof(float))), 0.0f);
                pa_stream_write(stream_, silence_.data(), static_cast<std::size_t>(bytes), nullptr, from,
                                PA_SEEK_ABSOLUTE);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    // Corks the stream: the server asks for nothing more.
    void Pause()
    {
        pa_threaded_mainloop_lock(loop_);
        if (!Failed() && stream_ != nullptr)
            if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr))
                pa_operation_unref(op);
        mix_.store(nullptr, std::memory_order_release);
        latencyNs_ = Mixer::kNoClock; // told again once it runs
        pa_threaded_mainloop_unlock(loop_);
    }

    void Close()
    {
        if (loop_ == nullptr)
            return;
        if (started_) {
            pa_threaded_mainloop_lock(loop_);
            Disconnect();
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        } else {
            Disconnect();
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        failed_.store(true);
    }

private:
    void Disconnect()
    {
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    // Waits, without holding the loop, until `state()` is `ready`; false if
    // it failed or the server did not answer in time.
    template <class State, class Get> bool WaitFor(Get state, State ready)
    {
        const std::int64_t until = MonotonicNs() + kConnectWaitNs;
        for (;;) {
            pa_threaded_mainloop_lock(loop_);
            const State now = state();
            pa_threaded_mainloop_unlock(loop_);
            if (now == ready)
                return true;
            if (failed_.load() || MonotonicNs() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static void ServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        const std::uint32_t rate = info != nullptr ? info->sample_spec.rate : 0;
        static_cast<Conn*>(self)->rate_.store(rate >= 8000 && rate <= 384000 ? static_cast<int>(rate) : -1);
    }
    static void ContextState(pa_context* c, void* self)
    {
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
            static_cast<Conn*>(self)->failed_.store(true, std::memory_order_release);
    }
    static void StreamState(pa_stream* st, void* self)
    {
        const pa_stream_state_t s = pa_stream_get_state(st);
        if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED)
            static_cast<Conn*>(self)->failed_.store(true, std::memory_order_release);
    }

    // On the loop's thread: the server's timing as it is since the start.
    static void TimingUpdated(pa_stream* st, int, void* self)
    {
        auto& o = *static_cast<Conn*>(self);
        // The answers come in order: the last one asked for is the start's.
        if (o.timings_ > 0 && --o.timings_ > 0)
            return;
        const std::size_t bytes = pa_stream_writable_size(st);
        if (bytes != static_cast<std::size_t>(-1) && bytes > 0)
            Write(st, bytes, self);
    }

    // On the loop's thread: `bytes` wanted at the write index.
    static void Write(pa_stream* st, std::size_t bytes, void* self)
    {
        auto& o = *static_cast<Conn*>(self);
        Mixer* mix = o.mix_.load(std::memory_order_acquire);
        if (mix != nullptr && o.timings_ > 0)
            return; // answered once the timing is in
        const std::int64_t wake = MonotonicNs();
        pa_usec_t latency = 0;
        int negative = 0;
        // Until the server has told its timing, no buffer can be placed:
        // silence, and the sounds wait.
        // Later, a moment without it keeps the last latency the server told.
        bool timed = pa_stream_get_latency(st, &latency, &negative) == 0;
        std::int64_t latencyNs = (negative ? -1 : 1) * static_cast<std::int64_t>(latency) * 1000;
        if (timed) {
            o.latencyNs_ = latencyNs;
        } else if (o.latencyNs_ == Mixer::kNoClock) {
            if (pa_operation* op = pa_stream_update_timing_info(st, nullptr, nullptr))
                pa_operation_unref(op);
        } else if (o.latencyNs_ != Mixer::kNoClock) {
            timed = true;
            latencyNs = o.latencyNs_;
        }
        const std::int64_t heard = wake + latencyNs;
        if (mix == nullptr)
            timed = false;
        if (timed) {
            const int need = static_cast<int>(latencyNs * o.rate_.load() / 1'000'000'000) + o.margin_;
            if (need > mix->LatencyFrames())
                mix->SetLatencyFrames(need);
        }
        constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
        std::int64_t done = 0;
        while (bytes >= kFrameBytes) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(st, &data, &n) < 0 || data == nullptr)
                return;
            n = std::min(n, bytes) / kFrameBytes * kFrameBytes;
            if (n == 0) {
                pa_stream_cancel_write(st);
                return;
            }
            const int frames = static_cast<int>(n / kFrameBytes);
            if (timed)
                mix->Render(static_cast<float*>(data), frames, heard + done * 1'000'000'000LL / o.rate_.load(), wake);
            else
                std::fill_n(static_cast<float*>(data), static_cast<std::size_t>(frames) * kChannels, 0.0f);
            if (pa_stream_write(st, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            done += frames;
            bytes -= n;
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<Mixer*> mix_{nullptr}; // the open output's; null while corked
    int margin_ = 0;
    int timings_ = 0;          // updates of the timing asked for by a start and not yet in (the loop's lock)
    std::atomic<int> rate_{0}; // the server's, -1 if it did not say
    std::int64_t latencyNs_ = Mixer::kNoClock; // the last the server told
    std::vector<float> silence_;               // written over a withdrawn buffer (the loop's lock)
};

using Kept = tpx::audio::KeptConnection<Conn>;

} // namespace

void tpx::audio::OpenPulseAhead()
{
    // Without a runtime folder (no desktop session: a bare console, a
    // container) libpulse makes one in /tmp, with a link to it in
    // ~/.config/pulse: not at every start, only once a sound is asked for.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr && std::getenv("PULSE_SERVER") == nullptr)
        return;
    Kept::Get().Ahead();
}

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenPulseOutput()
{
    Conn* conn = Kept::Get().Take(false);
    if (conn == nullptr)
        return nullptr;
    const int rate = conn->Rate();
    auto mix = std::make_shared<Mixer>(kChannels, rate,
                                       static_cast<int>(kTargetUsec * rate / 1'000'000) +
                                           static_cast<int>(std::lround(rate * kMarginSeconds)));
    auto out = std::make_unique<tpx::audio::KeptOutput<Conn>>(conn);
    out->mixer = mix;
    if (!conn->Start(mix)) {
        out->CloseStopped();
        return nullptr;
    }
    return out;
}
