// The click scheduler on a virtual clock, with the sound and MIDI services
// recorded instead of played.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "delay.h"
#include "harness.h"
#include "midi.h"
#include "recorder.h"
#include "resource.h"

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
        g_rec.RunShotsUntil(t);
        g_ClickOn = TRUE;
        g_Tick = static_cast<unsigned>(GetDelay(g_Tempo));
        g_TimerID = SetClick();
        ASSERT_NE(g_TimerID, 0u);
    }
    void Off(DWORD t)
    {
        g_rec.RunShotsUntil(t);
        g_ClickOn = FALSE;
        g_TimerID = SetClick();
    }
    // The one-shots due by `t` first, then the callback at `t`.
    static void Tick(DWORD t)
    {
        g_rec.RunShotsUntil(t);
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
    // A sound-source button pressed.
    static void Source(int id) { DialogFunc(nullptr, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // The beats, by their note-ons: each goes out one window after its
    // beat's grid time, so these are the grid times in whole milliseconds.
    static std::vector<DWORD> Beats()
    {
        std::vector<DWORD> beats = g_rec.Times("msg", kNoteOn);
        for (DWORD& b : beats)
            b -= 10 * TIMER_TICK;
        return beats;
    }
    static std::vector<DWORD> Sounds() { return g_rec.Times("sound"); }
};

struct Accuracy {
    double tempoErrorPct;  // of the mean interval (a line through all onsets)
    double maxDeviationMs; // of an onset after its ideal time from the first
    double minIntervalMs;
};
Accuracy AccuracyOf(const std::vector<DWORD>& beats, int tempo)
{
    double beat = 60000.0 / tempo;
    double n = static_cast<double>(beats.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    Accuracy a{0, 0, 1e9};
    for (size_t k = 0; k < beats.size(); ++k) {
        double x = static_cast<double>(k);
        double y = static_cast<double>(static_cast<DWORD>(beats[k] - beats[0]));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        a.maxDeviationMs = std::max(a.maxDeviationMs, std::fabs(y - x * beat));
        if (k > 0)
            a.minIntervalMs =
                std::min(a.minIntervalMs, static_cast<double>(static_cast<DWORD>(beats[k] - beats[k - 1])));
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    a.tempoErrorPct = std::fabs(slope / beat - 1) * 100;
    return a;
}

} // namespace

TEST_F(Scheduler, EveryTempoKeepsTheExactGrid)
{
    // 100 beats at every tempo, with callbacks 10 ms apart or wandering 7
    // to 13 ms apart: each note-on one window after its beat's time on the
    // exact grid, whichever callback found the beat, and its note-off on the
    // first callback one window after the note-on.
    std::mt19937 random(20261222);
    for (bool jitter : {false, true}) {
        for (int tempo = MINTEMPO; tempo <= MAXTEMPO; ++tempo) {
            SetUp();
            g_Tempo = tempo;
            g_UseMidi = TRUE;
            On(0);
            std::vector<DWORD> callbacks;
            DWORD t = 987654;
            DWORD end = t + static_cast<DWORD>(100 * 60000 / tempo + 200);
            while (t < end) {
                callbacks.push_back(t);
                Tick(t);
                t += jitter ? 7 + random() % 7 : 10;
            }
            const char* how = jitter ? " with jitter" : "";
            std::vector<DWORD> beats = Beats();
            ASSERT_GE(beats.size(), 100u) << tempo;
            ASSERT_EQ(beats[0], callbacks[0]) << "the first beat comes on the first callback";
            for (size_t k = 0; k < beats.size(); ++k)
                ASSERT_EQ(beats[k], callbacks[0] + static_cast<DWORD>(k * 60000 / static_cast<size_t>(tempo)))
                    << "tempo " << tempo << " beat " << k << how;
            Accuracy a = AccuracyOf(beats, tempo);
            EXPECT_LT(a.tempoErrorPct, 0.02) << "tempo " << tempo << how;
            EXPECT_LT(a.maxDeviationMs, 1.0) << "tempo " << tempo << how;
            std::vector<DWORD> offs = g_rec.Times("msg", kNoteOff);
            ASSERT_GE(offs.size(), beats.size() - 1) << "tempo " << tempo << how;
            for (size_t k = 0; k + 1 < beats.size(); ++k) {
                const DWORD noteOn = beats[k] + 10 * TIMER_TICK;
                DWORD expected = 0;
                for (DWORD c : callbacks)
                    if (static_cast<DWORD>(c - noteOn) >= 10 * TIMER_TICK &&
                        static_cast<DWORD>(c - noteOn) < 0x80000000u) {
                        expected = c;
                        break;
                    }
                ASSERT_EQ(offs[k], expected) << "tempo " << tempo << " beat " << k << how;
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
    // The old window's click went with the switch-off: nothing sounds when
    // the old window ends on the fifth callback of the new run. The next
    // beat comes at 5500 with its own click 100 ms later.
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{5600}));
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
    DWORD t = Run(1000, 200); // beat at 1000, now 1200
    g_Tempo = 240;            // 250 ms: the next beat at 1250
    t = Run(t, 100);
    g_Tempo = 60; // 1000 ms from the beat at 1250
    Run(t, 1500);
    EXPECT_EQ(Beats(), (std::vector<DWORD>{1000, 1250, 2250}));

    // A change to a beat whose grid time is already past starts the grid
    // again at the next callback.
    SetUp();
    g_UseMidi = TRUE;
    On(0);
    t = Run(1000, 300); // beat at 1000, now 1300
    g_Tempo = 240;      // 1250 is past
    Run(t, 700);
    EXPECT_EQ(Beats(), (std::vector<DWORD>{1000, 1300, 1550, 1800}));
}

TEST_F(Scheduler, WhenTheGridCarriesOnAndWhenItStartsAgain)
{
    // The first beat at 10000; the next grid time is 10500 at 120 BPM and
    // 10461.54 at 130 BPM. `call` finds a beat; what came before it decides
    // whether the grid goes on from 10000 or starts again at `call`, which
    // the next two beats show (callbacks every 1 ms after it).
    enum Before {
        kCallback, // a callback of the same run at `before`
        kSwitchOn, // the click switched off at 10100 and on at `call`
        kNewTempo, // a callback at `before`, then the tempo `tempo2`
    };
    struct Case {
        const char* what;
        int tempo;
        Before how;
        DWORD before;
        int tempo2;
        DWORD call;
        bool keeps;
    } cases[] = {
        {"on time", 120, kCallback, 10490, 0, 10500, true},
        {"one period late", 120, kCallback, 10490, 0, 10510, true},
        {"a late callback, just over one period", 120, kCallback, 10499, 0, 10511, true},
        {"a held dialog thread, 21 ms", 120, kCallback, 10499, 0, 10521, true},
        {"a held dialog thread, 90 ms after a callback 10 ms before", 120, kCallback, 10490, 0, 10590, true},
        {"a held dialog thread, 99 ms", 120, kCallback, 10400, 0, 10599, true},
        {"a stalled loop, just over the window", 120, kCallback, 10400, 0, 10601, false},
        {"a stalled loop, one beat", 120, kCallback, 10490, 0, 11000, false},
        {"switched on, one period late", 120, kSwitchOn, 0, 0, 10510, true},
        {"switched on, just over one period late", 120, kSwitchOn, 0, 0, 10511, false},
        {"switched on, a beat late", 120, kSwitchOn, 0, 0, 11000, false},
        {"faster, grid time one period ago", 120, kNewTempo, 10395, 150, 10410, true},
        {"faster, 15 ms late, grid time after the callback before", 120, kNewTempo, 10479, 125, 10495, true},
        {"faster, 80 ms late, grid time after the callback before", 120, kNewTempo, 10479, 125, 10560, true},
        {"faster, 11 ms late, grid time before the callback before", 120, kNewTempo, 10481, 125, 10491, false},
        {"faster, grid time a period before the callback before", 120, kNewTempo, 10490, 125, 10500, false},
        {"slower, grid time ahead", 120, kNewTempo, 10490, 60, 11000, true},
        {"exact fraction, 9.46 ms late", 130, kCallback, 10461, 0, 10471, true},
        {"exact fraction, 20.46 ms late", 130, kCallback, 10461, 0, 10482, true},
        {"exact fraction, 98.46 ms late", 130, kCallback, 10461, 0, 10560, true},
        {"exact fraction, 100.46 ms late", 130, kCallback, 10461, 0, 10562, false},
        {"exact fraction, switched on 9.46 ms late", 130, kSwitchOn, 0, 0, 10471, true},
        {"exact fraction, switched on 10.46 ms late", 130, kSwitchOn, 0, 0, 10472, false},
    };
    for (const Case& c : cases) {
        SetUp();
        g_Tempo = c.tempo;
        g_UseMidi = TRUE;
        On(9990);
        Tick(10000);
        if (c.how == kSwitchOn) {
            Off(10100);
            On(c.call);
        } else {
            Tick(c.before);
        }
        if (c.how == kNewTempo)
            g_Tempo = c.tempo2;
        Tick(c.call);
        for (DWORD t = c.call + 1; Beats().size() < 4 && t < c.call + 6000; ++t)
            Tick(t);
        const DWORD from = c.keeps ? 10000 : c.call;
        const int k0 = c.keeps ? 1 : 0;
        std::vector<DWORD> expected{10000};
        for (int k = k0; k < k0 + 3; ++k)
            expected.push_back(from + static_cast<DWORD>(k * 60000 / g_Tempo));
        EXPECT_EQ(Beats(), expected) << c.what;
    }
}

TEST_F(Scheduler, NoShortIntervalAfterASwitchOnAgain)
{
    // Switched off at a phase of the beat and on again 0 to 3 beats later:
    // no interval shorter than the beat less one timer period, the one
    // across the pause included.
    for (int tempo : {12, 60, 120, 130, 240, 296, 300}) {
        const DWORD beat = static_cast<DWORD>(60000 / tempo);
        const DWORD step = std::max<DWORD>(3, beat / 150);
        for (DWORD offAt : {beat / 3, beat - 7})
            for (DWORD pause = 0; pause <= 3 * beat; pause += step) {
                SetUp();
                g_Tempo = tempo;
                g_UseMidi = TRUE;
                On(100000);
                DWORD t = Run(100000, beat + offAt);
                Off(t);
                On(t + pause);
                Run(t + pause, 2 * beat + 20 + 10 * TIMER_TICK); // and the last beat's note-on
                std::vector<DWORD> beats = Beats();
                ASSERT_GE(beats.size(), 3u);
                Accuracy a = AccuracyOf(beats, tempo);
                ASSERT_GE(a.minIntervalMs, 60000.0 / tempo - TIMER_TICK)
                    << tempo << " BPM, off " << offAt << " ms after a beat, on again " << pause << " ms later";
            }
    }
}

TEST_F(Scheduler, NoShortIntervalAfterATempoChange)
{
    // From each tempo to each other at many phases of the beat: no interval
    // shorter than the new beat less one timer period once the new tempo
    // applies, none shorter than the old one before.
    const int tempos[] = {12, 60, 120, 240, 300};
    for (int from : tempos)
        for (int to : tempos) {
            if (from == to)
                continue;
            const double oldBeat = 60000.0 / from, newBeat = 60000.0 / to;
            for (int phase = 0; phase < 60; ++phase) {
                SetUp();
                g_Tempo = from;
                g_UseMidi = TRUE;
                On(50000);
                // Two beats, then a change at phase/60 of the third, on
                // callbacks 10 ms apart.
                DWORD changeAt = 50000 + static_cast<DWORD>((2 + phase / 60.0) * oldBeat);
                DWORD t = Run(50000, changeAt - 50000);
                size_t before = g_rec.Count("shot"); // the beats found, each with its one-shot
                g_Tempo = to;
                Run(t, static_cast<DWORD>(3 * newBeat + 20 + 10 * TIMER_TICK));
                std::vector<DWORD> beats = Beats();
                ASSERT_GE(beats.size(), before + 2);
                for (size_t k = 1; k < beats.size(); ++k) {
                    double beat = k < before ? oldBeat : newBeat;
                    ASSERT_GE(static_cast<double>(beats[k] - beats[k - 1]), beat - TIMER_TICK)
                        << from << " to " << to << " BPM at " << phase << "/60 of a beat, beat " << k;
                }
            }
        }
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
    // Each beat's click 100 ms after it, whatever the callbacks.
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{1100, 1300, 1500, 1700, 1900, 2100, 2300, 2500, 2700, 2900}));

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
    Source(RAD_BEEP);
    Run(1050, 100);
    EXPECT_EQ(g_rec.Times("beep", BEEP_FREQ), (std::vector<DWORD>{1100}));
    EXPECT_TRUE(Sounds().empty());

    // MIDI to Beep after a beat, before its note-on: the beep instead, and
    // no MIDI message.
    SetUp();
    g_UseMidi = TRUE;
    On(0);
    Run(1000, 50);
    Source(RAD_BEEP);
    Run(1050, 200);
    EXPECT_EQ(g_rec.Times("beep"), (std::vector<DWORD>{1100}));
    EXPECT_EQ(g_rec.Count("msg"), 0u);

    // Audio to MIDI after a beat: its note-on at the click's time, and the
    // note-off one window later.
    SetUp();
    On(0);
    Run(1000, 50);
    Source(RAD_MIDI);
    Run(1050, 200);
    EXPECT_TRUE(Sounds().empty());
    EXPECT_EQ(Beats(), (std::vector<DWORD>{1000}));
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{1200}));

    // MIDI to Audio while the note sounds: it still gets its note-off, and
    // the next beat clicks in Audio.
    SetUp();
    g_UseMidi = TRUE;
    On(0);
    Run(1000, 150);
    Source(RAD_AUDIO);
    Run(1150, 600);
    EXPECT_EQ(g_rec.Times("msg", kNoteOn), (std::vector<DWORD>{1100}));
    EXPECT_EQ(g_rec.Times("msg", kNoteOff), (std::vector<DWORD>{1200}));
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{1600}));

    // MIDI to Audio, and Beep to Audio and back, before the click's time:
    // one click at its time in the source chosen last; a change after it
    // sounds nothing more.
    SetUp();
    g_UseMidi = TRUE;
    On(0);
    Run(1000, 50);
    Source(RAD_AUDIO);
    Source(RAD_BEEP);
    Source(RAD_AUDIO);
    Run(1050, 55);
    Source(RAD_BEEP);
    Run(1105, 45);
    EXPECT_EQ(Sounds(), (std::vector<DWORD>{1100}));
    EXPECT_TRUE(g_rec.Times("beep").empty());
    EXPECT_EQ(g_rec.LiveShots(), 0u);
}

