// The MIDI service on a JACK server (the dummy driver), with JACK clients of
// the test standing in for synthesizers.
#include "service.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

HMIDIOUT OpenDevice(UINT id)
{
    HMIDIOUT h = nullptr;
    EXPECT_EQ(midiOutOpen(&h, id, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << "device " << id;
    return h;
}

TEST(Jack, MessagesArriveAsTheirBytes)
{
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    HMIDIOUT h = OpenDevice(0);
    const DWORD msgs[] = {0x00404B99, 0x00004B99, 0x00007FC9, 0x00003FF2 | (0x01u << 16), 0x000000F8, 0x00000AF3};
    for (DWORD m : msgs)
        EXPECT_EQ(midiOutShortMsg(h, m), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x00004B19), MMSYSERR_INVALPARAM) << "no running status";
    // Closed right after the last message, as the program does with its
    // note-off: nothing may be lost.
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    const std::vector<MidiEvent> want = {
        {0, {0x99, 0x4B, 0x40}}, {0, {0x99, 0x4B, 0x00}}, {0, {0xC9, 0x7F}}, {0, {0xF2, 0x3F, 0x01}}, {0, {0xF8}},
        {0, {0xF3, 0x0A}}};
    EXPECT_EQ(synth.Wait(want.size()), want);
    EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_INVALHANDLE) << "closed handle";
    EXPECT_EQ(midiOutClose(h), MMSYSERR_INVALHANDLE) << "closed twice";
}

// Devices are the inputs in the server's own order, pass-through ports last,
// whether the name or an alias says so.
TEST(Jack, SynthesizersComeBeforePassThroughPorts)
{
    Receiver through("Midi Through", {"Midi Through Port-0"});
    Receiver a("Synth A", {"in"});
    Receiver bridge("bridge", {"midi_playback_1", "midi_playback_2"});
    bridge.SetAlias(0, "alsa_pcm:Midi-Through/midi_playback_1");
    bridge.SetAlias(1, "alsa_pcm:USB-Keyboard/midi_playback_1");
    Receiver b("Synth B", {"in"});
    ASSERT_TRUE(through.Ok() && a.Ok() && bridge.Ok() && b.Ok());

    // The server's order of its inputs, and which of them are pass-through.
    std::vector<std::string> sounding, passing;
    jack_client_t* lister = jack_client_open("lister", JackNoStartServer, nullptr);
    ASSERT_NE(lister, nullptr);
    const char** ports = jack_get_ports(lister, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    for (int i = 0; ports && ports[i]; ++i) {
        const std::string name = ports[i];
        const bool pass = name == through.PortName(0) || name == bridge.PortName(0);
        (pass ? passing : sounding).push_back(name);
    }
    jack_free(ports);
    jack_client_close(lister);
    std::vector<std::string> order = sounding;
    order.insert(order.end(), passing.begin(), passing.end());
    ASSERT_EQ(order.size(), 5u);
    ASSERT_EQ(midiOutGetNumDevs(), 5u);

    // Each device gets a message carrying its number; see where it lands.
    for (UINT id = 0; id < 5; ++id) {
        HMIDIOUT h = OpenDevice(id);
        EXPECT_EQ(midiOutShortMsg(h, 0x000000C0u | (id << 8)), MMSYSERR_NOERROR);
        EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    }
    std::vector<std::string> landed(5);
    for (Receiver* r : {&through, &a, &bridge, &b})
        for (const MidiEvent& ev : r->Wait(r == &bridge ? 2 : 1))
            if (ev.bytes.size() == 2 && ev.bytes[1] < 5)
                landed[ev.bytes[1]] = r->PortName(ev.port);
    EXPECT_EQ(landed, order);
    EXPECT_EQ(landed[4], bridge.PortName(0)) << "the last port with a pass-through alias";
}

TEST(Jack, OwnPortsAreNoDevices)
{
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    HMIDIOUT first = OpenDevice(0);
    HMIDIOUT second = OpenDevice(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    EXPECT_EQ(midiOutShortMsg(second, 0x000000F8), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(first), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(second, 0x000000FA), MMSYSERR_NOERROR) << "closing one leaves the other";
    EXPECT_EQ(midiOutClose(second), MMSYSERR_NOERROR);
    EXPECT_EQ(synth.Wait(2), (std::vector<MidiEvent>{{0, {0xF8}}, {0, {0xFA}}}));
    HMIDIOUT h = nullptr;
    EXPECT_EQ(midiOutOpen(&h, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(Jack, ADeviceThatWentAwayGivesAnError)
{
    auto synth = std::make_unique<Receiver>("Synth", std::vector<std::string>{"in"});
    ASSERT_TRUE(synth->Ok());
    HMIDIOUT h = OpenDevice(0);
    EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
    synth.reset();
    EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MIDIERR_NODEVICE);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    // A new synthesizer of the same name is not the device that was opened.
    Receiver again("Synth", {"in"});
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(midiOutShortMsg(h, 0x00004B99), MIDIERR_NODEVICE);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(again.Wait(1, std::chrono::milliseconds(100)).empty());
}

// RtMidi goes on queueing for a server that has gone; once its queue is full
// it would wait for ever. The service must notice and refuse instead. Run in
// a process of its own, before the service has met the outer server.
TEST(Jack, AServerThatWentAwayGivesAnError)
{
    const std::string outer = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
    // Named after the outer server, so that the entry the killed server
    // leaves in JACK's registry goes to the next server of that name.
    const std::string name = outer + "-dying";
    PrivateJackd server(name);
    ASSERT_TRUE(server.Running());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    {
        Receiver synth("Synth", {"in"});
        ASSERT_TRUE(synth.Ok());
        HMIDIOUT h = OpenDevice(0);
        EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_NOERROR);
        EXPECT_EQ(synth.Wait(1).size(), 1u);
        server.Kill();
        MMRESULT last = MMSYSERR_NOERROR;
        for (int i = 0; i < 5000; ++i) // far more than RtMidi's queue holds
            last = midiOutShortMsg(h, 0x00404B99);
        EXPECT_EQ(last, MIDIERR_NODEVICE);
        EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
        EXPECT_EQ(midiOutGetNumDevs(), 0u);
        synth.Abandon();
    }
    setenv("JACK_DEFAULT_SERVER", outer.c_str(), 1);
}

TEST(Jack, NothingIsPrintedWithAServerEither)
{
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    const ChildResult r = RunChild({TPX_MIDI_PROBE, "/nonexistent/snd/seq"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 0 0 0 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(synth.Wait(2), (std::vector<MidiEvent>{{0, {0x99, 0x4B, 0x40}}, {0, {0x99, 0x4B, 0x00}}}));
}

} // namespace
