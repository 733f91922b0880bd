// An output of the test backends (sound_null.cpp, sound_disk.cpp): no sound
// system, a thread that renders the mixer's buffers on the monotonic clock
// and hands them to a sink. Buffer k is rendered once its due time, the
// opening time plus k buffers, has come, and is rendered as due then even
// when the thread runs late: frame n of the output stands for the monotonic
// time start + n / rate, to the sample, however busy the machine is.
#pragma once

#include "output.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tpx::audio {

// Where the rendered buffers go.
class Sink {
public:
    virtual ~Sink() = default;
    // Interleaved frames as the mixer rendered them.
    virtual void Write(const float* samples, int frames, int channels) = 0;
    // After the last Write.
    virtual void Finish() {}
};

class ClockedOutput final : public Output {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBufferFrames = 256;
    static constexpr int kLatencyFrames = kBufferFrames + 33; // as the sound card's output

    // Starts rendering at once; `sink` may be null (nothing is kept).
    explicit ClockedOutput(std::unique_ptr<Sink> sink);
    ~ClockedOutput() override;

    // The monotonic time of frame 0.
    std::int64_t StartNs() const { return start_; }

    bool Running() override { return true; }
    bool CloseStopped() override { return true; }
    // Kept open to the end: its frames are one timeline of the whole run
    // (the disk backend's file would start anew with a new output).
    bool ClosesWhenIdle() const override { return false; }
    void Close() override;

private:
    void Run();

    std::unique_ptr<Sink> sink_;
    std::int64_t start_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tpx::audio
