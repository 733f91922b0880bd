// The click scheduler on a virtual clock, with the sound and MIDI services
// recorded instead of played.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "delay.h"
#include "harness.h"
#include "midi.h"
#include "recorder.h"

namespace {

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_TimerID != 0)
            Off(g_rec.now);
        ResetProgramState();
        g_rec.Reset();
        g_MidiAvail = TRUE;
    }
    void TearDown() override
    {
        if (g_TimerID != 0)
            Off(g_rec.now);
    }

    void On(DWORD t)
    {
        g_rec.now = t;
        g_ClickOn = TRUE;
        g_Tick = static_cast<unsigned>(GetDelay(g_Tempo));
        g_TimerID = SetClick();
        ASSERT_NE(g_TimerID, 0u);
    }
    void Off(DWORD t)
    {
        g_rec.now = t;
        g_ClickOn = FALSE;
        g_TimerID = SetClick();
    }
    static void Tick(DWORD t)
    {
        g_rec.now = t;
        OnTimerClick(nullptr, WM_TIMER, g_TimerID, t);
    }
    // Callbacks every `period` ms from `from` on for `ms`; returns the time
    // of the next callback.
    static DWORD Run(DWORD from, DWORD ms, DWORD period = 10)
    {
        DWORD t = from;
        for (; static_cast<DWORD>(t - from) < ms; t += period)
            Tick(t);
        return t;
    }
    static std::vector<DWORD> Beats() { return g_rec.Times("msg", kNoteOn); }
    static std::vector<DWORD> Sounds() { return g_rec.Times("sound"); }
};

// The first callback at or after the grid time first + k * 60000 / tempo.
DWORD Expected(const std::vector<DWORD>& callbacks, DWORD first, int k, int tempo)
{
    for (DWORD c : callbacks) {
        std::uint64_t since = static_cast<DWORD>(c - first);
        if (since * static_cast<std::uint64_t>(tempo) >= static_cast<std::uint64_t>(k) * 60000u)
            return c;
    }
    return 0;
}

} // namespace

TEST_F(Scheduler, EveryTempoKeepsTheExactGrid)
{
    std::mt19937 random(20261222);
    for (bool jitter : {false, true}) {
        for (int tempo = MINTEMPO; tempo <= MAXTEMPO; ++tempo) {
            SetUp();
            g_Tempo = tempo;
            g_UseMidi = TRUE;
            On(0);
            // 25 beats of callbacks 10 ms apart, or 7 to 13 ms apart.
            std::vector<DWORD> callbacks;
            DWORD t = 987654;
            DWORD end = t + static_cast<DWORD>(25 * 60000 / tempo + 200);
            while (t < end) {
                callbacks.push_back(t);
                Tick(t);
                t += jitter ? 7 + random() % 7 : 10;
            }
            std::vector<DWORD> beats = Beats();
            ASSERT_GE(beats.size(), 25u) << tempo;
            ASSERT_EQ(beats[0], callbacks[0]) << "the first beat comes on the first callback";
            for (size_t k = 0; k < beats.size(); ++k)
                ASSERT_EQ(beats[k], Expected(callbacks, beats[0], static_cast<int>(k), tempo))
                    << "tempo " << tempo << " beat " << k << (jitter ? " with jitter" : "");
            // Each window ends ten callbacks after its beat, with its note-off.
            std::vector<DWORD> offs = g_rec.Times("msg", kNoteOff);
            for (size_t k = 0; k + 1 < beats.size(); ++k) {
                size_t at = 0;
                while (callbacks[at] != beats[k])
                    ++at;
                ASSERT_EQ(offs[k], callbacks[at + 10]) << "tempo " << tempo << " beat " << k;
            }
            // The beat length the displays use stays the truncated one.
            EXPECT_EQ(g_Tick, static_cast<unsigned>(60000 / tempo));
            Off(t);
        }
    }
}

TEST_F(Scheduler, AudioClickTenCallbacksAfterEachBeat)
{
    On(0);
    Run(1000, 2000);
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{1100, 1600, 2100, 2600}));
    EXPECT_EQ(g_rec.Count("msg"), 0u) << "no MIDI message in Audio mode";
}

TEST_F(Scheduler, OffAndOnWithinABeatKeepsThePhase)
{
    g_UseMidi = TRUE;
    On(0);
    DWORD t = Run(5000, 160); // beat at 5000, window open
    Off(t);
    On(t + 100);
    Run(t + 100, 700);
    // The note-off at switch-off, then the next beat one beat after 5000.
    EXPECT_EQ(Beats(), (std::vector<DWORD>{5000, 5500}));
    EXPECT_EQ(g_rec.Count("open"), 2u);
    EXPECT_EQ(g_rec.Count("close"), 1u);
}

