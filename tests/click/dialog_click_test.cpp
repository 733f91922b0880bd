// The click toggle, the sound-source buttons and the MIDI failure paths
// through the real dialog, with the sound and MIDI services recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <thread>

#include "delay.h"
#include "harness.h"
#include "midi.h"
#include "recorder.h"
#include "resource.h"
#include "timer.h"
#include "ui_qt.h"

namespace {

void Click(HWND dlg, int id)
{
    QTest::mouseClick(Item(dlg, id), Qt::LeftButton);
}

// Tab to the toggle and press Space, as a user would.
void ToggleByKeyboard(HWND dlg)
{
    QWidget* edit = Item(dlg, TEMPOEDIT);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_EQ(tpx::ui::WidgetOf(dlg)->focusWidget(), Item(dlg, BCLICK));
    QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
}

struct Checks {
    bool audio, beep, midi;
    bool operator==(const Checks&) const = default;
};
Checks ChecksOf(HWND dlg)
{
    return {Checked(dlg, RAD_AUDIO), Checked(dlg, RAD_BEEP), Checked(dlg, RAD_MIDI)};
}

// A timer runs exactly while the toggle shows on, and it is the one whose
// callbacks are obeyed.
void ExpectClick(HWND dlg, bool on, const char* when)
{
    EXPECT_EQ(Checked(dlg, BCLICK), on) << when;
    EXPECT_EQ(g_ClickOn, on ? TRUE : FALSE) << when;
    if (on) {
        EXPECT_NE(g_TimerID, 0u) << when;
        EXPECT_EQ(tpx::ui::RunningTimers(), std::vector<UINT_PTR>{g_TimerID}) << when;
    } else {
        EXPECT_EQ(g_TimerID, 0u) << when;
        EXPECT_TRUE(tpx::ui::RunningTimers().empty()) << when;
    }
}

// Whether clicks sound over the next `ms`.
bool Clicking(int ms)
{
    size_t before = g_rec.Count("sound");
    Pump(ms);
    return g_rec.Count("sound") > before;
}

const QString kOpenError = QString::fromUtf8("Fehler beim Öffnen des MIDI-Geräts");
const QString kCloseError = QString::fromUtf8("Fehler beim Schließen des MIDI-Geräts");

} // namespace

TEST(SoundSource, Buttons)
{
    g_rec.Reset();
    RunTempix([](HWND dlg) {
        ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dlg, RAD_MIDI)));
        struct Step {
            int button;
            Checks after;
            bool stops; // the click sound still playing is cut off
        } steps[] = {
            {RAD_AUDIO, {true, false, false}, false}, // chosen already: nothing
            {RAD_BEEP, {false, true, false}, true},   {RAD_BEEP, {false, true, false}, false},
            {RAD_AUDIO, {true, false, false}, false}, {RAD_MIDI, {false, false, true}, true},
            {RAD_MIDI, {false, false, true}, false},  {RAD_BEEP, {false, true, false}, true},
            {RAD_MIDI, {false, false, true}, true},   {RAD_AUDIO, {true, false, false}, false},
        };
        for (const Step& s : steps) {
            size_t stops = g_rec.Count("stop");
            Click(dlg, s.button);
            EXPECT_EQ(ChecksOf(dlg), s.after) << "button " << s.button;
            EXPECT_EQ(g_rec.Count("stop"), stops + (s.stops ? 1 : 0)) << "button " << s.button;
            EXPECT_EQ(g_UseBeep, s.after.beep);
            EXPECT_EQ(g_UseMidi, s.after.midi);
        }
        EXPECT_EQ(g_rec.Count("open") + g_rec.Count("close"), 0u) << "the mode opens no device";
    });
}

TEST(SoundSource, NoMidiOutput)
{
    g_rec.Reset();
    g_rec.devices = 0;
    RunTempix([](HWND dlg) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, RAD_MIDI)));
        Click(dlg, RAD_MIDI);
        EXPECT_EQ(ChecksOf(dlg), (Checks{true, false, false}));
        Click(dlg, RAD_BEEP);
        Click(dlg, RAD_MIDI);
        EXPECT_EQ(ChecksOf(dlg), (Checks{false, true, false}));
        EXPECT_FALSE(g_UseMidi);
        // The click runs without touching MIDI.
        ToggleByKeyboard(dlg);
        EXPECT_TRUE(g_ClickOn);
        EXPECT_TRUE(PumpUntil([] { return g_rec.Count("beep") >= 1; })) << "no beep";
        QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
        EXPECT_FALSE(g_ClickOn);
    });
    EXPECT_EQ(g_rec.Count("open") + g_rec.Count("msg") + g_rec.Count("close"), 0u);
    EXPECT_GE(g_rec.Count("beep"), 1u);
}

