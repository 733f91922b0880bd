/*
 * Paces a mixer without a sound card: a thread renders each buffer once the monotonic clock
 * reaches its due time, and closing joins that thread before finishing the sink.
 */
#include "clocked.h"

#include "clock.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace tpx::audio {

ClockedOutput::ClockedOutput(std::unique_ptr<Sink> sink) : sink_(std::move(sink)), start_(core::MonotonicNs())
{
    mixer = std::make_shared<Mixer>(kChannels, kRate, kLatencyFrames, Mixer::Layout::Interleaved);
    thread_ = std::thread(&ClockedOutput::Run, this);
    // The first buffer is due at once; it sets the mixer's clock.
    while (!mixer->HasClock())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

ClockedOutput::~ClockedOutput()
{
    Close();
}

// A repeated call, such as the destructor's after an explicit close, returns early, so the sink is
// finished once.
void ClockedOutput::Close()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_)
            return;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (sink_)
        sink_->Finish();
}

void ClockedOutput::Run()
{
    std::vector<float> buffer(static_cast<std::size_t>(kBufferFrames) * kChannels);
    std::int64_t frame = 0;
    std::unique_lock<std::mutex> held(lock_);
    while (!stop_) {
        // Reckoned from the total frame count, so rounding never accumulates: frame 256 is due
        // 5,804,989 ns after the start.
        const std::int64_t due = start_ + std::llround(static_cast<double>(frame) * 1e9 / kRate);
        const std::int64_t now = core::MonotonicNs();
        if (now < due) {
            // Close can cut this wait short; looping rechecks both the stop flag and the time.
            wake_.wait_for(held, std::chrono::nanoseconds(due - now));
            continue;
        }
        // Unlocked so that Close can set the flag during a slow write.
        held.unlock();
        mixer->Render(buffer.data(), kBufferFrames, due);
        if (sink_)
            sink_->Write(buffer.data(), kBufferFrames, kChannels);
        frame += kBufferFrames;
        held.lock();
    }
}

} // namespace tpx::audio
