// Placing sounds in the output stream, driven by a simulated device on a
// virtual clock: its buffers come late by a varying amount, as real ones do.
#include "mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using tpx::audio::Clip;
using tpx::audio::Mixer;

constexpr int kRate = 44100;
constexpr int kBuffer = 256;
constexpr int kLatency = 288;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'000 * kMs;

// A stereo device calling the mixer every kBuffer frames. Buffer k is due
// at kStart + k periods of its own clock (plus `stall` once the stall has
// begun) and comes up to 0.4 ms late, every fourth one on time.
struct Device {
    Mixer mixer{2, kRate, kLatency};
    std::vector<float> out; // what was played, interleaved
    std::int64_t buffers = 0;
    std::int64_t stallAt = INT64_MAX; // from this buffer on, everything is `stall` later
    std::int64_t stall = 0;
    double ppm = 0; // how much faster the device's clock runs than the system's

    double DeviceRate() const { return kRate * (1 + ppm * 1e-6); }
    std::int64_t Due(std::int64_t k) const
    {
        return kStart + std::llround(k * kBuffer * 1e9 / DeviceRate()) + (k >= stallAt ? stall : 0);
    }
    std::int64_t Arrival(std::int64_t k) const
    {
        const std::uint32_t h = static_cast<std::uint32_t>(k) * 2654435761u;
        return Due(k) + (k % 4 == 0 ? 0 : (h >> 8) % 400'000);
    }
    void RunUntil(std::int64_t t)
    {
        while (Arrival(buffers) <= t) {
            out.resize(out.size() + 2 * kBuffer);
            mixer.Render(out.data() + out.size() - 2 * kBuffer, kBuffer, Arrival(buffers));
            ++buffers;
        }
    }
    // Where the device's own clock puts a call at time t: the frame due then.
    std::int64_t FrameAt(std::int64_t t) const
    {
        const std::int64_t shifted = stallAt != INT64_MAX && t >= Due(stallAt) - stall ? t - stall : t;
        return std::llround((shifted - kStart) * DeviceRate() / 1e9);
    }
    float Left(std::int64_t frame) const { return out[2 * frame]; }
};

std::unique_ptr<Clip> MakeClip(std::int64_t frames, float (*value)(std::int64_t))
{
    auto c = std::make_unique<Clip>();
    c->frames = frames;
    for (std::int64_t i = 0; i < frames; ++i) {
        c->samples.push_back(value(i));
        c->samples.push_back(value(i));
    }
    return c;
}

TEST(Mixer, SoundsStartAtAFixedDelayAfterTheCallToTheSample)
{
    struct Scenario {
        const char* what;
        std::int64_t stall;
        double ppm;
    };
    for (const Scenario& sc : {Scenario{"steady", 0, 0}, Scenario{"after the device stalled", 50 * kMs, 0},
                               Scenario{"device clock slow", 0, -200}, Scenario{"device clock fast", 0, 200}}) {
        SCOPED_TRACE(sc.what);
        Device dev;
        dev.stallAt = 100;
        dev.stall = sc.stall;
        dev.ppm = sc.ppm;
        auto tick = MakeClip(8, [](std::int64_t i) { return i == 0 ? 1.0f : 0.0f; });
        std::vector<std::pair<std::int64_t, std::int64_t>> calls; // time, expected first frame
        std::uint32_t rng = 12345;
        for (int i = 0; i < 60; ++i) {
            rng = rng * 1664525u + 1013904223u;
            const std::int64_t t = kStart + 50 * kMs + i * 23 * kMs + rng % (5 * kMs);
            if (t > dev.Due(dev.stallAt) - sc.stall - 10 * kMs && t < dev.Due(dev.stallAt) + 30 * kMs)
                continue; // not while the device is stuck
            dev.RunUntil(t);
            ASSERT_NE(dev.mixer.Play(tick.get(), t), 0u);
            calls.emplace_back(t, dev.FrameAt(t) + kLatency);
        }
        dev.RunUntil(calls.back().first + 100 * kMs);
        ASSERT_GE(calls.size(), 50u);
        for (const auto& [t, expected] : calls) {
            std::int64_t found = -1;
            for (std::int64_t f = expected - kBuffer; f < expected + kBuffer && found < 0; ++f)
                if (dev.Left(f) == 1.0f)
                    found = f;
            EXPECT_NEAR(static_cast<double>(found), static_cast<double>(expected), 1.0) << "call at " << t;
        }
        EXPECT_EQ(tick->users.load(), 0);
    }
}

// A device that stalls for seconds (a JACK server that stopped answering)
// and goes on where it stopped: a sound asked for meanwhile plays as soon
// as it goes on, and those asked for after it at their fixed delay, not put
// off by the length of the stall.
TEST(Mixer, ASoundAskedForDuringAStallPlaysWhenTheDeviceGoesOn)
{
    Device dev;
    dev.stallAt = 100;
    dev.stall = 2000 * kMs;
    auto tick = MakeClip(8, [](std::int64_t i) { return i == 0 ? 1.0f : 0.0f; });
    const std::int64_t during = dev.Due(99) + 1000 * kMs;
    dev.RunUntil(during);
    ASSERT_EQ(dev.buffers, 100);
    ASSERT_NE(dev.mixer.Play(tick.get(), during), 0u);
    std::vector<std::pair<std::int64_t, std::int64_t>> after; // time, expected first frame
    for (std::int64_t ms : {100, 150, 600, 1500}) {
        const std::int64_t t = dev.Due(100) + ms * kMs;
        dev.RunUntil(t);
        ASSERT_NE(dev.mixer.Play(tick.get(), t), 0u);
        after.emplace_back(t, dev.FrameAt(t) + kLatency);
    }
    dev.RunUntil(after.back().first + 100 * kMs);
    std::vector<std::int64_t> ticks;
    for (std::int64_t f = 0; f < static_cast<std::int64_t>(dev.out.size() / 2); ++f)
        if (dev.Left(f) == 1.0f)
            ticks.push_back(f);
    ASSERT_EQ(ticks.size(), 1 + after.size()) << "each sound once";
    EXPECT_EQ(ticks[0], 100 * kBuffer) << "the sound of the stall, as the device goes on";
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR(static_cast<double>(ticks[i + 1]), static_cast<double>(after[i].second), 1.0)
            << "call at " << after[i].first;
    EXPECT_EQ(tick->users.load(), 0);
}

TEST(Mixer, ANewSoundCutsOffThePlayingOneAndStopSilences)
{
    Device dev;
    auto up = MakeClip(1000, [](std::int64_t i) { return (i + 1) / 1000.0f; });
    auto down = MakeClip(1000, [](std::int64_t i) { return -(i + 1) / 1000.0f; });
    const std::int64_t t1 = kStart + 20 * kMs, t2 = t1 + 5 * kMs, t3 = t2 + 10 * kMs;
    dev.RunUntil(t1);
    const std::uint64_t a = dev.mixer.Play(up.get(), t1);
    dev.RunUntil(t2);
    EXPECT_FALSE(dev.mixer.Ended(a));
    const std::uint64_t b = dev.mixer.Play(down.get(), t2);
    dev.RunUntil(t3);
    // The stop takes effect at the first frame not yet rendered.
    const std::int64_t fs = static_cast<std::int64_t>(dev.out.size() / 2);
    const std::uint64_t s = dev.mixer.Stop(t3);
    dev.RunUntil(t3 + 50 * kMs);

    const std::int64_t fa = dev.FrameAt(t1) + kLatency, fb = dev.FrameAt(t2) + kLatency;
    ASSERT_LT(fb - fa, 1000) << "the second call comes while the first sound plays";
    ASSERT_LT(fb, fs) << "the second sound has begun when the stop comes";
    for (std::int64_t f = fa - 300; f < fs + 2000; ++f) {
        float expected = 0.0f;
        if (f >= fa && f < fb)
            expected = up->samples[2 * (f - fa)];
        else if (f >= fb && f < fs)
            expected = down->samples[2 * (f - fb)];
        // The clock may put a start one frame off; compare around the edges loosely.
        if (std::abs(f - fa) <= 1 || std::abs(f - fb) <= 1 || std::abs(f - fs) <= 1)
            continue;
        ASSERT_FLOAT_EQ(dev.Left(f), expected) << "frame " << f - fa << " after the first start";
        ASSERT_FLOAT_EQ(dev.out[2 * f + 1], expected);
    }
    EXPECT_TRUE(dev.mixer.Ended(a));
    EXPECT_TRUE(dev.mixer.Ended(b));
    EXPECT_TRUE(dev.mixer.Ended(s));
    EXPECT_EQ(up->users.load(), 0);
    EXPECT_EQ(down->users.load(), 0);
}

TEST(Mixer, AStopWithdrawsASoundOrToneStillToStart)
{
    // Asked for, then stopped within the delay: neither sounds, and a sound
    // asked for after the stop keeps its own place.
    for (bool tone : {false, true}) {
        Device dev;
        auto tick = MakeClip(100, [](std::int64_t) { return 1.0f; });
        const std::int64_t t1 = kStart + 20 * kMs, t2 = t1 + 2 * kMs, t3 = t2 + 30 * kMs;
        dev.RunUntil(t1);
        const std::uint64_t a = tone ? dev.mixer.Tone(2160, 200, t1) : dev.mixer.Play(tick.get(), t1);
        dev.RunUntil(t2);
        dev.mixer.Stop(t2);
        dev.RunUntil(t3);
        EXPECT_TRUE(dev.mixer.Ended(a)) << tone;
        dev.mixer.Play(tick.get(), t3);
        dev.RunUntil(t3 + 50 * kMs);
        std::vector<std::int64_t> loud;
        for (std::int64_t f = 0; f < static_cast<std::int64_t>(dev.out.size() / 2); ++f)
            if (dev.Left(f) != 0.0f)
                loud.push_back(f);
        ASSERT_EQ(loud.size(), 100u) << tone << ": only the sound after the stop";
        EXPECT_NEAR(static_cast<double>(loud[0]), static_cast<double>(dev.FrameAt(t3) + kLatency), 1.0) << tone;
        EXPECT_EQ(tick->users.load(), 0);
    }
}

TEST(Mixer, PlanarBuffersHoldTheSameSoundChannelByChannel)
{
    // The same requests into an interleaved and a planar mixer: a sound whose
    // channels differ, cut off by a tone, a sound again and a stop.
    Mixer flat(2, kRate, kLatency), planar(2, kRate, kLatency, Mixer::Layout::Planar);
    Clip clip;
    clip.frames = 700;
    for (std::int64_t i = 0; i < clip.frames; ++i) {
        clip.samples.push_back((i + 1) / 1000.0f);
        clip.samples.push_back(-(i + 1) / 2000.0f);
    }
    std::vector<float> a(2 * kBuffer), b(2 * kBuffer);
    int sounding = 0;
    for (int k = 0; k < 40; ++k) {
        const std::int64_t t = kStart + std::llround(k * kBuffer * 1e9 / kRate);
        for (Mixer* m : {&flat, &planar}) {
            if (k == 2)
                m->Play(&clip, t + 1 * kMs);
            if (k == 4)
                m->Tone(2160, 300, t + 3 * kMs);
            if (k == 8)
                m->Play(&clip, t);
            if (k == 10)
                m->Stop(t + 2 * kMs);
        }
        flat.Render(a.data(), kBuffer, t);
        planar.Render(b.data(), kBuffer, t);
        for (int i = 0; i < kBuffer; ++i) {
            ASSERT_EQ(b[i], a[2 * i]) << "left, buffer " << k << " frame " << i;
            ASSERT_EQ(b[kBuffer + i], a[2 * i + 1]) << "right, buffer " << k << " frame " << i;
            sounding += a[2 * i] != 0.0f;
        }
    }
    EXPECT_GT(sounding, 1000);
    EXPECT_EQ(clip.users.load(), 0);
}

TEST(Mixer, BeforeTheFirstBufferASoundStartsAtOnce)
{
    Device dev;
    auto tick = MakeClip(3, [](std::int64_t i) { return i == 0 ? 1.0f : 0.5f; });
    EXPECT_FALSE(dev.mixer.HasClock());
    dev.mixer.Play(tick.get(), kStart - 3 * kMs);
    dev.RunUntil(kStart + 10 * kMs);
    EXPECT_TRUE(dev.mixer.HasClock());
    EXPECT_EQ(dev.Left(0), 1.0f);
    EXPECT_EQ(dev.Left(2), 0.5f);
    EXPECT_EQ(dev.Left(3), 0.0f);
}

TEST(Mixer, ToneHasItsFrequencyAndLength)
{
    Device dev;
    const std::int64_t t = kStart + 30 * kMs;
    dev.RunUntil(t);
    const std::int64_t frames = 176; // 4 ms
    const std::uint64_t r = dev.mixer.Tone(2160, frames, t);
    const std::int64_t first = dev.FrameAt(t) + kLatency;
    EXPECT_EQ(dev.mixer.StartFrame(t), first);
    EXPECT_FALSE(dev.mixer.Ended(r));
    dev.RunUntil(t + 50 * kMs);
    EXPECT_TRUE(dev.mixer.Ended(r));

    std::int64_t on = -1, off = -1;
    int crossings = 0;
    float peak = 0;
    for (std::int64_t f = first - kBuffer; f < first + 2 * kBuffer; ++f) {
        const float v = dev.Left(f);
        if (v != 0.0f) {
            if (on < 0)
                on = f;
            off = f;
        }
        if (on >= 0 && f > on && (v < 0) != (dev.Left(f - 1) < 0) && dev.Left(f - 1) != 0.0f && v != 0.0f)
            ++crossings;
        peak = std::max(peak, std::abs(v));
        EXPECT_EQ(dev.out[2 * f + 1], v);
    }
    EXPECT_NEAR(static_cast<double>(on), static_cast<double>(first), 1.0);
    EXPECT_NEAR(static_cast<double>(off - on + 1), static_cast<double>(frames), 1.0);
    // 2160 Hz for 4 ms: 17.3 half waves.
    EXPECT_NEAR(crossings, 17, 1);
    EXPECT_GT(peak, 0.3f);
    EXPECT_LE(peak, 1.0f);
}

} // namespace
