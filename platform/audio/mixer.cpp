#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tpx::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneLevel = 0.5;
constexpr double kToneRampSeconds = 0.0003; // soft edges, no clicks
// How fast the clock follows buffers that all come late: a device clock
// this much slower than the system's is still followed.
constexpr double kClockCreep = 2.5e-4;

} // namespace

Mixer::Mixer(int channels, int rate, int latencyFrames, Layout layout)
    : channels_(channels), rate_(rate), latency_(latencyFrames), layout_(layout)
{
}

Mixer::~Mixer()
{
    Reset();
}

std::int64_t Mixer::TimeOfFrame(std::int64_t frame) const
{
    const std::int64_t anchor = anchor_.load(std::memory_order_acquire);
    if (anchor == kNoClock)
        return kNoClock;
    return anchor + std::llround(static_cast<double>(frame) * 1e9 / rate_);
}

std::int64_t Mixer::StartFrame(std::int64_t nowNs) const
{
    const std::int64_t anchor = anchor_.load(std::memory_order_acquire);
    if (anchor == kNoClock)
        return -1;
    return std::llround(static_cast<double>(nowNs - anchor) * rate_ / 1e9) + LatencyFrames();
}

std::int64_t Mixer::LostNs() const
{
    return std::max<std::int64_t>(20'000'000, 4 * 1'000'000'000LL * LatencyFrames() / rate_);
}

std::int64_t Mixer::Reckon(std::int64_t at, std::int64_t from, std::int64_t to) const
{
    if (at < 0 || from == kNoClock || to == kNoClock || to == from ||
        (!serverClock_ && std::abs(to - from) <= LostNs()))
        return at;
    // The moment `at` stood for, as a frame of the clock now. A moment the
    // stream has passed meanwhile is due at once.
    return std::max<std::int64_t>(0, at - std::llround(static_cast<double>(to - from) * rate_ / 1e9));
}

std::uint64_t Mixer::Push(Request r, std::int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(producerLock_);
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kQueue) {
        if (r.clip)
            r.clip->users.fetch_sub(1, std::memory_order_release);
        return 0;
    }
    // Requests start in the order they were made. A stream that lost time
    // (its server stalled) has its clock started afresh, and a request made
    // before that is reckoned anew: one made during the stall is not put off
    // by the length of the stall, nor are those after it.
    const std::int64_t anchor = anchor_.load(std::memory_order_acquire);
    const std::int64_t start =
        anchor == kNoClock ? -1 : std::llround(static_cast<double>(nowNs - anchor) * rate_ / 1e9) + LatencyFrames();
    lastAt_ = Reckon(lastAt_, lastAnchor_, anchor);
    lastAnchor_ = anchor;
    r.at = std::max(start, lastAt_);
    r.anchor = anchor;
    lastAt_ = r.at;
    if (r.kind == Kind::Stop)
        lastAt_ = r.at = -1; // at once, and what comes after it is placed by its own time
    r.seq = ++lastSeq_;
    queue_[head % kQueue] = r;
    head_.store(head + 1, std::memory_order_release);
    return r.seq;
}

std::uint64_t Mixer::Play(Clip* clip, std::int64_t nowNs)
{
    Request r;
    r.kind = Kind::Play;
    r.clip = clip;
    clip->users.fetch_add(1, std::memory_order_relaxed);
    return Push(r, nowNs);
}

std::uint64_t Mixer::Tone(double freq, std::int64_t frames, std::int64_t nowNs)
{
    Request r;
    r.kind = Kind::Tone;
    // Above the output's Nyquist frequency a tone can only alias: silence.
    r.step = freq < rate_ / 2.0 ? 2 * kPi * freq / rate_ : 0.0;
    r.frames = frames;
    return Push(r, nowNs);
}

std::uint64_t Mixer::Stop(std::int64_t nowNs)
{
    return Push(Request{}, nowNs);
}

void Mixer::UpdateClock(std::int64_t frame, int frames, std::int64_t nowNs)
{
    const std::int64_t seen = nowNs - std::llround(static_cast<double>(frame) * 1e9 / rate_);
    std::int64_t anchor = anchor_.load(std::memory_order_relaxed);
    // A buffer later than a few periods means the stream lost time (an
    // overrun, a stall): start the clock afresh from it.
    if (serverClock_ || anchor == kNoClock || seen < anchor || seen - anchor > LostNs())
        anchor = seen;
    else
        anchor += std::min<std::int64_t>(seen - anchor, std::llround(kClockCreep * frames * 1e9 / rate_) + 1);
    anchor_.store(anchor, std::memory_order_release);
}

void Mixer::Release(const Request& r)
{
    if (r.clip)
        r.clip->users.fetch_sub(1, std::memory_order_release);
    ended_.store(std::max(ended_.load(std::memory_order_relaxed), r.seq), std::memory_order_release);
}