TEST_F(Scheduler, TheOutputIsOpenedBeforeTheFirstClick)
{
    // An output that only the first click's sound opens puts that click
    // late by the open. Switched on in Audio or Beep, the program plays a
    // silence at once, a window before the first click; in MIDI mode it
    // needs none until the source changes from MIDI to a sound while it
    // clicks.
    for (bool beep : {false, true}) {
        SetUp();
        g_UseBeep = beep;
        On(990);
        Run(1000, 200);
        EXPECT_EQ(g_rec.Times("prepare"), (std::vector<DWORD>{990})) << beep;
        EXPECT_EQ(beep ? g_rec.Times("beep") : Sounds(), (std::vector<DWORD>{1100})) << beep;
    }

    SetUp();
    g_UseMidi = TRUE;
    On(990);
    Run(1000, 200);
    EXPECT_TRUE(g_rec.Times("prepare").empty());
    Source(RAD_AUDIO); // after the callback at 1190
    Source(RAD_BEEP);
    Run(1200, 300);
    Source(RAD_MIDI); // after the one at 1490
    Source(RAD_BEEP);
    Off(1600);
    Source(RAD_MIDI);
    Source(RAD_AUDIO);
    EXPECT_EQ(g_rec.Times("prepare"), (std::vector<DWORD>{1190, 1490}));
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

namespace {

// The exact time in ns of grid time `first` ms plus k beats of `tempo`,
// plus the window.
std::int64_t ClickNs(DWORD first, std::int64_t k, int tempo)
{
    return std::int64_t{first} * 1000000 + k * 60000000000 / tempo + std::int64_t{10 * TIMER_TICK} * 1000000;
}

// The clicks of the run: the sound calls and the beeps.
std::vector<Call> Clicks()
{
    std::vector<Call> out = g_rec.Calls("sound");
    for (const Call& c : g_rec.Calls("beep"))
        out.push_back(c);
    std::sort(out.begin(), out.end(), [](const Call& a, const Call& b) { return a.ns < b.ns; });
    return out;
}

// The performance counter moves 1 us a read: a click waits out its fraction
// on it and starts within these few reads after its exact time.
constexpr std::int64_t kSpinNs = 3000;

} // namespace

TEST_F(Scheduler, EachClickAtItsGridTimePlusTheWindow)
{
    // Every tempo, Audio and Beep, callbacks 10 ms apart or wandering 7 to
    // 13 ms apart: the k-th click starts at the first beat's time plus k
    // exact beats plus the window, to the microsecond, whichever callback
    // found the beat; the one-shot is set for the whole milliseconds and
    // the fraction is waited out.
    std::mt19937 random(14);
    for (bool beep : {false, true})
        for (bool jitter : {false, true})
            for (int tempo = MINTEMPO; tempo <= MAXTEMPO; tempo += (tempo < 120 ? 7 : 1)) {
                SetUp();
                g_Tempo = tempo;
                g_UseBeep = beep;
                On(0);
                DWORD t = 987654;
                const DWORD end = t + static_cast<DWORD>(40 * 60000 / tempo + 200);
                while (t < end) {
                    Tick(t);
                    t += jitter ? 7 + random() % 7 : 10;
                }
                const std::vector<Call> clicks = Clicks();
                ASSERT_GE(clicks.size(), 40u) << tempo;
                for (size_t k = 0; k < clicks.size(); ++k) {
                    ASSERT_EQ(clicks[k].what, beep ? "beep" : "sound");
                    const std::int64_t exact = ClickNs(987654, static_cast<std::int64_t>(k), tempo);
                    ASSERT_GE(clicks[k].ns, exact) << tempo << " BPM, click " << k << (jitter ? ", jitter" : "");
                    ASSERT_LT(clicks[k].ns, exact + kSpinNs)
                        << tempo << " BPM, click " << k << (jitter ? ", jitter" : "");
                }
                Off(t);
                EXPECT_EQ(g_rec.LiveShots(), 0u);
                EXPECT_EQ(g_rec.periods, 0) << "each timeBeginPeriod has its timeEndPeriod";
                EXPECT_EQ(g_rec.badKills, 0) << "a one-shot killed after it had fired";
            }
}

TEST_F(Scheduler, ClickTimesAcrossRestartsAndTempoChanges)
{
    // 130 BPM from 10000 (callbacks every 10 ms), 296 BPM from 12000, off
    // at 14000 and on again at 15234, 120 BPM from 17000. The grid carries
    // on across each tempo change (the next grid time is ahead) and starts
    // again at the switch-on.
    g_Tempo = 130;
    On(9990);
    DWORD t = Run(10000, 2000);
    g_Tempo = 296;
    t = Run(t, 2000);
    Off(t);
    On(15234);
    t = Run(15234, 1766);
    g_Tempo = 120;
    Run(t, 1500);
    const std::vector<Call> clicks = Clicks();

    // The grid: 5 beats of 130 up to 12000 (the last at 11846.15), then
    // beats of 296 from there on, carried over to whole 1/296 ms; then a new
    // grid at 15234 (wait: 5 beats of 296 lie before 16247), then 120.
    std::vector<std::int64_t> exact;
    for (int k = 0; k < 5; ++k)
        exact.push_back(ClickNs(10000, k, 130));
    // 10000 + 4 * 461.538 = 11846.153846..., in 1/130 ms: 11846 + 20/130;
    // carried to 1/296 ms: 20 * 296 / 130 = 45 (truncated).
    const std::int64_t base296 = std::int64_t{11846} * 1000000 + 45 * 1000000 / 296;
    for (int k = 1; base296 + k * 60000000000 / 296 < std::int64_t{14000} * 1000000; ++k)
        exact.push_back(base296 + k * 60000000000 / 296 + 100000000);
    int k296 = 0;
    for (; std::int64_t{15234} * 1000000 + k296 * 60000000000 / 296 < std::int64_t{17000} * 1000000; ++k296)
        exact.push_back(ClickNs(15234, k296, 296));
    const std::int64_t base120 = std::int64_t{15234} * 1000000 + (k296 - 1) * 60000000000 / 296;
    for (int k = 1; base120 + k * 500000000 < std::int64_t{18500} * 1000000 - 100000000; ++k)
        exact.push_back(base120 + k * 500000000 + 100000000);

    ASSERT_EQ(clicks.size(), exact.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        // The fraction carried into the new units is exact only to one of
        // them; otherwise to the microsecond.
        EXPECT_GE(clicks[i].ns, exact[i] - 1000000 / 120) << "click " << i;
        EXPECT_LT(clicks[i].ns, exact[i] + kSpinNs) << "click " << i;
    }
}

TEST_F(Scheduler, TheMillisecondTurnsWhileTheOneShotIsSet)
{
    // The timer counts from the millisecond it is set in: when that is not
    // the one the program read, the program sets it again, and the click
    // keeps its time.
    for (int turn : {1, 2, 3}) {
        SetUp();
        g_Tempo = 130;
        On(0);
        Run(10000, 480);        // the beats at 10000 and 10461.54
        g_rec.turnAtSet = turn; // at the beat at 10923.08, 11384.62 or 11846.15
        Run(10480, 1500);
        const std::vector<Call> clicks = Clicks();
        ASSERT_EQ(clicks.size(), 5u) << turn;
        ASSERT_EQ(g_rec.Count("shot"), 6u) << "one set again";
        for (size_t k = 0; k < clicks.size(); ++k) {
            EXPECT_GE(clicks[k].ns, ClickNs(10000, static_cast<std::int64_t>(k), 130)) << turn << " click " << k;
            EXPECT_LT(clicks[k].ns, ClickNs(10000, static_cast<std::int64_t>(k), 130) + kSpinNs)
                << turn << " click " << k;
        }
        EXPECT_EQ(g_rec.LiveShots(), 0u) << "none left over";
    }
}

TEST_F(Scheduler, NoClickAfterTheSwitchOffOrTheClose)
{
    // Switched off, or the dialog closed, while a beat's click is still to
    // come: its one-shot is killed, and nothing sounds later, nor when the
    // window ends.
    for (bool close : {false, true})
        for (bool beep : {false, true})
            for (DWORD offAt : {1000u, 1050u, 1099u}) {
                SetUp();
                g_UseBeep = beep;
                On(0);
                Run(1000, offAt - 1000 + 1); // the beat at 1000, up to offAt
                g_rec.RunShotsUntil(offAt);
                if (close) {
                    DialogFunc(nullptr, WM_CLOSE, 0, 0);
                    EXPECT_EQ(g_TimerID, 0u);
                } else {
                    Off(offAt);
                }
                // Within 2 ms of its time the one-shot may have fired: it is
                // left to fire into nothing.
                if (offAt + 2 <= 1100) {
                    EXPECT_EQ(g_rec.LiveShots(), 0u) << "a one-shot still set";
                }
                EXPECT_EQ(g_rec.periods, 0);
                g_rec.RunShotsUntil(5000);
                EXPECT_TRUE(Clicks().empty()) << (close ? "closed" : "off") << " at " << offAt;
            }

    // Off and on again inside the window: the old beat's click stays gone,
    // the next beat clicks at its time.
    SetUp();
    On(0);
    Run(1000, 50);
    Off(1050);
    On(1080);
    Run(1080, 600);
    const std::vector<Call> clicks = Clicks();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_GE(clicks[0].ns, ClickNs(1000, 1, 120));
    EXPECT_LT(clicks[0].ns, ClickNs(1000, 1, 120) + kSpinNs);
}

namespace {

// Whether a stop of the sound was asked for after the last click's start.
bool StoppedAfterTheLastClick()
{
    std::lock_guard<std::mutex> hold(g_rec.lock);
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < g_rec.calls.size(); ++i)
        if (g_rec.calls[i].what == "sound" || g_rec.calls[i].what == "beep")
            last = static_cast<std::ptrdiff_t>(i);
    for (std::size_t i = static_cast<std::size_t>(last + 1); i < g_rec.calls.size(); ++i)
        if (g_rec.calls[i].what == "stop")
            return true;
    return false;
}

} // namespace

