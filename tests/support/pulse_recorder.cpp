/*
 * Records a PulseAudio source into memory on libpulse's threaded mainloop and relates the recorded
 * frames to the monotonic clock. The constructor waits under the mainloop's lock until the stream
 * is ready or a step fails, which leaves ok_ false and a text in error_. After that the mainloop's
 * thread runs OnRead, which passes each fragment to Take and then notes a stamp. Readers on other
 * threads go by the counters written_ and stamped_, stored with release after the data they count.
 * Fit draws a line through the stamps for the conversions between frames and time.
 */
#include "pulse_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace tpxtest {

namespace {

double MonotonicUsecs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Room for the stream's time sampled at every read: reads come once a
// fragment at most, and a fragment is at least a millisecond.
constexpr double kStampsPerSecond = 1000;

} // namespace

PulseRecorder::PulseRecorder(const char* name, double seconds, double latencyMs, const char* device, unsigned rate,
                             int channels)
    : rate_(rate), channels_(std::max(1, channels)), capacity_(static_cast<std::size_t>(std::max(0.0, seconds) * rate))
{
    // Both buffers get their full size here, so the reading thread never reallocates under a
    // caller of Samples() or Fit(). For 8 s of stereo at 44100 that is 352800 frames, 705600
    // floats and 8064 stamps.
    samples_.assign(capacity_ * static_cast<std::size_t>(channels_), 0.0f);
    stamps_.resize(static_cast<std::size_t>(std::max(0.0, seconds) * kStampsPerSecond) + 64);
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        error_ = "no mainloop";
        return;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
    if (context_ == nullptr) {
        error_ = "no context";
        return;
    }
    pa_context_set_state_callback(context_, OnContextState, this);
    // Locked before the thread starts, so no state change can slip in between a check of the state
    // and the wait for the next.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_unlock(loop_);
        error_ = "the mainloop's thread did not start";
        return;
    }
    // No server of its own: the environment names the one to record.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Fail("cannot connect");
        pa_threaded_mainloop_unlock(loop_);
        return;
    }
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(context_);
        if (st == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(st)) {
            Fail("connection to the server failed");
            pa_threaded_mainloop_unlock(loop_);
            return;
        }
        // The wait gives up the lock while it sleeps and holds it again on return; the state is
        // then read afresh, as a signal does not say what changed.
        pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, static_cast<std::uint8_t>(channels_)};
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, static_cast<unsigned>(channels_), PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "tpx recorder", &spec, &map);
    if (stream_ == nullptr) {
        Fail("no stream");
        pa_threaded_mainloop_unlock(loop_);
        return;
    }
    pa_stream_set_state_callback(stream_, OnStreamState, this);
    pa_stream_set_read_callback(stream_, OnRead, this);
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(pa_frame_size(&spec));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(10 * rate_) * frameBytes;
    // In bytes: 10 ms of stereo float at 44100 is 441 frames of 8 bytes, 3528. The fields set to
    // -1 below matter to playback only.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(latencyMs * 1000), &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    std::string source = device != nullptr ? device : "";
    if (source.empty()) {
        // The default sink's monitor by name: pipewire-pulse knows no
        // @DEFAULT_MONITOR@.
        struct Ask {
            PulseRecorder* self;
            std::string sink;
            bool done;
        } ask{this, "", false};
        pa_operation* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* i, void* a) {
                Ask* k = static_cast<Ask*>(a);
                if (i != nullptr && i->default_sink_name != nullptr)
                    k->sink = i->default_sink_name;
                // Set even when the server gave no answer, or the constructor would wait on; the
                // empty sink name then ends in the error below.
                k->done = true;
                pa_threaded_mainloop_signal(k->self->loop_, 0);
            },
            &ask);
        while (op != nullptr && !ask.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        if (op != nullptr)
            pa_operation_unref(op);
        if (ask.sink.empty()) {
            Fail("the server names no default sink");
            pa_threaded_mainloop_unlock(loop_);
            return;
        }
        source = ask.sink + ".monitor";
    }
    // DONT_MOVE keeps the server from moving the stream to another source, which would mix two
    // timelines in one recording.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        Fail("cannot record");
        pa_threaded_mainloop_unlock(loop_);
        return;
    }
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(stream_);
        if (st == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(st)) {
            Fail(("cannot record " + source).c_str());
            pa_threaded_mainloop_unlock(loop_);
            return;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    if (const char* dev = pa_stream_get_device_name(stream_))
        device_ = dev;
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_))
        fragmentMs_ = static_cast<double>(pa_bytes_to_usec(got->fragsize, &spec)) / 1000.0;
    ok_ = true;
    pa_threaded_mainloop_unlock(loop_);
}

PulseRecorder::~PulseRecorder()
{
    // The thread is stopped first, and without the lock held: from here no callback runs, so
    // stream and context can go without locking. The null checks cover a constructor that returned
    // early.
    if (loop_ != nullptr)
        pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr)
        pa_threaded_mainloop_free(loop_);
}

void PulseRecorder::Fail(const char* what)
{
    error_ = what;
    if (context_ != nullptr) {
        error_ += ": ";
        error_ += pa_strerror(pa_context_errno(context_));
    }
}

void PulseRecorder::OnContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseRecorder*>(self)->loop_, 0);
}

void PulseRecorder::OnStreamState(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseRecorder*>(self)->loop_, 0);
}

