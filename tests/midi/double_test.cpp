// The MIDI test backends (tpx_midi_null, tpx_midi_disk; this file runs
// against each): one device, calls checked as the real service checks them.
#include "win32.h"

#include <gtest/gtest.h>

namespace {

TEST(MidiDouble, OneDeviceThatTakesShortMessages)
{
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_NE(h, nullptr);
    HMIDIOUT second = nullptr;
    ASSERT_EQ(midiOutOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(second, h);

    struct Case {
        DWORD msg;
        MMRESULT result;
    };
    const Case cases[] = {
        {0x00404B99, MMSYSERR_NOERROR},    // note-on
        {0x00004B99, MMSYSERR_NOERROR},    // note-off
        {0x000005C0, MMSYSERR_NOERROR},    // program change, two bytes
        {0x000000F8, MMSYSERR_NOERROR},    // clock, one byte
        {0x00000040, MMSYSERR_INVALPARAM}, // no status byte
        {0x00C04B99, MMSYSERR_INVALPARAM}, // a data byte with the top bit
        {0x000000F0, MMSYSERR_INVALPARAM}, // SysEx has no short form
    };
    for (const Case& c : cases)
        EXPECT_EQ(midiOutShortMsg(h, c.msg), c.result) << std::hex << c.msg;

    EXPECT_EQ(midiOutClose(second), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    // Closed and made-up handles touch nothing.
    EXPECT_EQ(midiOutShortMsg(h, 0x00404B99), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(reinterpret_cast<HMIDIOUT>(0x1234)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x00404B99), MMSYSERR_INVALHANDLE);
}

TEST(MidiDouble, RefusesWhatTheServiceRefuses)
{
    HMIDIOUT h = reinterpret_cast<HMIDIOUT>(0x1);
    EXPECT_EQ(midiOutOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutOpen(&h, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(midiOutOpen(&h, 0, 0, 0, 0x00030000 /* CALLBACK_FUNCTION */), MMSYSERR_INVALFLAG);
    EXPECT_EQ(h, nullptr);
}

} // namespace