TEST(ClickToggle, OnAndOffFromTheKeyboard)
{
    g_rec.Reset();
    RunTempix([](HWND dlg) {
        ToggleByKeyboard(dlg);
        EXPECT_TRUE(Checked(dlg, BCLICK));
        EXPECT_TRUE(g_ClickOn);
        EXPECT_NE(g_TimerID, 0u);
        EXPECT_EQ(g_rec.Count("open"), 1u) << "opened in Audio mode too";
        // The first beat at once, its click 100 ms later.
        EXPECT_TRUE(PumpUntil([] { return g_rec.Count("sound") >= 1; })) << "no click sound";
        QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
        EXPECT_FALSE(g_ClickOn);
        EXPECT_EQ(g_TimerID, 0u);
        EXPECT_EQ(g_rec.Times("msg", kNoteOff).size(), 1u);
        EXPECT_EQ(g_rec.Count("close"), 1u);
        size_t sounds = g_rec.Count("sound");
        Pump(250);
        EXPECT_EQ(g_rec.Count("sound"), sounds) << "no timer runs while the click is off";
    });
}

TEST(ClickToggle, NoClickAfterTheSwitchOffOrTheClose)
{
    // On the layer's real timers: switched off or closed a moment after a
    // beat, in Audio and Beep mode, so that its click may still be to come.
    // Whatever sounded before the switch-off returned, nothing sounds after.
    for (bool beep : {false, true})
        for (bool close : {false, true})
            for (int afterMs : {20, 90}) {
                g_rec.Reset();
                size_t before = 0;
                RunTempix([&](HWND dlg) {
                    if (beep)
                        Click(dlg, RAD_BEEP);
                    ToggleByKeyboard(dlg);
                    Pump(afterMs); // the first beat comes on the first callback
                    if (close) {
                        SendMessageA(dlg, WM_CLOSE, 0, 0);
                    } else {
                        QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
                        ASSERT_FALSE(g_ClickOn);
                    }
                    before = g_rec.Count("sound") + g_rec.Count("beep");
                    Pump(300);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_EQ(g_rec.Count("sound") + g_rec.Count("beep"), before)
                    << (beep ? "Beep" : "Audio") << (close ? ", closed " : ", off ") << afterMs << " ms after on";
            }
}

TEST(ClickToggle, ClosingWhileClickingInMidiMode)
{
    g_rec.Reset();
    int rc = RunTempix([](HWND dlg) {
        Click(dlg, RAD_MIDI);
        ToggleByKeyboard(dlg);
        EXPECT_TRUE(PumpUntil([] { return !g_rec.Times("msg", kNoteOn).empty(); })) << "no note-on";
        EXPECT_EQ(g_rec.Times("msg", kNoteOn).size(), 1u);
        tpx::ui::WidgetOf(dlg)->close();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_rec.Times("msg", kNoteOff).size(), 1u);
    EXPECT_EQ(g_rec.Count("close"), 1u);
    EXPECT_EQ(g_rec.open, 0);
}

TEST(MidiErrors, RefusedOpenThenOneNoteErrorWhileTheClickGoesOn)
{
    g_rec.Reset();
    g_rec.openResult = MMSYSERR_ALLOCATED;
    RunTempix([](HWND dlg) {
        Click(dlg, RAD_MIDI);
        // Switching on: the open fails and says so; the timer starts all the same.
        AnswerNextBox([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Fehler beim Öffnen des MIDI-Geräts"));
            EXPECT_EQ(box->text(), QStringLiteral("Fehler 4"));
        });
        size_t sends = g_rec.Count("msg");
        ToggleByKeyboard(dlg);
        EXPECT_NE(g_TimerID, 0u);
        EXPECT_FALSE(g_MidiOpen);

        // The first note-on fails, one window after the first beat: one box.
        // While it is shown the callbacks go on and the dialog stays usable;
        // no second box comes.
        int boxesSeen = 0;
        size_t sendsDuringBox = 0;
        int tempoDuringBox = 0;
        QTimer::singleShot(250, [&] {
            boxesSeen = VisibleBoxes();
            QTest::keyClicks(Item(dlg, TEMPOEDIT), QStringLiteral("9"));
            size_t before = g_rec.Count("msg");
            Pump(1200);
            sendsDuringBox = g_rec.Count("msg") - before;
            tempoDuringBox = g_Tempo;
            EXPECT_EQ(VisibleBoxes(), 1);
        });
        AnswerNextBox(
            [](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Fehler bei Note On"));
                EXPECT_EQ(box->text(), QStringLiteral("Fehler 5"));
            },
            1600);
        QElapsedTimer waited;
        waited.start();
        while (VisibleBoxes() == 0 && waited.elapsed() < 2000)
            Pump(10);
        while (VisibleBoxes() > 0 && waited.elapsed() < 5000)
            Pump(10);
        EXPECT_EQ(boxesSeen, 1);
        EXPECT_GE(sendsDuringBox, 2u) << "note-ons of later beats are sent inside the box";
        EXPECT_NE(tempoDuringBox, 120) << "typing reached the dialog while the box was shown";
        Pump(600);
        EXPECT_EQ(VisibleBoxes(), 0) << "only one note error per run";
        EXPECT_GT(g_rec.Count("msg"), sends + 2);
        EXPECT_EQ(g_rec.Times("msg", kNoteOff).size(), 0u) << "no note-off without an open device";
        QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
        EXPECT_EQ(g_rec.Count("close"), 0u);
    });
}

TEST(Timer, CallbacksGoOnInsideAMessageBoxOfTheirOwn)
{
    static int calls = 0, nested = 0, depth = 0;
    static std::vector<DWORD> times;
    calls = nested = depth = 0;
    times.clear();
    TIMERPROC proc = [](HWND, UINT msg, UINT_PTR, DWORD time) {
        EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
        times.push_back(time);
        ++calls;
        if (depth > 0) {
            ++nested;
            return;
        }
        if (calls == 3) {
            ++depth;
            MessageBoxA(nullptr, "Halt", "Test", MB_OK | MB_ICONEXCLAMATION);
            --depth;
        }
    };
    AnswerNextBox([](QMessageBox*) {}, 300);
    UINT_PTR id = SetTimer(nullptr, 0, 10, proc);
    ASSERT_NE(id, 0u);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 600)
        Pump(10);
    EXPECT_TRUE(KillTimer(nullptr, id));
    int after = calls;
    Pump(100);
    EXPECT_EQ(calls, after) << "no callbacks after KillTimer";
    EXPECT_GE(nested, 10) << "the same timer keeps calling while its callback waits in the box";
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(static_cast<DWORD>(times[i] - times[i - 1]), 0u);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(1), 0, 10, proc), 0u) << "only timers without a window";
    EXPECT_FALSE(KillTimer(nullptr, id));
}