void Mixer::EndVoice()
{
    if (!voice_.active)
        return;
    voice_.active = false;
    Release(voice_.req);
}

void Mixer::Apply(const Request& r)
{
    EndVoice();
    if (r.kind == Kind::Stop) {
        Release(r);
        return;
    }
    voice_.active = true;
    voice_.req = r;
    voice_.pos = 0;
}

void Mixer::RenderVoice(float* out, int frames, int at, int count)
{
    if (!voice_.active)
        return;
    const Request& r = voice_.req;
    const std::int64_t length = r.kind == Kind::Play ? r.clip->frames : r.frames;
    const int n = static_cast<int>(std::min<std::int64_t>(count, length - voice_.pos));
    // Where frame `i` of channel `c` goes, and how far apart two frames are.
    const bool planar = layout_ == Layout::Planar;
    const std::ptrdiff_t frameStep = planar ? 1 : channels_;
    const std::ptrdiff_t channelStep = planar ? frames : 1;
    float* first = out + at * frameStep;
    if (r.kind == Kind::Play) {
        const float* in = r.clip->samples.data() + voice_.pos * channels_;
        if (!planar) {
            std::copy_n(in, static_cast<std::ptrdiff_t>(n) * channels_, first);
        } else {
            for (int c = 0; c < channels_; ++c) {
                float* o = first + c * channelStep;
                for (int i = 0; i < n; ++i)
                    o[i] = in[i * channels_ + c];
            }
        }
    } else {
        const double ramp = std::max(1.0, std::min(rate_ * kToneRampSeconds, length / 4.0));
        for (int i = 0; i < n; ++i) {
            const std::int64_t k = voice_.pos + i;
            const double edge = std::min({1.0, (k + 0.5) / ramp, (length - k - 0.5) / ramp});
            const float v = static_cast<float>(kToneLevel * edge * std::sin(r.step * (k + 0.5)));
            for (int c = 0; c < channels_; ++c)
                first[i * frameStep + c * channelStep] = v;
        }
    }
    voice_.pos += n;
    if (voice_.pos >= length)
        EndVoice();
}

void Mixer::Render(float* out, int frames, std::int64_t nowNs, std::int64_t wakeNs)
{
    const std::int64_t first = position_;
    const std::int64_t end = first + frames;
    UpdateClock(first, frames, nowNs);
    lastRender_.store(wakeNs != kNoClock ? wakeNs : nowNs, std::memory_order_release);

    // Take the new requests; should the list be full, the oldest is dropped.
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        const Request& r = queue_[tail % kQueue];
        if (r.kind == Kind::Stop) {
            // Withdraws what sounds and what is still to start.
            EndVoice();
            for (std::size_t i = 0; i < npending_; ++i)
                Release(pending_[i]);
            npending_ = 0;
            Release(r);
            continue;
        }
        if (npending_ == kQueue) {
            Release(pending_[0]);
            std::copy(pending_ + 1, pending_ + npending_, pending_);
            --npending_;
        }
        pending_[npending_++] = queue_[tail % kQueue];
    }
    tail_.store(tail, std::memory_order_release);
    const std::int64_t anchor = anchor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < npending_; ++i) {
        pending_[i].at = Reckon(pending_[i].at, pending_[i].anchor, anchor);
        pending_[i].anchor = anchor;
    }

    std::memset(out, 0, static_cast<std::size_t>(frames) * channels_ * sizeof(float));
    position_ = end;
    if (!voice_.active && npending_ == 0)
        return; // silence, the usual case
    std::size_t next = 0;
    for (std::int64_t pos = first; pos < end;) {
        // Requests whose moment has come, or passed (they start at once).
        while (next < npending_ && pending_[next].at <= pos)
            Apply(pending_[next++]);
        const std::int64_t until = next < npending_ ? std::min(end, pending_[next].at) : end;
        RenderVoice(out, frames, static_cast<int>(pos - first), static_cast<int>(until - pos));
        pos = until;
    }
    std::copy(pending_ + next, pending_ + npending_, pending_);
    npending_ -= next;
}

void Mixer::Reset()
{
    EndVoice();
    for (std::size_t i = 0; i < npending_; ++i)
        Release(pending_[i]);
    npending_ = 0;
    std::lock_guard<std::mutex> lock(producerLock_);
    for (std::size_t t = tail_.load(); t != head_.load(); ++t)
        Release(queue_[t % kQueue]);
    tail_.store(head_.load());
    ended_.store(lastSeq_);
    lastAt_ = -1;
    lastAnchor_ = kNoClock;
    position_ = 0;
    anchor_.store(kNoClock);
    lastRender_.store(kNoClock);
}

} // namespace tpx::audio
