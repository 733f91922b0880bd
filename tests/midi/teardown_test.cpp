// Closing a device on JACK while the client's process callback is in the
// middle of reading the device's message queue, run under with-jackd.sh. The
// callback is held inside its reads, and the port's removal ends only once
// one is under way (queue_hold.cpp), so that the close always meets one: no
// read may find its queue freed. Also after a server that was stopped for
// longer than RtMidi waits for a cycle answers again, when the answer to the
// port's removal and the cycles the server catches up on come together.
#include "service.h"
#include "queue_hold.h"
#include "stopped_server.h"
#include "support.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace tpxtest; // NOLINT(google-build-using-namespace): the stopped server's helpers

struct Case {
    const char* name;
    bool stopped; // the close is asked for while the server is stopped
};

class Teardown : public testing::TestWithParam<Case> {};

// Whether some port is connected to `port`, asked of the server by a client
// of the test's own.
bool Connected(jack_client_t* watch, const std::string& port)
{
    jack_port_t* p = jack_port_by_name(watch, port.c_str());
    return p && jack_port_connected(p) > 0;
}

TEST_P(Teardown, NoQueueIsReadAfterItsEnd)
{
    const Case& c = GetParam();
    if (c.stopped) {
        ASSERT_GT(ServerPid(), 0) << "TPX_JACKD_PID not set: run under with-jackd.sh";
    }
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    jack_client_t* watch = jack_client_open("Watch", JackNoStartServer, nullptr);
    ASSERT_NE(watch, nullptr);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    ASSERT_EQ(synth.Wait(1).size(), 1u) << "the note before the close";

    // Each process cycle of the device's client now lasts longer than a
    // cycle of the server: one is always under way.
    TpxHoldQueueReads(10);
    {
        std::optional<Stopped> stop;
        if (c.stopped)
            stop.emplace(ServerPid());
        EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MMSYSERR_NOERROR);
        EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
        if (c.stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            stop->Resume();
        }
    }
    // The close ends on the service's own thread: its port leaves the
    // server. Reads under way then end too.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Connected(watch, synth.PortName(0)) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Connected(watch, synth.PortName(0))) << "the closed device is still connected";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int afterFree = TpxQueueReadsAfterFree();
    TpxHoldQueueReads(0);
    EXPECT_EQ(afterFree, 0) << "the process callback read a queue that had been freed";

    // The device opens again and plays what it is sent now, and nothing
    // that was left over from before the close (the note-off sent while the
    // server was stopped).
    const size_t before = synth.Wait(100000, std::chrono::milliseconds(100)).size();
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x000000FA), MMSYSERR_NOERROR);
    const std::vector<MidiEvent> got = synth.Wait(100000, std::chrono::seconds(1));
    const std::vector<MidiEvent> after(got.begin() + static_cast<std::ptrdiff_t>(std::min(before, got.size())),
                                       got.end());
    EXPECT_EQ(after, (std::vector<MidiEvent>{{0, {0xFA}}})) << "what arrived after the device was opened again";
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    jack_client_close(watch);
}

INSTANTIATE_TEST_SUITE_P(Close, Teardown,
                         testing::Values(Case{"WhileTheServerRuns", false}, Case{"WhileTheServerIsStopped", true}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
