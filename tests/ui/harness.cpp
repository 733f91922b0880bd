#include "harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QTest>

#include "clickwav.h"
#include "delay.h"
#include "midi.h"
#include "ui_qt.h"

void ResetProgramState()
{
    g_Tempo = 120;
    g_Tick = 500;
    g_Wheel = 0;
    g_hTrackTempo = nullptr;
    g_hUpDown = nullptr;
    g_ClickOn = FALSE;
    g_TimerID = 0;
    g_OldTimer = 0;
    g_OldRest = 0;
    g_RestTempo = 120;
    g_TicFlag = FALSE;
    g_NoteOffTime = 0;
    g_ClickShot = 0;
    g_ShotDue = 0;
    g_ShotTime = 0;
    g_ShotRest = 0;
    g_ShotTempo = 120;
    g_ShotKind = 0;
    g_PeriodSet = FALSE;
    g_UseBeep = FALSE;
    g_UseMidi = FALSE;
    g_MidiAvail = FALSE;
    g_SndMem = clickwav;
    g_MidiOpen = FALSE;
    g_HdlMidiOut = nullptr;
    g_HadBingo = FALSE;
}

int RunTempix(const std::function<void(HWND dlg)>& scenario)
{
    ResetProgramState();
    QTimer::singleShot(0, [&scenario] {
        HWND dlg = TpxActiveDialog();
        if (dlg != nullptr) {
            (void)QTest::qWaitForWindowActive(TpxWidgetOf(dlg), 2000);
            scenario(dlg);
        }
        if (IsWindow(dlg))
            SendMessageA(dlg, WM_CLOSE, 0, 0);
    });
    static char instanceTag;
    char cmdLine[] = "";
    return WinMain(reinterpret_cast<HINSTANCE>(&instanceTag), nullptr, cmdLine, 1);
}

std::string WindowText(HWND hwnd)
{
    char text[512];
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

std::string ItemText(HWND dlg, int id)
{
    char text[512];
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}

QWidget* Item(HWND dlg, int id)
{
    return TpxWidgetOf(GetDlgItem(dlg, id));
}

int SliderPos()
{
    return static_cast<int>(SendMessageA(g_hTrackTempo, TBM_GETPOS, 0, 0));
}

bool Checked(HWND dlg, int id)
{
    return SendMessageA(GetDlgItem(dlg, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Pump(int ms)
{
    QTest::qWait(ms);
}

bool PumpUntil(const std::function<bool()>& done, int maxMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= maxMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

QRect ThumbRect(HWND track)
{
    QWidget* w = TpxWidgetOf(track);
    QStyleOptionSlider opt;
    opt.initFrom(w);
    opt.orientation = Qt::Vertical;
    opt.minimum = static_cast<int>(SendMessageA(track, TBM_GETRANGEMIN, 0, 0));
    opt.maximum = static_cast<int>(SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
    opt.sliderPosition = opt.sliderValue = static_cast<int>(SendMessageA(track, TBM_GETPOS, 0, 0));
    opt.upsideDown = false;
    opt.tickPosition = QSlider::TicksBelow;
    opt.tickInterval = 18;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    return w->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, w);
}

void AnswerNextBox(std::function<void(QMessageBox*)> check, int afterMs)
{
    QTimer::singleShot(afterMs, [check] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                check(box);
                box->button(QMessageBox::Ok)->click();
                return;
            }
        ADD_FAILURE() << "no message box shown";
    });
}

int VisibleBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    return n;
}
