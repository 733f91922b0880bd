// The output's real-time side: sounds and tones placed in the output stream
// at a fixed delay after the call that asks for them, to the sample.
//
// Callers (any thread) hand requests to the audio thread through a lock-free
// queue; the audio thread never allocates, locks or frees. The calling time
// is mapped to a stream position with the stream's own sample clock: each
// buffer tells when its first frame was due, and the earliest of these
// (buffers can only come late, not early) fixes the clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tpx::audio {

// A sound ready for the output: interleaved at the output's channel count
// and rate. `users` counts the requests and the voice that still refer to
// it; the audio thread only ever decrements it, so whoever owns the clip can
// free it once it is 0 and no new request can be made for it.
struct Clip {
    std::vector<float> samples;
    std::int64_t frames = 0;
    std::atomic<int> users{0};
};

class Mixer {
public:
    static constexpr std::int64_t kNoClock = INT64_MIN;

    // How Render lays out a buffer: frame after frame, or channel after
    // channel (each `frames` long), as JACK keeps its ports.
    enum class Layout : std::uint8_t { Interleaved, Planar };

    Mixer(int channels, int rate, int latencyFrames, Layout layout = Layout::Interleaved);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    ~Mixer();

    int Channels() const { return channels_; }
    int Rate() const { return rate_; }
    int LatencyFrames() const { return latency_.load(std::memory_order_acquire); }
    // A longer delay for the requests made from now on, when the server's
    // period grew beyond it (any thread, the audio thread included).
    void SetLatencyFrames(int frames) { latency_.store(frames, std::memory_order_release); }
    // Before the stream starts: the times given to Render are the server's
    // own times of each buffer (JACK's cycle times, PulseAudio's timing
    // info), without the jitter of a wake-up. The clock is then taken as
    // given, buffer by buffer, and follows the sound card's clock; a request
    // still pending keeps its moment when the clock moves.
    void UseServerClock() { serverClock_ = true; }
    Layout BufferLayout() const { return layout_; }

    // Caller side. Each request starts at the stream position that `nowNs`
    // (monotonic clock) maps to, plus the latency, cutting off what plays;
    // a stop takes effect at the first frame not yet rendered and withdraws
    // every sound still to start, so that it is heard at once, not a delay
    // later. They return the request's number, 0 if it could not be queued.
    std::uint64_t Play(Clip* clip, std::int64_t nowNs);
    std::uint64_t Tone(double freq, std::int64_t frames, std::int64_t nowNs);
    std::uint64_t Stop(std::int64_t nowNs);

    // True once the sound of that request has ended: played out, cut off,
    // stopped or dropped.
    bool Ended(std::uint64_t request) const { return ended_.load(std::memory_order_acquire) >= request; }
    // Whether the stream clock is known (a buffer has been rendered).
    bool HasClock() const { return anchor_.load(std::memory_order_acquire) != kNoClock; }
    // The monotonic time of the last buffer rendered, kNoClock before the first.
    std::int64_t LastRenderNs() const { return lastRender_.load(std::memory_order_acquire); }
    // The monotonic time at which the stream reaches `frame`, kNoClock before the first buffer.
    std::int64_t TimeOfFrame(std::int64_t frame) const;
    // The stream position a request made at `nowNs` starts at (-1: at once, the clock is not known yet).
    std::int64_t StartFrame(std::int64_t nowNs) const;

    // Audio thread: fills `frames` frames (in the mixer's layout), the
    // buffer whose first frame is due at `nowNs`; `wakeNs`, if given, is
    // when the audio thread woke for it (where `nowNs` is the server's time).
    void Render(float* out, int frames, std::int64_t nowNs, std::int64_t wakeNs = kNoClock);

    // With the audio thread stopped: forgets every sound and the clock.
    void Reset();

private:
    enum class Kind : std::uint8_t { Play, Tone, Stop };
    struct Request {
        Kind kind = Kind::Stop;
        Clip* clip = nullptr;
        double step = 0; // tone: radians per frame
        std::int64_t frames = 0;
        std::int64_t at = 0;
        std::int64_t anchor = kNoClock; // the stream clock `at` was reckoned by
        std::uint64_t seq = 0;
    };
    struct Voice {
        bool active = false;
        Request req;
        std::int64_t pos = 0;
    };

    std::uint64_t Push(Request r, std::int64_t nowNs);
    // How late a buffer must be for the stream to have lost time.
    std::int64_t LostNs() const;
    // `at`, reckoned by the clock `from`, on the clock `to`: changed only
    // when the clock was started afresh in between.
    std::int64_t Reckon(std::int64_t at, std::int64_t from, std::int64_t to) const;
    void UpdateClock(std::int64_t frame, int frames, std::int64_t nowNs);
    void Apply(const Request& r);
    void Release(const Request& r);
    void EndVoice();
    // Frames [at, at + n) of the buffer `out`, `frames` long.
    void RenderVoice(float* out, int frames, int at, int n);

    const int channels_;
    const int rate_;
    std::atomic<int> latency_;
    const Layout layout_;
    bool serverClock_ = false;

    // Request queue: one producer at a time (producerLock_), the audio thread consumes.
    static constexpr std::size_t kQueue = 64;
    Request queue_[kQueue];
    std::atomic<std::size_t> head_{0}; // next to write
    std::atomic<std::size_t> tail_{0}; // next to read
    std::mutex producerLock_;
    std::uint64_t lastSeq_ = 0;
    std::int64_t lastAt_ = -1;
    std::int64_t lastAnchor_ = kNoClock; // the clock lastAt_ was reckoned by

    // Stream clock: monotonic time of frame 0 as the audio thread sees it.
    std::atomic<std::int64_t> anchor_{kNoClock};
    std::atomic<std::int64_t> lastRender_{kNoClock};
    std::atomic<std::uint64_t> ended_{0};

    // Audio thread only.
    Request pending_[kQueue];
    std::size_t npending_ = 0;
    Voice voice_;
    std::int64_t position_ = 0;
};

} // namespace tpx::audio
