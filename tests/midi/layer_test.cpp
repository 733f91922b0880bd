// The MIDI service on a machine without MIDI: message splitting, error
// texts, handles, and silence.
#include "service.h"
#include "sequencer_hook.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string NoServer()
{
    return "tpx-no-server-" + std::to_string(getpid());
}

struct SplitCase {
    DWORD msg;
    std::vector<unsigned char> bytes; // empty: refused
};

TEST(ShortMessage, IsSplitByItsStatusByte)
{
    const SplitCase cases[] = {
        {0x00404B99, {0x99, 0x4B, 0x40}}, // note-on, channel 9
        {0x00004B99, {0x99, 0x4B, 0x00}}, // note-on with velocity 0
        {0x7F7F7F80, {0x80, 0x7F, 0x7F}}, // note-off: the top byte is ignored
        {0x112233A5, {0xA5, 0x33, 0x22}},
        {0x00403BB0, {0xB0, 0x3B, 0x40}},
        {0x00400AC9, {0xC9, 0x0A}}, // program change: the second data byte is not sent
        {0x00FF55D3, {0xD3, 0x55}}, // ... even if it is no data byte
        {0x002000E1, {0xE1, 0x00, 0x20}},
        {0x000013F1, {0xF1, 0x13}},
        {0x012345F2, {0xF2, 0x45, 0x23}},
        {0x000005F3, {0xF3, 0x05}},
        {0x00FFFFF6, {0xF6}},
        {0x000000F8, {0xF8}},
        {0x000000FA, {0xFA}},
        {0x000000FE, {0xFE}},
        {0x000000FF, {0xFF}},
        {0x00404B19, {}}, // no status byte: running status is not offered
        {0x00000000, {}},
        {0x0000007F, {}},
        {0x000000F0, {}}, // start and end of a long message
        {0x000000F7, {}},
        {0x000000F4, {}}, // undefined
        {0x000000F5, {}},
        {0x0040FF99, {}},
        {0x00C04B99, {}}, // a data byte with the top bit set
        {0x00408099, {}},
        {0x000080C0, {}},
        {0xFFFFFF99, {}}, // what a note of -1 makes
    };
    for (const SplitCase& c : cases) {
        unsigned char bytes[3] = {0, 0, 0};
        const int n = tpx::midi::SplitShortMsg(c.msg, bytes);
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + n), c.bytes) << std::hex << "msg 0x" << c.msg;
    }
}

TEST(ErrorText, EveryCodeOfTheServiceHasAGermanText)
{
    const MMRESULT codes[] = {MMSYSERR_NOERROR,      MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                              MMSYSERR_ALLOCATED,    MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,
                              MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,   MMSYSERR_INVALPARAM,
                              MIDIERR_NOTREADY,      MIDIERR_NODEVICE};
    std::vector<std::string> seen;
    for (MMRESULT code : codes) {
        char text[500];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(midiOutGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        ASSERT_NE(std::memchr(text, '\0', sizeof text), nullptr);
        EXPECT_GT(std::strlen(text), 10u) << code;
        EXPECT_LT(std::strlen(text), static_cast<size_t>(MAXERRORLENGTH)) << code;
        for (const std::string& other : seen)
            EXPECT_NE(other, text) << code;
        seen.emplace_back(text);
    }
    // Code page 1252, not UTF-8.
    EXPECT_STREQ(tpx::midi::ErrorText(MIDIERR_NODEVICE), "Das MIDI-Ger\xE4t ist nicht mehr vorhanden.");
    EXPECT_NE(std::strstr(tpx::midi::ErrorText(MMSYSERR_INVALHANDLE), "Ung\xFCltig"), nullptr);
}

TEST(ErrorText, UnknownCodesAreReportedAsSuch)
{
    for (MMRESULT code : {12u, 63u, 64u, 69u, 1000u, 0xFFFFFFFFu}) {
        char text[500] = "";
        EXPECT_EQ(midiOutGetErrorTextA(code, text, sizeof text), MMSYSERR_BADERRNUM) << code;
        EXPECT_NE(std::strstr(text, "Unbekannt"), nullptr) << code;
        EXPECT_NE(std::strstr(text, std::to_string(code).c_str()), nullptr) << code;
    }
}

TEST(ErrorText, IsCutToTheBufferAndAlwaysTerminated)
{
    const std::string full = tpx::midi::ErrorText(MMSYSERR_BADDEVICEID);
    for (UINT size : {1u, 2u, 8u, static_cast<UINT>(full.size()), static_cast<UINT>(full.size() + 1)}) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(midiOutGetErrorTextA(MMSYSERR_BADDEVICEID, buf, size), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << size;
        EXPECT_EQ(buf[size], '#') << "written past " << size;
    }
    char buf[4];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(midiOutGetErrorTextA(12345, buf, sizeof buf), MMSYSERR_BADERRNUM);
    EXPECT_STREQ(buf, "Unb");
    EXPECT_EQ(midiOutGetErrorTextA(MMSYSERR_ERROR, buf, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(buf[0], 'U') << "nothing written into a buffer of size 0";
    EXPECT_EQ(midiOutGetErrorTextA(MMSYSERR_ERROR, nullptr, 500), MMSYSERR_INVALPARAM);
}

TEST(Handle, UnknownOrNullHandlesAreRefusedWithoutBeingTouched)
{
    int local = 0;
    // Values that would crash or corrupt memory if they were dereferenced.
    const HMIDIOUT bogus[] = {nullptr, reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0x10)),
                              reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0xDEADBEEF)),
                              reinterpret_cast<HMIDIOUT>(&local), reinterpret_cast<HMIDIOUT>(~UINT_PTR{0})};
    for (HMIDIOUT h : bogus) {
        EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutShortMsg(h, 0x12), MMSYSERR_INVALHANDLE) << "the handle is checked first";
        EXPECT_EQ(midiOutClose(h), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(local, 0);
}

TEST(Open, WithoutMidiEveryDeviceNumberIsBad)
{
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    for (UINT id : {0u, 1u, 0xFFFFFFFFu}) {
        HMIDIOUT h = reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0x77));
        EXPECT_EQ(midiOutOpen(&h, id, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID) << id;
        EXPECT_EQ(h, nullptr) << "a failed open leaves no handle behind";
    }
    EXPECT_EQ(midiOutOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    HMIDIOUT h = nullptr;
    EXPECT_EQ(midiOutOpen(&h, 0, 0, 0, 0x00010000 /* a callback window */), MMSYSERR_INVALFLAG);
}

// The program asks for the count at start: on a machine without MIDI that
// must print nothing, neither from us nor from RtMidi, ALSA or JACK.
TEST(Quiet, NoMidiAtAllPrintsNothing)
{
    const ChildResult r = RunChild({TPX_MIDI_PROBE, "/nonexistent/snd/seq"}, {"JACK_DEFAULT_SERVER=" + NoServer()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 2 5 5 5\n"); // no devices, bad device id, invalid handle
    EXPECT_EQ(r.err, "");
}

} // namespace

int main(int argc, char** argv)
{
    // This process must see no MIDI at all, whatever the machine has.
    setenv("JACK_DEFAULT_SERVER", NoServer().c_str(), 1);
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
