// The program's MIDI module on the real MIDI service and a JACK server, with
// a message box that records instead of showing.
#include "service.h"
#include "midi.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Drives OpenMidi, CloseMidi and the note calls through the module's own globals, then checks what
// reached a receiver and which boxes came up. MessageBoxA appends each call here as a Box and then
// runs g_whileShown, so a test can re-enter the module with a box still up. The globals outlive a
// test, so the fixture resets them before each one.
struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int bingo; // g_HadBingo while the box is up
};

std::vector<Box> g_boxes;
std::function<void()> g_whileShown; // what the box's message loop runs

// The literal is split because a hex escape takes in every hex digit after it: unsplit, \xD6 would
// swallow the "ff" of "ffnen".
const char* const kOpenFailed = "Fehler beim \xD6"
                                "ffnen des MIDI-Ger\xE4ts";
const char* const kCloseFailed = "Fehler beim Schlie\xDF"
                                 "en des MIDI-Ger\xE4ts";
const char* const kNoteOnFailed = "Fehler bei Note On";
const char* const kNoteOffFailed = "Fehler bei Note Off";
// Not null, yet never handed out by midiOutOpen, so the service answers MMSYSERR_INVALHANDLE.
const HMIDIOUT kBogus = reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0xBAD0));

} // namespace

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    // Recorded before the hook runs, so an outer box precedes the nested ones; g_HadBingo is
    // copied now because it may change later.
    g_boxes.push_back({hWnd, lpText, lpCaption, uType, g_HadBingo});
    if (g_whileShown)
        g_whileShown();
    return IDOK;
}

namespace {

// The expected text comes from the service itself, so a test checks which error code was shown,
// not its wording.
std::string Text(MMRESULT code)
{
    return tpx::midi::ErrorText(code);
}

void ExpectBox(const Box& box, const char* caption, MMRESULT code)
{
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.text, Text(code));
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
}

// Takes no arguments so that it fits the function pointers in the table of cases below.
void NoteOn()
{
    MidiNoteOn(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiVelo), static_cast<char>(g_MidiChan));
}

void NoteOff()
{
    MidiNoteOff(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiChan));
}

class ProgramMidi : public testing::Test {
protected:
    void SetUp() override
    {
        g_MidiOpen = FALSE;
        g_HdlMidiOut = nullptr;
        g_HadBingo = FALSE; // a fresh run
        g_boxes.clear();
        g_whileShown = nullptr;
    }
    void TearDown() override
    {
        // The hook may hold references to locals of the test that has just ended.
        g_whileShown = nullptr;
        // Closes what a test left open, for instance when an ASSERT ended it early.
        if (g_MidiOpen)
            midiOutClose(g_HdlMidiOut);
    }
};