// The MIDI boxes leave the dialog usable: the toggle and the closing of the
// dialog can run inside them, and whatever runs there, no timer is started
// behind the toggle's back nor left running.
TEST(ClickBehindABox, SwitchedOffInsideTheOpenErrorBox)
{
    g_rec.Reset();
    g_rec.openResult = MMSYSERR_ALLOCATED;
    RunTempix([](HWND dlg) {
        AnswerNextBox([dlg](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), kOpenError);
            Click(dlg, BCLICK);
        });
        ToggleByKeyboard(dlg);
        ExpectClick(dlg, false, "after the box");
        EXPECT_FALSE(Clicking(400));
        // And on again as usual.
        AnswerNextBox([](QMessageBox*) {});
        Click(dlg, BCLICK);
        ExpectClick(dlg, true, "switched on again");
        EXPECT_TRUE(Clicking(700));
    });
    EXPECT_TRUE(tpx::ui::RunningTimers().empty());
}

TEST(ClickBehindABox, SwitchedOffAndOnInsideTheOpenErrorBox)
{
    g_rec.Reset();
    g_rec.openResult = MMSYSERR_ALLOCATED;
    RunTempix([](HWND dlg) {
        AnswerNextBox([dlg](QMessageBox*) {
            Click(dlg, BCLICK);
            g_rec.openResult = MMSYSERR_NOERROR; // the device is back
            Click(dlg, BCLICK);
        });
        ToggleByKeyboard(dlg);
        ExpectClick(dlg, true, "after the box");
        EXPECT_EQ(g_rec.open, 1);
        EXPECT_TRUE(Clicking(700));
        Click(dlg, BCLICK);
        ExpectClick(dlg, false, "switched off");
        EXPECT_FALSE(Clicking(400));
        EXPECT_EQ(g_rec.open, 0);
    });
}

// Switched on again from inside the error box of a switch-off whose close
// or note-off failed: the click runs on, with a device of its own, and can
// be switched off.
struct SwitchOffError {
    const char* name;
    MMRESULT Recorder::*result; // the call that fails at the switch-off
    const char* title;          // of its box, UTF-8
    const char* device;         // what the open device is then
};

void PrintTo(const SwitchOffError& e, std::ostream* os)
{
    *os << e.name;
}