void PulseRecorder::Take(const float* data, std::size_t frames)
{
    if (!on_.load(std::memory_order_acquire)) {
        // Frames that are not kept still count, so positions run from the start of the stream.
        position_ += frames;
        return;
    }
    if (!started_) {
        started_ = true;
        // Taken before this fragment is added: with 4410 frames gone by unrecorded, recorded frame
        // 0 is stream frame 4410.
        first_ = position_;
    }
    const std::size_t have = written_.load(std::memory_order_relaxed);
    // Cut to the room left: with 100 frames free, a fragment of 441 keeps 100. Once full, n is 0.
    const std::size_t n = std::min(frames, capacity_ - have);
    const std::size_t ch = static_cast<std::size_t>(channels_);
    if (data != nullptr)
        std::memcpy(samples_.data() + have * ch, data, n * ch * sizeof(float));
    else if (n > 0) {
        // A hole: silence in the timeline, and the harness's miss.
        if (lost_.load(std::memory_order_relaxed) == 0)
            firstLost_.store(have, std::memory_order_relaxed);
        // Nothing is written for a hole, as the samples are zero from the start. The release lets
        // whoever sees the count also see firstLost_.
        lost_.fetch_add(n, std::memory_order_release);
    }
    position_ += frames;
    written_.store(have + n, std::memory_order_release);
}

void PulseRecorder::OnRead(pa_stream* s, std::size_t, void* self)
{
    PulseRecorder* r = static_cast<PulseRecorder*>(self);
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(r->channels_);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // No bytes means the queue is empty. A hole has bytes but null data, and must be dropped
        // like any fragment to get past it.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        r->Take(static_cast<const float*>(data), bytes / frameBytes);
        pa_stream_drop(s);
    }
    // When the recorder had the stream up to its position: the envelope of
    // these is the sink's timeline in the machine's time.
    if (r->started_) {
        const std::size_t i = r->stamped_.load(std::memory_order_relaxed);
        // With the stamps used up, samples are still taken and the fit rests on the stamps there
        // are.
        if (i < r->stamps_.size()) {
            r->stamps_[i] = {MonotonicUsecs(), static_cast<double>(r->position_)};
            r->stamped_.store(i + 1, std::memory_order_release);
        }
    }
}

std::vector<float> PulseRecorder::Samples(int channel) const
{
    const std::size_t n = Frames();
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::vector<float> out(n);
    // An unknown channel gives silence of the full length, not an empty vector.
    if (channel < 0 || channel >= channels_)
        return out;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = samples_[i * ch + static_cast<std::size_t>(channel)];
    return out;
}

// usecs = slope * streamFrame + offset, along the earliest reads: a read
// comes at the earliest when its data is there, and often later. The slope
// is fitted (least squares) through the earliest read of each half second,
// the offset is that of the earliest read of all.
void PulseRecorder::Fit(double& slope, double& offset) const
{
    const std::size_t n = stamped_.load(std::memory_order_acquire);
    const double nominal = 1e6 / rate_;
    slope = nominal;
    offset = 0;
    if (n == 0)
        return;
    // Around the first stamp, to keep the sums exact in doubles.
    const double f0 = stamps_[0].frames, u0 = stamps_[0].usecs;
    const double bin = rate_ / 2.0;
    double sf = 0, su = 0, sff = 0, sfu = 0;
    std::size_t points = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t best = i, j = i;
        const double end = stamps_[i].frames + bin;
        // Compares how late the reads are against the nominal rate: at 44100, frame 441 at 10300
        // us is 300 late, frame 882 at 20100 us only 100, so the second is kept.
        for (; j < n && stamps_[j].frames < end; ++j)
            if (stamps_[j].usecs - nominal * stamps_[j].frames < stamps_[best].usecs - nominal * stamps_[best].frames)
                best = j;
        const double f = stamps_[best].frames - f0, u = stamps_[best].usecs - u0;
        sf += f;
        su += u;
        sff += f * f;
        sfu += f * u;
        ++points;
        i = std::max(j, i + 1);
    }
    const double d = static_cast<double>(points) * sff - sf * sf;
    // Fewer than three points are too few to trust over the nominal slope. Shifting the origin to
    // the first stamp does not alter the slope.
    if (points >= 3 && d > 0)
        slope = (static_cast<double>(points) * sfu - sf * su) / d;
    double early = stamps_[0].usecs - slope * f0;
    // The smallest intercept puts the line on or below every stamp.
    for (std::size_t i = 1; i < n; ++i)
        early = std::min(early, stamps_[i].usecs - slope * stamps_[i].frames);
    offset = early;
}

double PulseRecorder::UsecsOf(std::size_t frame) const
{
    double slope = 0, offset = 0;
    Fit(slope, offset);
    return slope * static_cast<double>(StreamFrame(frame)) + offset;
}

double PulseRecorder::FrameAt(double usecs) const
{
    double slope = 0, offset = 0;
    Fit(slope, offset);
    // The inverse of UsecsOf: with slope 20, offset 1000 and first_ 50, 3000 us is stream frame
    // 100, recorded frame 50. There is no upper limit, so a late time gives a frame past the end.
    const double f = (usecs - offset) / slope - static_cast<double>(first_);
    return f < 0 ? -1 : f;
}

double PulseRecorder::RatePpm() const
{
    double slope = 0, offset = 0;
    Fit(slope, offset);
    // The slope is time per frame, so a fast sink has a smaller one and comes out positive: 19.998
    // us against a nominal 20 is about +100 ppm.
    return (1e6 / rate_ / slope - 1) * 1e6;
}

} // namespace tpxtest