TEST_F(Scheduler, LeftoverWindowEndsAfterASwitchOffInAudio)
{
    On(0);
    Run(5000, 60); // beat at 5000 and five more callbacks counted
    Off(5060);
    On(5100);
    Run(5100, 1000);
    // The old window ends on the fifth callback of the new run; the next
    // beat comes at 5500 with its own click ten callbacks later.
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{5140, 5600}));
}

TEST_F(Scheduler, LongPauseRestartsWithoutABurst)
{
    g_UseMidi = TRUE;
    On(0);
    DWORD t = Run(1000, 1200);
    Off(t);
    On(t + 10000);
    Run(t + 10000, 1200);
    std::vector<DWORD> beats = Beats();
    ASSERT_EQ(beats.size(), 6u);
    EXPECT_EQ(beats[3], t + 10000) << "the first callback after the pause";
    EXPECT_EQ(beats[4], t + 10500);
    EXPECT_EQ(beats[5], t + 11000);
}

TEST_F(Scheduler, TempoChangeAppliesToTheRunningInterval)
{
    g_UseMidi = TRUE;
    On(0);
    DWORD t = Run(1000, 300); // beat at 1000, now 1300
    g_Tempo = 240;            // 250 ms: already due
    t = Run(t, 300);
    g_Tempo = 60; // 1000 ms from the beat at 1500
    Run(t, 1500);
    // 1250 is due at once (taken at 1300), 1500 on time, then 2500.
    EXPECT_EQ(Beats(), (std::vector<DWORD>{1000, 1300, 1500, 2500}));
}

TEST_F(Scheduler, ClockWrapsPast32Bits)
{
    g_UseMidi = TRUE;
    On(0);
    Run(0xFFFFFFFFu - 1234, 3000);
    std::vector<DWORD> beats = Beats();
    ASSERT_EQ(beats.size(), 6u);
    for (size_t k = 1; k < beats.size(); ++k)
        EXPECT_EQ(static_cast<DWORD>(beats[k] - beats[k - 1]), 500u) << k;
}

TEST_F(Scheduler, FastTempoWithSlowCallbacksClicksOnEveryBeat)
{
    g_Tempo = 300;
    On(0);
    Run(1000, 2000, 20); // beats every 200 ms, windows of 200 ms
    EXPECT_EQ(Sounds().size(), 9u) << "every beat but the last still open";

    SetUp();
    g_Tempo = 300;
    g_UseMidi = TRUE;
    On(0);
    Run(1000, 2000, 20);
    // Every note-on has its note-off before the next note-on.
    std::vector<DWORD> msgs;
    for (const Call& c : g_rec.calls)
        if (c.what == "msg")
            msgs.push_back(c.value);
    ASSERT_EQ(msgs.size(), 19u);
    for (size_t i = 0; i < msgs.size(); ++i)
        EXPECT_EQ(msgs[i], i % 2 == 0 ? kNoteOn : kNoteOff) << i;
}

TEST_F(Scheduler, SwitchingSourcesInsideAWindow)
{
    // Audio to Beep after a beat: the beat's click becomes a beep.
    On(0);
    Run(1000, 50);
    g_UseBeep = TRUE;
    Run(1050, 100);
    EXPECT_EQ(g_rec.Times("beep", BEEP_FREQ), (std::vector<DWORD>{1100}));
    EXPECT_TRUE(Sounds().empty());

    // MIDI to Beep after a note-on: the beep, and the note still gets its
    // note-off.
    SetUp();
    g_UseMidi = TRUE;
    On(0);
    Run(1000, 50);
    g_UseMidi = FALSE;
    g_UseBeep = TRUE;
    Run(1050, 100);
    EXPECT_EQ(g_rec.Times("beep"), (std::vector<DWORD>{1100}));
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{1100}));

    // Audio to MIDI after a beat: silent, and its note-off goes out.
    SetUp();
    On(0);
    Run(1000, 50);
    g_UseMidi = TRUE;
    Run(1050, 100);
    EXPECT_TRUE(Sounds().empty());
    EXPECT_TRUE(Beats().empty());
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{1100}));
}

TEST_F(Scheduler, OtherTimersAndTheSwitchOff)
{
    g_UseMidi = TRUE;
    On(0);
    OnTimerClick(nullptr, WM_TIMER, g_TimerID + 1, 5000);
    EXPECT_EQ(g_rec.Count("msg"), 0u) << "a callback of another timer does nothing";
    Run(5000, 30);
    Off(5030);
    // The note-off and the close at switch-off, also in Audio mode.
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{5030}));
    EXPECT_EQ(g_rec.Count("close"), 1u);
    EXPECT_EQ(g_TimerID, 0u);

    SetUp();
    On(0);
    Off(10);
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{10}));
    EXPECT_EQ(g_rec.Count("close"), 1u);

    // Without MIDI output the device is never opened.
    SetUp();
    g_MidiAvail = FALSE;
    On(0);
    Run(1000, 200);
    Off(1200);
    EXPECT_EQ(g_rec.Count("open") + g_rec.Count("msg") + g_rec.Count("close"), 0u);
}
