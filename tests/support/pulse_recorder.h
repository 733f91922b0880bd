// A PulseAudio client of the tests' own (libpulse's asynchronous API) that
// records a source, by default the monitor of the default sink, as a desktop
// recorder does: on PulseAudio itself and on PipeWire's pipewire-pulse alike.
//
// Every recorded frame is stamped in the sink's own sample timeline: frame i
// of the recording is frame StreamFrame(i) of the record stream, which the
// server fills from the sink's rendering one frame for one frame, so the
// distance between two sounds is counted in the sink's samples and not in
// the system clock's time (a null sink runs by the monotonic clock, a sound
// card by its crystal: neither matches the other exactly). A hole that the
// server marks in the stream is kept in the timeline as silence and noted:
// whatever falls in it is the harness's miss, not the program's.
//
// The stream asks for the latency it is given (its fragment size, adjusted
// by the server as a desktop stream's is: 10 ms for a low-latency recorder,
// 100 ms as most desktop programs ask), which is what the sink then renders
// in blocks of. Its buffer on the server holds 10 s, so nothing is dropped
// unread while the recorder's thread runs.
//
// The recorder also notes when each read had the stream up to its position
// (CLOCK_MONOTONIC, in microseconds as JACK's times are), so that a frame can
// be placed in the machine's time (UsecsOf, FrameAt): the earliest such time,
// on a line fitted through the reads. A sink renders ahead of the real time
// by up to its latency (a null sink by its block, a card by its buffer), so
// that time is when the sink rendered the frame and the server passed it on,
// not when a card would play it; distances in the recording are to be read
// in frames.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tpxtest {

class PulseRecorder {
public:
    // Connects as client NAME to the server the environment names
    // (PULSE_SERVER), records `device` (nullptr: the monitor of the sink that
    // is the default now)
    // in 32-bit float at `rate` with `channels`, asking for `latencyMs`, and
    // keeps up to `seconds` from Start() on.
    PulseRecorder(const char* name, double seconds, double latencyMs, const char* device = nullptr,
                  unsigned rate = 44100, int channels = 2);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Whether the stream records; if not, Error() says why.
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // The source the server connected the stream to, and the latency it
    // gave the stream (its fragment size) in ms.
    const std::string& Device() const { return device_; }
    double FragmentMs() const { return fragmentMs_; }

    // Recording starts with the next data read and ends with Stop() or when
    // the room for `seconds` is used up.
    void Start() { on_.store(true, std::memory_order_release); }
    void Stop() { on_.store(false, std::memory_order_release); }
    bool Full() const { return Frames() == capacity_; }

    // What was recorded so far (safe while it records).
    std::size_t Frames() const { return written_.load(std::memory_order_acquire); }
    unsigned Rate() const { return rate_; }
    int Channels() const { return channels_; }
    std::vector<float> Samples(int channel = 0) const;
    // The record stream's frame (from the start of the stream) of recorded
    // frame i: frames of the sink's timeline, holes included.
    std::uint64_t StreamFrame(std::size_t frame) const { return first_ + frame; }
    // Frames of the recording that were holes in the stream (the harness's
    // misses), and the first of them.
    std::size_t LostFrames() const { return lost_.load(std::memory_order_acquire); }
    std::size_t FirstLost() const { return firstLost_.load(std::memory_order_acquire); }
    // CLOCK_MONOTONIC time at which recorded frame i reached the recorder at
    // the earliest, in microseconds, and the recorded frame that reached it
    // at such a time (-1 before the recording).
    double UsecsOf(std::size_t frame) const;
    double FrameAt(double usecs) const;
    // The sink's rate measured against the monotonic clock, in parts per
    // million off its nominal rate (a null sink's is near 0, a card's not).
    double RatePpm() const;

private:
    struct Stamp {
        double usecs;  // CLOCK_MONOTONIC at the read
        double frames; // the stream's frames read by then
    };
    void Fit(double& slope, double& offset) const;
    static void OnContextState(pa_context* c, void* self);
    static void OnStreamState(pa_stream* s, void* self);
    static void OnRead(pa_stream* s, std::size_t bytes, void* self);
    void Take(const float* data, std::size_t frames);
    void Fail(const char* what);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool ok_ = false;
    std::string error_;
    std::string device_;
    double fragmentMs_ = 0;
    unsigned rate_;
    int channels_;
    std::size_t capacity_;
    std::vector<float> samples_; // interleaved
    std::vector<Stamp> stamps_;
    std::atomic<bool> on_{false};
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> stamped_{0};
    std::atomic<std::size_t> lost_{0};
    std::atomic<std::size_t> firstLost_{0};
    // Only the mainloop's thread touches these until the first frame is kept.
    std::uint64_t position_ = 0; // frames of the stream read so far
    std::uint64_t first_ = 0;    // the stream's frame of recorded frame 0
    bool started_ = false;
};

} // namespace tpxtest