class ClickBehindTheSwitchOffBox : public ::testing::TestWithParam<SwitchOffError> {};

TEST_P(ClickBehindTheSwitchOffBox, SwitchedOnInsideIt)
{
    const SwitchOffError& c = GetParam();
    g_rec.Reset();
    RunTempix([&c](HWND dlg) {
        ToggleByKeyboard(dlg);
        Pump(50);
        g_rec.*c.result = MMSYSERR_ERROR;
        AnswerNextBox([dlg, &c](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title));
            g_rec.*c.result = MMSYSERR_NOERROR;
            Click(dlg, BCLICK);
        });
        Click(dlg, BCLICK);
        ExpectClick(dlg, true, "after the box");
        EXPECT_TRUE(Clicking(700));
        EXPECT_EQ(g_rec.open, 1) << c.device;
        Click(dlg, BCLICK);
        ExpectClick(dlg, false, "switched off");
        EXPECT_FALSE(Clicking(400));
    });
    EXPECT_EQ(g_rec.open, 0);
}

INSTANTIATE_TEST_SUITE_P(ClickBehindABox, ClickBehindTheSwitchOffBox,
                         ::testing::Values(SwitchOffError{"Close", &Recorder::closeResult,
                                                          "Fehler beim Schließen des MIDI-Geräts",
                                                          "the new run's device"},
                                           SwitchOffError{"NoteOff", &Recorder::sendResult, "Fehler bei Note Off",
                                                          "the new run keeps its device"}),
                         [](const ::testing::TestParamInfo<SwitchOffError>& p) { return std::string(p.param.name); });

TEST(ClickBehindABox, DialogClosedInsideTheOpenErrorBox)
{
    g_rec.Reset();
    g_rec.openResult = MMSYSERR_ALLOCATED;
    int rc = RunTempix([](HWND dlg) {
        AnswerNextBox([dlg](QMessageBox*) { tpx::ui::WidgetOf(dlg)->close(); });
        ToggleByKeyboard(dlg);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_TimerID, 0u);
    EXPECT_TRUE(tpx::ui::RunningTimers().empty());
    EXPECT_FALSE(Clicking(300));
}

TEST(ClickBehindABox, SwitchedOnInsideTheBoxOfTheClosingDialog)
{
    g_rec.Reset();
    int rc = RunTempix([](HWND dlg) {
        ToggleByKeyboard(dlg);
        Pump(50);
        g_rec.closeResult = MMSYSERR_ERROR;
        AnswerNextBox([dlg](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), kCloseError);
            g_rec.closeResult = MMSYSERR_NOERROR;
            // The toggle still shows on: off, then on again.
            Click(dlg, BCLICK);
            Click(dlg, BCLICK);
            EXPECT_TRUE(g_ClickOn);
        });
        tpx::ui::WidgetOf(dlg)->close();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_TimerID, 0u);
    EXPECT_TRUE(tpx::ui::RunningTimers().empty());
    EXPECT_EQ(g_rec.open, 0);
    EXPECT_FALSE(Clicking(300));
}

// At 300 BPM the note-off of a beat's note is due on the callback that finds
// the next beat. It fails, and the click is switched off inside its box:
// after that nothing more goes out, neither a note-on nor a click.
TEST(ClickBehindABox, SwitchedOffInsideTheNoteOffBoxOfABeat)
{
    g_rec.Reset();
    g_rec.offResult = MMSYSERR_ERROR;
    size_t atOff = 0;
    bool answered = false;
    RunTempix([&](HWND dlg) {
        QTest::keyClicks(Item(dlg, TEMPOEDIT), QStringLiteral("300")); // over the selected start text
        ASSERT_EQ(g_Tempo, 300);
        Click(dlg, RAD_MIDI);
        AnswerNextBox(
            [&](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Fehler bei Note Off"));
                Click(dlg, BCLICK);
                ExpectClick(dlg, false, "switched off inside the box");
                std::lock_guard<std::mutex> hold(g_rec.lock);
                atOff = g_rec.calls.size();
                answered = true;
            },
            700);
        ToggleByKeyboard(dlg);
        EXPECT_TRUE(PumpUntil([&] { return answered; }, 3000)) << "the harness missed: no box answered";
        Pump(600);
    });
    std::lock_guard<std::mutex> hold(g_rec.lock);
    for (size_t i = atOff; i < g_rec.calls.size(); ++i) {
        const Call& c = g_rec.calls[i];
        EXPECT_TRUE(c.what != "sound" && c.what != "beep" && !(c.what == "msg" && c.value == kNoteOn))
            << c.what << " after the switch-off";
    }
}