TEST_F(Scheduler, TheSwitchOffAndTheCloseStopTheClickNotYetHeard)
{
    // The sound service places a click a fixed delay after its call: one
    // started just before the switch-off or the close is still to be heard.
    // Both stop the sound, after the last click's start, in either source.
    for (bool close : {false, true})
        for (bool beep : {false, true})
            for (DWORD offAt : {1100u, 1101u, 1150u}) {
                SetUp();
                g_UseBeep = beep;
                On(0);
                Run(1000, 100); // the beat at 1000, its click at 1100
                g_rec.RunShotsUntil(offAt);
                ASSERT_EQ(Clicks().size(), 1u);
                if (close)
                    DialogFunc(nullptr, WM_CLOSE, 0, 0);
                else
                    Off(offAt);
                const std::vector<DWORD> stops = g_rec.Times("stop");
                ASSERT_TRUE(StoppedAfterTheLastClick() && !stops.empty())
                    << (close ? "closed" : "off") << " at " << offAt << (beep ? ", beep" : "");
                EXPECT_EQ(stops.back(), offAt);
            }

    // The switch-off comes while the click thread, having taken the click,
    // is on its way to start it: the switch-off's stop comes first, and the
    // click thread stops the sound it has started after it.
    for (bool close : {false, true}) {
        SetUp();
        On(0);
        Run(1000, 100);
        g_rec.insideClick = [close] {
            if (close) {
                DialogFunc(nullptr, WM_CLOSE, 0, 0);
            } else {
                g_ClickOn = FALSE;
                g_TimerID = SetClick();
            }
        };
        g_rec.RunShotsUntil(1100);
        ASSERT_FALSE(g_rec.insideClick) << "harness missed: the click thread made no sound call";
        ASSERT_EQ(Sounds().size(), 1u);
        EXPECT_EQ(g_TimerID, 0u);
        EXPECT_TRUE(StoppedAfterTheLastClick()) << (close ? "closed" : "off");
    }
}

