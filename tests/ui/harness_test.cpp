// The harness puts the program back as it was before it ran, every variable
// of it: those the program shares in its headers, those of its files and
// functions alone, and any added later, without a list kept by hand.
#include <gtest/gtest.h>

#include <QTest>

#include "delay.h"
#include "harness.h"
#include "midi.h"
#include "resource.h"

TEST(Harness, ResetPutsBackEveryVariableOfTheProgram)
{
    ResetProgramState();
    const std::vector<char> start = ProgramStateBytes();
    // A run that changes the tempo, the sound source and the click: the
    // program's timer callbacks change the grid, the previous call and the
    // one-shot on their own.
    RunTempix([](HWND dlg) {
        SetDlgItemTextA(dlg, TEMPOEDIT, "250");
        QTest::mouseClick(Item(dlg, RAD_BEEP), Qt::LeftButton);
        QTest::mouseClick(Item(dlg, BCLICK), Qt::LeftButton);
        PumpUntil([] { return g_PrevCall != 0; });
        QTest::mouseClick(Item(dlg, BCLICK), Qt::LeftButton);
    });
    // And what no run of the dialog changes, as a test might.
    g_PrevCall = 12345;
    g_NewRun = FALSE;
    g_MidiDev = 3;
    g_MidiChan = 2;
    g_MidiNote = 1;
    g_MidiVelo = 127;
    ASSERT_NE(ProgramStateBytes(), start) << "harness: neither the run nor the test changed the program's state";

    ResetProgramState();
    EXPECT_TRUE(ProgramStateBytes() == start) << "a variable of the program was not put back";
    EXPECT_EQ(g_PrevCall, 0u);
    EXPECT_EQ(g_NewRun, TRUE);
    EXPECT_EQ(g_MidiDev, static_cast<unsigned>(DFLT_MIDIDEV));
    EXPECT_EQ(g_MidiChan, static_cast<unsigned>(DFLT_MIDICHAN));
    EXPECT_EQ(g_MidiNote, static_cast<unsigned>(DFLT_MIDINOTE));
    EXPECT_EQ(g_MidiVelo, static_cast<unsigned>(DFLT_MIDIVELO));
    EXPECT_EQ(g_Tempo, 120);
    EXPECT_EQ(g_UseBeep, FALSE);
    EXPECT_EQ(g_ClickOn, FALSE);
}
