// The MIDI service with a JACK server that stops answering (SIGSTOP) and
// answers again (SIGCONT), run under with-jackd.sh, which names the server's
// process. No call may wait for the stopped server; once it answers again,
// the service works as before.
#include "service.h"
#include "stopped_server.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace tpxtest; // NOLINT(google-build-using-namespace): the stopped server's helpers

TEST(StoppedServer, NoCallWaitsAndTheServiceRecovers)
{
    ASSERT_GT(ServerPid(), 0) << "TPX_JACKD_PID not set: run under with-jackd.sh";
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    ASSERT_EQ(synth.Wait(1).size(), 1u);

    Stopped stopped(ServerPid());
    double ms = 0;

    // Messages are queued for the server's next cycle; once the queue is
    // full they are refused, never waited for.
    double longest = 0;
    MMRESULT last = MMSYSERR_NOERROR;
    for (int i = 0; i < 5000; ++i) { // more than RtMidi's queue holds
        last = Timed([&] { return midiOutShortMsg(h, 0x00004B99); }, ms);
        longest = std::max(longest, ms);
    }
    std::printf("stopped: longest of 5000 messages %.3f ms, the last gave %u\n", longest, last);
    EXPECT_EQ(last, MIDIERR_NOTREADY);
    EXPECT_LT(longest, kBoundMs);

    EXPECT_EQ(Timed([&] { return midiOutClose(h); }, ms), MMSYSERR_NOERROR);
    std::printf("stopped: close %.1f ms\n", ms);
    EXPECT_LT(ms, kBoundMs);
    EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MMSYSERR_INVALHANDLE) << "closed at once for the caller";

    EXPECT_EQ(Timed([] { return midiOutGetNumDevs(); }, ms), 0u) << "a server that does not answer has no devices";
    std::printf("stopped: count %.1f ms\n", ms);
    EXPECT_LT(ms, kBoundMs);

    HMIDIOUT h2 = nullptr;
    const MMRESULT open = Timed([&] { return midiOutOpen(&h2, 0, 0, 0, CALLBACK_NULL); }, ms);
    std::printf("stopped: open %.1f ms\n", ms);
    EXPECT_EQ(open, MIDIERR_NOTREADY);
    EXPECT_EQ(h2, nullptr);
    EXPECT_LT(ms, kBoundMs);
    char text[500];
    EXPECT_EQ(midiOutGetErrorTextA(open, text, sizeof text), MMSYSERR_NOERROR) << "a German text for the code";

    // Once the server answers again, the calls left under way end, and the
    // device is found and opened again.
    stopped.Resume();
    const auto resumed = Clock::now();
    UINT count = 0;
    while ((count = midiOutGetNumDevs()) == 0 && Clock::now() - resumed < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("resumed: the device is found again after %.0f ms\n", Ms(Clock::now() - resumed));
    ASSERT_EQ(count, 1u);
    HMIDIOUT again = nullptr;
    ASSERT_EQ(midiOutOpen(&again, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(again, 0x000000FA), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(again), MMSYSERR_NOERROR);
    const std::vector<MidiEvent> got = synth.Wait(100000, std::chrono::seconds(1));
    EXPECT_NE(std::find(got.begin(), got.end(), MidiEvent{0, {0xFA}}), got.end()) << "the message after recovery";
}

} // namespace
