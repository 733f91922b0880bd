/*
 * Steps shared by tests that kill a JACK server and start another under the same name. A test
 * first selects the private name, then plays a note, kills the server with its shutdown callbacks
 * held, starts the successor and checks that MIDI works there. The helpers use fatal assertions,
 * which leave only the helper, so callers must check for failure themselves.
 */
#include "replaced.h"

#include "shutdown_hold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

PrivateServerName::PrivateServerName(const std::string& suffix)
{
    const char* outer = std::getenv("JACK_DEFAULT_SERVER");
    outer_ = outer != nullptr ? outer : "";
    name_ = outer_ + suffix;
}

PrivateServerName::~PrivateServerName()
{
    setenv("JACK_DEFAULT_SERVER", outer_.c_str(), 1);
}

void PrivateServerName::Use() const
{
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

void KillHoldingShutdowns(PrivateJackd& server, int holdMs)
{
    // Set before the kill, because a callback reads the delay once, as it begins.
    TpxHoldShutdownCallbacks(holdMs);
    kill(server.Pid(), SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (TpxShutdownCallbacksWaiting() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(TpxShutdownCallbacksWaiting(), 0) << "harness missed: no shutdown callback was held";
    server.Kill(); // reaped
}

void MidiOnTheFirstServer(HMIDIOUT& h, Receiver& synth)
{
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The low byte goes first: 0x00404B99 arrives as 99 4B 40.
    ASSERT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    ASSERT_EQ(synth.Wait(1).size(), 1u) << "the note before the server was killed";
}

void MidiOnTheNewServer(HMIDIOUT h, Receiver& synth)
{
    // `h` is a copy, so reopening below leaves the caller's handle unchanged.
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
    // Wait returns every event so far, so `synth` must have received nothing earlier.
    EXPECT_EQ(synth.Wait(2), (std::vector<MidiEvent>{{0, {0x99, 0x4B, 0x40}}, {0, {0x99, 0x4B, 0x00}}}));
}