TEST_F(Scheduler, TheGridHoldsWhileTheDialogThreadIsHeld)
{
    // 2000 beats at 130 and 296 BPM in each source, callbacks every 10 ms,
    // but on 1 % of them the dialog's thread is held for 15 to 90 ms (the
    // callbacks due meanwhile do not come; the one-shots, on their own
    // thread, do): every click at its grid time plus the window, to the
    // microsecond, as without a hold.
    std::mt19937 random(18);
    for (int kind : {0, 1, 2})
        for (int tempo : {130, 296}) {
            SetUp();
            g_Tempo = tempo;
            g_UseBeep = kind == 1;
            g_UseMidi = kind == 2;
            On(0);
            const DWORD first = 123456;
            const DWORD end = first + static_cast<DWORD>(std::int64_t{2000} * 60000 / tempo);
            int holds = 0;
            for (DWORD t = first; t < end;) {
                Tick(t);
                t += TIMER_TICK;
                if (random() % 100 == 0) {
                    t += 15 + random() % 76;
                    ++holds;
                }
            }
            g_rec.RunShotsUntil(end + 10 * TIMER_TICK);
            std::vector<Call> clicks = kind == 2 ? g_rec.Calls("msg") : Clicks();
            if (kind == 2)
                std::erase_if(clicks, [](const Call& c) { return c.value != kNoteOn; });
            const char* name = kind == 0 ? "Audio" : kind == 1 ? "Beep" : "MIDI";
            ASSERT_GT(holds, 50) << "the harness missed: too few holds";
            ASSERT_EQ(clicks.size(), 2000u) << name << " " << tempo;
            for (size_t k = 0; k < clicks.size(); ++k) {
                const std::int64_t exact = ClickNs(first, static_cast<std::int64_t>(k), tempo);
                ASSERT_GE(clicks[k].ns, exact) << name << " " << tempo << " BPM, click " << k;
                ASSERT_LT(clicks[k].ns, exact + kSpinNs) << name << " " << tempo << " BPM, click " << k;
            }
            if (kind == 2) {
                EXPECT_GE(g_rec.Times("msg", kNoteOff).size(), 1999u) << "each note-on has its note-off";
            }
            Off(end + 20 * TIMER_TICK);
            EXPECT_EQ(g_rec.badKills, 0) << "a one-shot killed after it had fired";
        }
}