TEST_F(ProgramMidi, DefaultClickNoteArrivesAsItsBytes)
{
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    OpenMidi(g_MidiDev);
    ASSERT_EQ(g_MidiOpen, TRUE);
    NoteOn();
    NoteOff();
    CloseMidi();
    EXPECT_EQ(g_MidiOpen, FALSE);
    // The note-off goes out as a note-on with velocity 0, hence 0x99 in both messages.
    EXPECT_EQ(synth.Wait(2), (std::vector<MidiEvent>{{0, {0x99, 0x4B, 0x40}}, {0, {0x99, 0x4B, 0x00}}}));
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ProgramMidi, RefusedOpenShowsItsBoxEachTimeAndOnlyTheFirstNoteFailure)
{
    ASSERT_EQ(midiOutGetNumDevs(), 0u);
    OpenMidi(g_MidiDev);
    OpenMidi(g_MidiDev);
    ASSERT_EQ(g_boxes.size(), 2u);
    ExpectBox(g_boxes[0], kOpenFailed, MMSYSERR_BADDEVICEID);
    ExpectBox(g_boxes[1], kOpenFailed, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(g_MidiOpen, FALSE);
    // In MIDI mode every beat's note-on now fails; one box for all of them.
    for (int beat = 0; beat < 5; ++beat)
        NoteOn();
    ASSERT_EQ(g_boxes.size(), 3u);
    ExpectBox(g_boxes[2], kNoteOnFailed, MMSYSERR_INVALHANDLE);
    CloseMidi(); // nothing open: nothing shown
    EXPECT_EQ(g_boxes.size(), 3u);
}

TEST_F(ProgramMidi, TheFirstNoteFailureIsShownWhicheverNoteItWas)
{
    const struct {
        void (*first)();
        void (*second)();
        const char* caption;
    } cases[] = {{NoteOn, NoteOff, kNoteOnFailed}, {NoteOff, NoteOn, kNoteOffFailed}};
    for (const auto& c : cases) {
        // Both cases run within one test, so the once-per-run flag must be cleared by hand between
        // them.
        SetUp();
        g_HdlMidiOut = kBogus;
        c.first();
        c.second();
        c.first();
        ASSERT_EQ(g_boxes.size(), 1u) << c.caption;
        ExpectBox(g_boxes[0], c.caption, MMSYSERR_INVALHANDLE);
        EXPECT_EQ(g_boxes[0].bingo, TRUE) << "flag set before the box";
    }
}

// While the box is up its message loop goes on running the click's timer:
// further failing notes there must not stack up boxes.
TEST_F(ProgramMidi, NotesFailingWhileTheBoxIsUpShowNothing)
{
    int nested = 0;
    g_whileShown = [&] {
        // The limit ends the recursion if the flag were set only after the box: that would give 4
        // boxes and nested == 4 instead of 1 and 1.
        if (nested++ < 3)
            NoteOn();
    };
    NoteOn();
    EXPECT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(nested, 1);
}

TEST_F(ProgramMidi, ANoteErrorIsShownOncePerRunEvenAcrossReopening)
{
    auto synth = std::make_unique<Receiver>("Synth", std::vector<std::string>{"in"});
    ASSERT_TRUE(synth->Ok());
    OpenMidi(g_MidiDev);
    ASSERT_EQ(g_MidiOpen, TRUE);
    synth.reset(); // the synthesizer quits while the click runs
    NoteOn();
    ASSERT_EQ(g_boxes.size(), 1u);
    ExpectBox(g_boxes[0], kNoteOnFailed, MIDIERR_NODEVICE);
    NoteOff();
    CloseMidi();
    EXPECT_EQ(g_MidiOpen, FALSE);

    Receiver again("Synth", {"in"});
    ASSERT_TRUE(again.Ok());
    OpenMidi(g_MidiDev);
    ASSERT_EQ(g_MidiOpen, TRUE);
    // This note has a receiver; the note-off after Close() has none, and stays silent because
    // reopening does not clear the flag.
    NoteOn();
    again.Close();
    NoteOff();
    CloseMidi();
    EXPECT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_MidiOpen, FALSE);
}

TEST_F(ProgramMidi, ClosingWhenNothingIsOpenDoesNothing)
{
    Receiver synth("Synth", {"in"});
    ASSERT_TRUE(synth.Ok());
    OpenMidi(g_MidiDev);
    ASSERT_EQ(g_MidiOpen, TRUE);
    // Only the flag says closed while the handle is still good, so a CloseMidi that went by the
    // handle would be caught by the next send.
    g_MidiOpen = FALSE;
    CloseMidi();
    EXPECT_EQ(midiOutShortMsg(g_HdlMidiOut, 0x000000F8), MMSYSERR_NOERROR) << "the device was closed";
    // TearDown skips the device while the flag is FALSE, so the test closes it itself.
    EXPECT_EQ(midiOutClose(g_HdlMidiOut), MMSYSERR_NOERROR);
    g_HdlMidiOut = kBogus;
    CloseMidi();
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ProgramMidi, AFailedCloseIsShownEachTimeAndLeavesTheDeviceOpen)
{
    g_MidiOpen = TRUE;
    g_HdlMidiOut = kBogus;
    CloseMidi();
    CloseMidi();
    // Unlike note failures, close failures are not limited to one box per run.
    ASSERT_EQ(g_boxes.size(), 2u);
    ExpectBox(g_boxes[0], kCloseFailed, MMSYSERR_INVALHANDLE);
    ExpectBox(g_boxes[1], kCloseFailed, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(g_MidiOpen, TRUE);
    // Keeps TearDown from trying to close kBogus.
    g_MidiOpen = FALSE;
}

} // namespace
