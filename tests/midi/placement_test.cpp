// Where on JACK a short message lands, run under with-jackd.sh: a message
// sent at time t goes out in the cycle and at the frame of t plus one period
// of the server and the margin the sound service keeps, as a sound asked for
// at t starts. Recorded by the tests' JACK recorder, timed by the server's
// cycle times. How close they come on a busy machine is the benchmark's
// (bench/midi/placement_bench.cpp); this test checks the frame each lands on.
#include "hub.h"
#include "jack_recorder.h"
#include "service.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Now on JACK's clock, which need not be the monotonic one: the monotonic
// clock taken on either side of a look at JACK's.
std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t JackMinusMonotonicUs()
{
    const std::int64_t before = NowUs();
    const auto jack = static_cast<std::int64_t>(jack_get_time());
    return jack - (before + NowUs()) / 2;
}

TEST(Placement, EachMessageLandsAtItsCallPlusTheSoundsDelay)
{
    tpxtest::JackRecorder rec("Synth", tpxtest::JackRecorder::Kind::Midi, 10);
    ASSERT_TRUE(rec.Ok()) << "harness missed: no recorder on the server";
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    rec.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Calls at every place of a cycle (the gaps walk through it), and two
    // at once, which keep their order.
    std::vector<std::int64_t> sent;
    std::vector<DWORD> msgs;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 977) % 7000));
        const DWORD msg = 0x00400099u | (static_cast<DWORD>(30 + i) << 8);
        const std::int64_t t = NowUs();
        ASSERT_EQ(midiOutShortMsg(h, msg), MMSYSERR_NOERROR);
        sent.push_back(t);
        msgs.push_back(msg);
        if (i % 20 == 0) {
            const DWORD off = msg & 0x0000FFFFu;
            sent.push_back(NowUs());
            ASSERT_EQ(midiOutShortMsg(h, off), MMSYSERR_NOERROR);
            msgs.push_back(off);
        }
    }
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rec.Stop();

    const std::vector<tpxtest::MidiEvent> got = rec.Events();
    ASSERT_EQ(got.size(), msgs.size()) << "every message arrives once";
    if (rec.MissedCycles() > 0 || rec.ServerXRuns() > 0)
        GTEST_SKIP() << "harness missed: " << rec.MissedCycles() << " cycles of the recorder and " << rec.ServerXRuns()
                     << " XRuns of the server; the frames tell nothing then";
    const std::int64_t offset = JackMinusMonotonicUs();
    const double rate = rec.Rate();
    const double delayFrames = rec.PeriodFrames() + std::round(rate * tpx::jack::kPlacementMarginSeconds);
    double prev = -1;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const DWORD m = msgs[i];
        const std::vector<unsigned char> want = {static_cast<unsigned char>(m & 0xFF),
                                                 static_cast<unsigned char>((m >> 8) & 0xFF),
                                                 static_cast<unsigned char>((m >> 16) & 0xFF)};
        EXPECT_EQ(std::vector<unsigned char>(got[i].bytes.begin(), got[i].bytes.begin() + got[i].size), want)
            << "message " << i;
        // Frames on the recorder's clock: where the call was, where it landed.
        const double at = rec.FrameAt(static_cast<double>(sent[i] + offset));
        const double landed = rec.FrameAt(got[i].usecs);
        ASSERT_GE(at, 0) << "harness missed: the call at " << sent[i] << " us was before the recording";
        // A frame either way for the rounding of the clocks in between.
        EXPECT_NEAR(landed - at, delayFrames, 1.5) << "message " << i << " sent at " << sent[i] << " us";
        EXPECT_GE(landed, prev) << "message " << i << " before the one sent before it";
        prev = landed;
    }
}

} // namespace