TEST_F(Scheduler, NothingAfterASwitchOffInsideTheNoteOffBox)
{
    // At 300 BPM a note's note-off is due on the callback that finds the
    // next beat. It fails, and its box is shown from there; the click is
    // switched off inside the box. Then nothing more goes out: no note-on,
    // no click, no one-shot left set, whether the callbacks come every 10 ms
    // or every 20 ms.
    for (DWORD period : {10u, 20u}) {
        SetUp();
        g_Tempo = 300;
        g_UseMidi = TRUE;
        g_rec.offResult = MMSYSERR_ERROR;
        On(0);
        size_t atOff = 0;
        bool boxShown = false;
        AnswerNextBox(
            [&](QMessageBox* box) {
                boxShown = true;
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Fehler bei Note Off"));
                Off(g_rec.now);
                atOff = g_rec.calls.size();
            },
            0);
        for (DWORD t = 1000; t < 2000 && g_TimerID != 0; t += period)
            Tick(t); // the timer's callbacks, while it runs
        ASSERT_TRUE(boxShown) << "the harness missed: no box";
        g_rec.RunShotsUntil(3000);
        for (size_t i = atOff; i < g_rec.calls.size(); ++i) {
            const Call& c = g_rec.calls[i];
            EXPECT_TRUE(c.what != "sound" && c.what != "beep" && c.what != "shot" && c.value != kNoteOn)
                << "every " << period << " ms: " << c.what << " at " << c.time << " after the switch-off";
        }
        EXPECT_EQ(g_rec.LiveShots(), 0u);
        EXPECT_EQ(g_TimerID, 0u);
    }
}
