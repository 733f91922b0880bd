// The MIDI service when its JACK server is killed and replaced by one of the
// same name, run under with-jackd.sh (whose server names the private ones).
// libjack frees every client of the process at the next open of any client
// once it has seen a server die, and a shutdown callback not yet delivered
// then never comes; the callbacks are held back here (shutdown_hold.cpp) so
// that the next open always comes first. No client that libjack freed may
// be called again, and the service works on the new server.
#include "service.h"
#include "shutdown_hold.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(ReplacedServer, NoFreedClientIsCalledAndTheNewServerIsUsed)
{
    const std::string outer = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
    // Named after the outer server, so that the entry a killed server leaves
    // in JACK's registry goes to the next server of that name.
    const std::string name = outer + "-replaced";
    auto server = std::make_unique<PrivateJackd>(name);
    ASSERT_TRUE(server->Running()) << "harness missed: the private server did not start";
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);

    auto synth = std::make_unique<Receiver>("Synth", std::vector<std::string>{"in"});
    ASSERT_TRUE(synth->Ok());
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    ASSERT_EQ(synth->Wait(1).size(), 1u) << "the note before the server was killed";

    // Killed: libjack's threads see it at once, their callbacks wait.
    TpxHoldShutdownCallbacks(3000);
    kill(server->Pid(), SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (TpxShutdownCallbacksWaiting() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(TpxShutdownCallbacksWaiting(), 0) << "harness missed: no shutdown callback was held";
    server->Kill(); // reaped
    synth->Abandon();

    // The new server of the same name; its start, like any open in the
    // process (the sound output's, here the test's own probe), frees every
    // client libjack still holds.
    server = std::make_unique<PrivateJackd>(name);
    ASSERT_TRUE(server->Running()) << "harness missed: the new server did not start";
    Receiver again("Synth", {"in"});
    ASSERT_TRUE(again.Ok());

    EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MIDIERR_NODEVICE) << "the device was on the old server";
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    // The close ends on the service's own thread; the device on the new
    // server is found meanwhile or after it.
    UINT count = 0;
    const auto found = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((count = midiOutGetNumDevs()) == 0 && std::chrono::steady_clock::now() < found)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(count, 1u) << "program missed: no device on the new server";
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(again.Wait(2), (std::vector<MidiEvent>{{0, {0x99, 0x4B, 0x40}}, {0, {0x99, 0x4B, 0x00}}}));
    EXPECT_EQ(TpxShutdownCallbacksRun(), 0) << "harness missed: a held callback came after all";
    TpxHoldShutdownCallbacks(0);
    again.Close();
    setenv("JACK_DEFAULT_SERVER", outer.c_str(), 1);
}

} // namespace
