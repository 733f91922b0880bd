/*
 * Lets tests run the whole program repeatedly in one process and work its dialog from inside. A
 * run first copies the saved bytes back over the program's variables, then queues a callback and
 * enters WinMain, whose event loop fires that callback with the live dialog. Message boxes are
 * answered in the same way: a box blocks its caller, so the answer has to be queued before the box
 * opens. The other helpers read controls through the Win32 layer or keep Qt's event loop turning.
 */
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

#include <cstddef>
#include <vector>

#include "delay.h"
#include "ui_qt.h"

// The program's writable memory, object file by object file, as the build
// finds it in the program's library (program_state.cmake): every variable
// the program defines, its own file's and its functions' statics too.
struct TpxStateSpan {
    // A span begins at anchor - offset and runs for size bytes. With offset 16 and size 64 it
    // covers anchor - 16 up to, but not including, anchor + 48.
    char* anchor;
    std::size_t offset;
    std::size_t size;
};
extern const TpxStateSpan kTpxProgramState[];
extern const std::size_t kTpxProgramStateSpans;

namespace {

// A byte at a time through volatile pointers: the copy is no library call
// the sanitizers watch, so it may read the padding they keep between the
// variables, and the optimizer cannot turn it into one.
__attribute__((no_sanitize("address", "thread"))) void CopyBytes(volatile char* to, const volatile char* from,
                                                                 std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        to[i] = from[i];
}

std::vector<std::vector<char>>& Snapshot()
{
    static std::vector<std::vector<char>> saved;
    return saved;
}

} // namespace

void SnapshotProgramState()
{
    auto& saved = Snapshot();
    // Only the first call copies. A later one, made after the program has run, would save changed
    // values as the starting ones.
    if (!saved.empty())
        return;
    for (std::size_t i = 0; i < kTpxProgramStateSpans; ++i) {
        const TpxStateSpan& s = kTpxProgramState[i];
        saved.emplace_back(s.size);
        CopyBytes(saved.back().data(), s.anchor - s.offset, s.size);
    }
}

std::vector<char> ProgramStateBytes()
{
    std::vector<char> bytes;
    for (std::size_t i = 0; i < kTpxProgramStateSpans; ++i) {
        const TpxStateSpan& s = kTpxProgramState[i];
        // The spans are joined in table order, so two results can be compared byte for byte.
        std::size_t at = bytes.size();
        bytes.resize(at + s.size);
        CopyBytes(bytes.data() + at, s.anchor - s.offset, s.size);
    }
    return bytes;
}

void ResetProgramState()
{
    SnapshotProgramState();
    const auto& saved = Snapshot();
    for (std::size_t i = 0; i < kTpxProgramStateSpans; ++i) {
        const TpxStateSpan& s = kTpxProgramState[i];
        CopyBytes(s.anchor - s.offset, saved[i].data(), s.size);
    }
}

int RunTempix(const std::function<void(HWND dlg)>& scenario)
{
    ResetProgramState();
    // The timer needs a running event loop, so it fires inside WinMain. Capturing the scenario by
    // reference works because this function stays on the stack until WinMain returns.
    QTimer::singleShot(0, [&scenario] {
        HWND dlg = tpx::ui::ActiveDialog();
        if (dlg != nullptr) {
            (void)QTest::qWaitForWindowActive(tpx::ui::WidgetOf(dlg), 2000);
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
    return tpx::ui::WidgetOf(GetDlgItem(dlg, id));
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
        // The condition is tested before the clock, so one that already holds gives true even with
        // maxMs 0.
        if (waited.elapsed() >= maxMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

QRect ThumbRect(HWND track)
{
    QWidget* w = tpx::ui::WidgetOf(track);
    QStyleOptionSlider opt;
    opt.initFrom(w);
    opt.orientation = Qt::Vertical;
    opt.minimum = static_cast<int>(SendMessageA(track, TBM_GETRANGEMIN, 0, 0));
    opt.maximum = static_cast<int>(SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
    // The style works out the thumb from this option alone, so the rectangle fits only the
    // position held now. Ask again after the slider moves.
    opt.sliderPosition = opt.sliderValue = static_cast<int>(SendMessageA(track, TBM_GETPOS, 0, 0));
    opt.upsideDown = false;
    opt.tickPosition = QSlider::TicksBelow;
    opt.tickInterval = 18;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    return w->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, w);
}

void AnswerNextBox(std::function<void(QMessageBox*)> check, int afterMs)
{
    // The callback is captured by copy, since this function returns before the timer fires and the
    // caller's temporary would be gone.
    QTimer::singleShot(afterMs, [check] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                check(box);
                // The click ends the box's modal loop, so the caller blocked in it goes on only
                // after the check has run.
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
