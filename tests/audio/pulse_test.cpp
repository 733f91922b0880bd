// The sound service on a PulseAudio server of the test's own (run under
// with-pulseaudio.sh, or under PipeWire's server for it): what reaches the null
// sink, recorded from its monitor, each frame counted in the sink's own
// timeline. Every sound is heard whole and once; a stop withdraws a sound
// that was asked for but has not started yet.
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSoundFrames = 882;     // 20 ms, every frame loud
constexpr std::int64_t kQuiet = 2000; // frames of silence before an onset

// Records the first channel of the null sink's monitor on a thread of its
// own, and keeps each onset and the loud frames after it.
class Monitor {
public:
    Monitor()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(441 * 2 * sizeof(float)); // 10 ms
        int error = 0;
        pa_ = pa_simple_new(nullptr, "tpx-monitor", PA_STREAM_RECORD, "tpx_null.monitor", "record", &spec, nullptr,
                            &attr, &error);
        if (pa_ != nullptr)
            thread_ = std::thread([this] { Run(); });
    }
    ~Monitor()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pa_ != nullptr)
            pa_simple_free(pa_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool Ok() const { return pa_ != nullptr; }
    std::int64_t Frames() const { return frames_.load(); }
    struct Onset {
        std::int64_t frame;
        long loud;
    };
    std::vector<Onset> Onsets(std::int64_t from) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Onset> out;
        for (const Onset& o : onsets_)
            if (o.frame >= from)
                out.push_back(o);
        return out;
    }
    // Waits until `ms` of the sink's frames have been recorded after `from`.
    bool Hear(std::int64_t from, int ms)
    {
        const std::int64_t want = from + static_cast<std::int64_t>(ms) * kRate / 1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 10000);
        while (Frames() < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Frames() >= want;
    }

private:
    void Run()
    {
        std::vector<float> buf(441 * 2);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(pa_, buf.data(), buf.size() * sizeof(float), &error) < 0)
                return;
            std::lock_guard<std::mutex> hold(lock_);
            const std::int64_t first = frames_.load();
            for (std::size_t i = 0; i < 441; ++i) {
                const std::int64_t f = first + static_cast<std::int64_t>(i);
                if (buf[2 * i] == 0.0f)
                    continue;
                if (f - lastLoud_ > kQuiet)
                    onsets_.push_back({f, 0});
                ++onsets_.back().loud;
                lastLoud_ = f;
            }
            frames_.store(first + 441);
        }
    }

    pa_simple* pa_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> frames_{0};
    mutable std::mutex lock_;
    std::vector<Onset> onsets_;
    std::int64_t lastLoud_ = -1'000'000;
};

const waves::Bytes& Sound()
{
    static const waves::Bytes s =
        waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kSoundFrames, 8000));
    return s;
}

bool Play()
{
    return sndPlaySoundA(reinterpret_cast<LPCSTR>(Sound().data()), SND_MEMORY | SND_ASYNC);
}

class OnPulse : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "harness missed: run under with-pulseaudio.sh";
        ASSERT_TRUE(mon.Ok()) << "harness missed: the monitor of the null sink could not be recorded";
        // The output opens with the first sound; what it plays then is not
        // looked at.
        static bool opened = false;
        if (!opened) {
            opened = true;
            ASSERT_TRUE(Play());
            ASSERT_TRUE(mon.Hear(mon.Frames(), 500)) << "harness missed: the sink ran no frames";
        }
    }
    Monitor mon;
};

TEST_F(OnPulse, EverySoundIsHeardWholeAndOnce)
{
    const std::int64_t from = mon.Frames();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSounds = 12;
    for (int k = 0; k < kSounds; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(100));
        ASSERT_TRUE(Play());
    }
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kSounds)) << "program missed: not every sound was heard once";
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].loud, kSoundFrames) << "program missed: sound " << i << " not heard whole";
        if (i > 0)
            std::printf("sound %zu: %lld frames after the one before (4410 asked for)\n", i,
                        static_cast<long long>(heard[i].frame - heard[i - 1].frame));
    }
}

TEST_F(OnPulse, AStopWithdrawsASoundThatHasNotStarted)
{
    for (int round = 0; round < 5; ++round) {
        const std::int64_t from = mon.Frames();
        ASSERT_TRUE(Play());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
        ASSERT_TRUE(mon.Hear(from, 400)) << "harness missed: the sink ran too few frames";
        EXPECT_TRUE(mon.Onsets(from).empty()) << "program missed: round " << round << ": the sound asked for 3 ms "
                                              << "before the stop sounded after it";
    }
}

TEST_F(OnPulse, AStopWithdrawsWhatTheServerHoldsAndKeepsTheTimeline)
{
    // A sound every 100 ms; every second one is stopped 10, 20 or 30 ms
    // after its call, when it is written into the server's buffer but not
    // yet heard (it is placed the stream's latency, 40 ms and more, after
    // its call). The stopped ones are not heard at all; the others are
    // heard whole, each on the 100 ms grid of the first: the silence written
    // over the server's buffer moved no frame.
    const std::int64_t from = mon.Frames();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSounds = 12;
    for (int k = 0; k < kSounds; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(100));
        ASSERT_TRUE(Play());
        if (k % 2 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (1 + k / 2 % 3)));
            ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
        }
    }
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kSounds / 2))
        << "program missed: a stopped sound was heard, or one not stopped was not";
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].loud, kSoundFrames) << "program missed: sound " << 2 * i << " not heard whole";
        const std::int64_t off = heard[i].frame - heard[0].frame - static_cast<std::int64_t>(i) * 2 * 4410;
        std::printf("sound %zu: %+.2f ms off the grid of the first\n", 2 * i, off * 1000.0 / kRate);
        EXPECT_LT(std::abs(off), 3 * kRate / 1000) << "program missed: sound " << 2 * i << " moved off its place";
    }
}

TEST_F(OnPulse, AStopCutsASoundThatPlays)
{
    // One second of sound, stopped after 300 ms: not heard for longer. The
    // sound began the output's delay (40 ms and more) after its call and the
    // stop is heard at once, so it is heard for that much less.
    const waves::Bytes longSound = waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kRate, 8000));
    const std::int64_t from = mon.Frames();
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(longSound.data()), SND_MEMORY | SND_ASYNC));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), 1u) << "program missed: the sound was not heard once";
    std::printf("heard for %.1f ms of the sink's frames, stopped after 300 ms\n", heard[0].loud * 1000.0 / kRate);
    EXPECT_LT(heard[0].loud, kRate * 320 / 1000) << "program missed: it went on after the stop";
    EXPECT_GT(heard[0].loud, kRate * 150 / 1000) << "program missed: cut before the stop";
}

} // namespace

namespace {

// With nothing else on the server, PulseAudio's null sink takes its time to
// ask the new stream for more than its first buffer: the output is open
// before its clock is known. A Beep then must still return, not wait for
// a moment it cannot know. One process of its own (no monitor recorded).
TEST(LonelySink, ABeepBeforeTheStreamsClockReturns)
{
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "harness missed: run under with-pulseaudio.sh";
    std::atomic<int> done{0};
    std::thread beeps([&] {
        Beep(2160, 4); // opens the output; may give up waiting for it
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        for (int i = 0; i < 3; ++i)
            Beep(2160, 4);
        done = 1;
    });
    for (int i = 0; i < 300 && done == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ADD_FAILURE() << "program missed: Beep did not return within 3 s";
        std::fflush(stdout);
        std::_Exit(1); // the thread waits for ever
    }
    beeps.join();
}

} // namespace
