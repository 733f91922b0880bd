// The user-interface layer on its own: what each control sends and answers,
// message boxes, texts in code page 1252, the kernel helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

// One message as the dialog procedure received it. The step is copied out on arrival because
// lParam points to a structure of the sender, which need not outlive the call. For messages other
// than WM_NOTIFY it is 0.
struct Msg {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    int delta; // WM_NOTIFY: the step the up-down control asked for
};
// Filled by Recorder and emptied by RunRecorder, so a test sees only its own dialog's messages.
// Tests that look at one action note the size before it and read from there.
std::vector<Msg> g_log;
HWND g_track, g_updown;
std::function<void(HWND)> g_scenario;
bool g_checkedInsideClick;

// Dialog procedure that stands in for the program's own: it adds a trackbar and an up-down control
// to the template's dialog, starts the scenario and logs what arrives. It never acts on a request,
// so whatever changes in a control is the layer's doing or the test's.
INT_PTR CALLBACK Recorder(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        g_track = CreateWindowExA(0, "msctls_trackbar32", "", WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_AUTOTICKS, 180, 60,
                                  40, 200, dlg, nullptr, nullptr, nullptr);
        // The trackbar takes its minimum in the low word and its maximum in the high word, here 12
        // to 300.
        SendMessageA(g_track, TBM_SETRANGE, TRUE, MAKELONG(12, 300));
        SendMessageA(g_track, TBM_SETPAGESIZE, 0, 12);
        SendMessageA(g_track, TBM_SETPOS, TRUE, 150);
        g_updown = CreateWindowExA(0, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | UDS_ARROWKEYS | UDS_ALIGNRIGHT,
                                   240, 64, 40, 256, dlg, nullptr, nullptr, nullptr);
        SendMessageA(g_updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dlg, TEMPOEDIT)), 0);
        // The up-down control takes the words the other way round, maximum first, so this is the
        // same range of 12 to 300.
        SendMessageA(g_updown, UDM_SETRANGE, 0, MAKELONG(300, 12));
        // The scenario waits for the modal loop, which starts after WM_INITDIALOG has been
        // answered. EndDialog follows it even when an ASSERT leaves the scenario early, because
        // that returns from the inner function only. The handle is captured by value since this
        // call is over by then.
        QTimer::singleShot(0, [dlg] {
            g_scenario(dlg);
            EndDialog(dlg, 7);
        });
        return TRUE;
    case WM_NOTIFY:
        // Each WM_NOTIFY is read as an NMUPDOWN, so no control in this dialog may send another
        // kind. Returning FALSE allows the step; TRUE would refuse it.
        g_log.push_back({msg, wParam, lParam, reinterpret_cast<NMUPDOWN*>(lParam)->iDelta});
        return FALSE;
    case WM_COMMAND:
        // The state is read while the notification is being delivered, which shows whether the box
        // toggled before or after it told the dialog. The message is then logged like the others.
        if (LOWORD(wParam) == BCLICK)
            g_checkedInsideClick = SendMessageA(reinterpret_cast<HWND>(lParam), BM_GETCHECK, 0, 0) == BST_CHECKED;
        [[fallthrough]];
    default:
        g_log.push_back({msg, wParam, lParam, 0});
        // Claiming WM_CLOSE as handled keeps the dialog open, so a test can log the request and
        // carry on.
        return msg == WM_CLOSE;
    }
}

// Blocks until the scenario is done and the dialog has ended, so scenarios may capture the test's
// locals by reference. The result is the 7 given to EndDialog, or -1 if the dialog cannot be
// created.
INT_PTR RunRecorder(std::function<void(HWND)> scenario)
{
    g_log.clear();
    g_scenario = std::move(scenario);
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_TEMPIX), nullptr, Recorder, 0);
}

// The scroll requests logged since `from`, as "code" or "code@pos".
std::vector<std::string> Scrolls(size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t i = from; i < g_log.size(); ++i) {
        const Msg& m = g_log[i];
        if (m.msg != WM_VSCROLL)
            continue;
        std::string s = std::to_string(LOWORD(m.wParam));
        // Only these two codes carry a position in the high word. Thumb tracking at 12 becomes
        // "5@12", the end of a movement plain "8".
        if (LOWORD(m.wParam) == TB_THUMBTRACK || LOWORD(m.wParam) == TB_THUMBPOSITION)
            s += "@" + std::to_string(static_cast<short>(HIWORD(m.wParam)));
        // A trailing "u" marks the up-down control, so its requests cannot pass for the
        // trackbar's.
        if (reinterpret_cast<HWND>(m.lParam) == g_updown)
            s += "u";
        out.push_back(s);
    }
    return out;
}

// Compares the high word of wParam, where WM_COMMAND holds the notification code. The control's id
// in the low word is ignored, so the count covers all controls of the dialog.
size_t Count(UINT msg, WORD code)
{
    size_t n = 0;
    for (const Msg& m : g_log)
        n += m.msg == msg && HIWORD(m.wParam) == code;
    return n;
}

using V = std::vector<std::string>;

} // namespace

// Checks the controls made from the dialog template: their number and kinds, their texts and a few
// styles. The trackbar and the up-down control are created without an id and so stay out of the
// count.
TEST(Layer, DialogFromTheTemplate)
{
    INT_PTR rc = RunRecorder([](HWND dlg) {
        int statics = 0, buttons = 0, edits = 0;
        for (int id = 100; id <= 140; ++id) {
            QWidget* w = Item(dlg, id);
            if (w == nullptr)
                continue;
            statics += qobject_cast<QLabel*>(w) != nullptr;
            edits += qobject_cast<QLineEdit*>(w) != nullptr;
            // Whatever is neither a label nor an edit box counts as a button, so the sum of 32
            // covers each control found from 100 to 140.
            buttons += qobject_cast<QLabel*>(w) == nullptr && qobject_cast<QLineEdit*>(w) == nullptr;
        }
        EXPECT_EQ(statics + buttons + edits, 32);
        EXPECT_EQ(edits, 1);
        EXPECT_EQ(ItemText(dlg, IDC_DELAYBOX), "Delay (ms)");
        EXPECT_EQ(ItemText(dlg, BCLICK), "Klick (1/4)");
        EXPECT_EQ(ItemText(dlg, NOTE1), "00000,0000");
        EXPECT_EQ(WindowText(dlg), "999 BPM - Tempix 0.90");
        EXPECT_FALSE(Item(dlg, IDC_SLIDERSPOT)->isVisible());
        EXPECT_TRUE(Item(dlg, NOTE1)->isVisible());
        auto* label = qobject_cast<QLabel*>(Item(dlg, NOTE1));
        EXPECT_TRUE(label->alignment() & Qt::AlignRight);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(GetDlgItem(dlg, 999), nullptr);
    });
    EXPECT_EQ(rc, 7);
}

// Checks that keys and the mouse move the thumb and are reported as scroll codes, while a position
// set by the program moves it silently.
TEST(Layer, TrackbarRequests)
{
    RunRecorder([](HWND) {
        QWidget* t = tpx::ui::WidgetOf(g_track);
        t->setFocus();
        struct Case {
            Qt::Key key;
            int pos;
            V codes;
        } cases[] = {
            {Qt::Key_Up, 149, {"0", "8"}},    {Qt::Key_Down, 150, {"1", "8"}},   {Qt::Key_Left, 149, {"0", "8"}},
            {Qt::Key_Right, 150, {"1", "8"}}, {Qt::Key_PageUp, 138, {"2", "8"}}, {Qt::Key_PageDown, 150, {"3", "8"}},
            {Qt::Key_Home, 12, {"6", "8"}},   {Qt::Key_End, 300, {"7", "8"}},
        };
        // The cases build on each other, starting from 150: Up gives 149 and Down 150 again, Page
        // Up takes off the page size of 12 for 138, Page Down returns to 150, and Home and End
        // reach the limits. Changing the order changes the expected positions. Each key sends its
        // own code and then 8, TB_ENDTRACK.
        for (const Case& c : cases) {
            size_t from = g_log.size();
            QTest::keyClick(t, c.key);
            EXPECT_EQ(Scrolls(from), c.codes) << "key " << c.key;
            EXPECT_EQ(SendMessageA(g_track, TBM_GETPOS, 0, 0), c.pos) << "key " << c.key;
        }
        // Setting the position from the program reports nothing and clamps.
        size_t from = g_log.size();
        SendMessageA(g_track, TBM_SETPOS, TRUE, 5000);
        EXPECT_EQ(SendMessageA(g_track, TBM_GETPOS, 0, 0), 300);
        // Leaves the thumb away from both ends, so that the drag below has a distance to cover.
        SendMessageA(g_track, TBM_SETPOS, TRUE, 100);
        EXPECT_TRUE(Scrolls(from).empty());

        // Dragging: track messages while moving, the position at release.
        QTest::mousePress(t, Qt::LeftButton, Qt::NoModifier, ThumbRect(g_track).center());
        // Taken after the press, so whatever the press itself reports is left out.
        from = g_log.size();
        // A point far above the control pulls the thumb to the top, which is the minimum of 12.
        QTest::mouseMove(t, QPoint(t->width() / 2, -100));
        QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(t->width() / 2, -100));
        V dragged = Scrolls(from);
        // Checked first because the lines below index back from the end. More tracking messages
        // may come before the last three, and their number is left open.
        ASSERT_GE(dragged.size(), 3u);
        EXPECT_EQ(dragged[dragged.size() - 3], "5@12");
        EXPECT_EQ(dragged[dragged.size() - 2], "4@12");
        EXPECT_EQ(dragged.back(), "8");
    });
}

// Checks the up-down control's sequence for one step: it asks with WM_NOTIFY, then reports with
// WM_VSCROLL.
TEST(Layer, UpDownAsksThenReports)
{
    RunRecorder([](HWND dlg) {
        QWidget* arrows = tpx::ui::WidgetOf(g_updown);
        QToolButton* up = nullptr;
        for (QToolButton* b : arrows->findChildren<QToolButton*>())
            if (b->arrowType() == Qt::UpArrow)
                up = b;
        ASSERT_NE(up, nullptr);
        QTest::mouseClick(up, Qt::LeftButton);
        // The key goes to the edit box, yet the up-down control answers it, because it has
        // UDS_ARROWKEYS and the box is its buddy.
        QTest::keyClick(Item(dlg, TEMPOEDIT), Qt::Key_Down);
        std::vector<int> deltas;
        V order;
        for (const Msg& m : g_log) {
            if (m.msg == WM_NOTIFY) {
                auto* nm = reinterpret_cast<NMUPDOWN*>(m.lParam);
                (void)nm;
                // The step comes from the copy made on arrival, not through the pointer, whose
                // target may be gone by now.
                deltas.push_back(m.delta);
                order.push_back("n");
            } else if (m.msg == WM_VSCROLL) {
                order.push_back(reinterpret_cast<HWND>(m.lParam) == g_updown ? "4u" : "?");
                EXPECT_EQ(LOWORD(m.wParam), SB_THUMBPOSITION);
            }
        }
        // The arrow click asks for +1 and the Down key for -1, each followed by its own report.
        EXPECT_EQ(deltas, (std::vector<int>{1, -1}));
        EXPECT_EQ(order, (V{"n", "4u", "n", "4u"}));
        // The up-down control never writes into its buddy itself.
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "");
    });
}

// Checks that EN_CHANGE is sent inside the call that sets the text, and once for each accepted
// key.
TEST(Layer, EditReportsEveryChangeAtOnce)
{
    RunRecorder([](HWND dlg) {
        SetDlgItemTextA(dlg, TEMPOEDIT, "120");
        EXPECT_EQ(Count(WM_COMMAND, EN_CHANGE), 1u) << "reported before the call returns";
        SetDlgItemTextA(dlg, TEMPOEDIT, "120");
        EXPECT_EQ(Count(WM_COMMAND, EN_CHANGE), 2u) << "also when the text stays the same";
        auto* edit = qobject_cast<QLineEdit*>(Item(dlg, TEMPOEDIT));
        edit->setFocus();
        edit->selectAll();
        // The box takes digits only, so "x" is dropped without a report. "7" replaces the selected
        // 120 in one change and "8" adds another, which brings the count from 2 to 4.
        QTest::keyClicks(edit, QStringLiteral("7x8"));
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "78");
        EXPECT_EQ(Count(WM_COMMAND, EN_CHANGE), 4u);

        // Reading copies at most size - 1 characters and terminates.
        SetDlgItemTextA(dlg, TEMPOEDIT, "1234567890");
        char buf[8];
        // The filler makes a missing terminator show, as the comparison would then run on into an
        // "x".
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(GetDlgItemTextA(dlg, TEMPOEDIT, buf, sizeof buf), 7u);
        EXPECT_STREQ(buf, "1234567");
        SetDlgItemTextA(dlg, TEMPOEDIT, "");
        EXPECT_EQ(GetDlgItemTextA(dlg, TEMPOEDIT, buf, sizeof buf), 0u);
        EXPECT_STREQ(buf, "");
    });
}

// The edit box's caret and selection written as "1[2|]0": the text with
// the selection in brackets and the caret as "|".
std::string Caret(QLineEdit* e)
{
    // Positions count characters while the string below counts bytes, so the notation works for
    // ASCII text only.
    std::string t = e->text().toStdString();
    int caret = e->cursorPosition();
    if (!e->hasSelectedText())
        return t.insert(caret, "|");
    int a = e->selectionStart(), b = a + static_cast<int>(e->selectedText().size());
    std::string inner = t.substr(a, b - a);
    // The caret sits at one end of a selection. With "120", a selection of the "2" and the caret
    // at 2, a is 1 and b is 2, so the bar goes behind the "2" and the result is "1[2|]0".
    inner.insert(caret == a ? 0 : inner.size(), "|");
    return t.substr(0, a) + "[" + inner + "]" + t.substr(b);
}

// The reverse of Caret. The notation needs a "|", and either both brackets or neither, with the
// bar next to one of them.
void SetCaret(QLineEdit* e, const std::string& notation)
{
    std::string t;
    int caret = -1, open = -1, close = -1;
    for (char c : notation) {
        // Marks are not added to the text, so its length so far is the position each mark stands
        // for.
        if (c == '|')
            caret = static_cast<int>(t.size());
        else if (c == '[')
            open = static_cast<int>(t.size());
        else if (c == ']')
            close = static_cast<int>(t.size());
        else
            t += c;
    }
    e->setText(QString::fromStdString(t));
    if (open < 0)
        e->setCursorPosition(caret);
    else if (caret == open)
        e->setSelection(close, open - close);
    else
        e->setSelection(open, close - open);
}

TEST(Layer, EditCaretAsOnThePlatform)
{
    // One action on the edit box, with its caret and selection before and after in Caret's
    // notation. The key and modifiers are used only when the action is "key".
    struct Case {
        const char* start;
        const char* action; // "set:TEXT", "paste:TEXT", "type:TEXT", "tab" or a key
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* after;
    };
    const Case cases[] = {
        // Text the program sets: the caret at its start, nothing selected,
        // so that a digit typed next goes in front.
        {"[120|]", "set:95", Qt::Key_unknown, {}, "|95"},
        {"12|0", "set:", Qt::Key_unknown, {}, "|"},
        // Left and Right with a selection: one place from the caret.
        {"[12|]0", "key", Qt::Key_Left, {}, "1|20"},
        {"[|12]0", "key", Qt::Key_Right, {}, "1|20"},
        {"[120|]", "key", Qt::Key_Right, {}, "120|"},
        {"[|120]", "key", Qt::Key_Left, {}, "|120"},
        {"1[|2]0", "key", Qt::Key_Left, Qt::ShiftModifier, "[|12]0"},
        // Ctrl+Home and Ctrl+End, with Shift selecting.
        {"12|0", "key", Qt::Key_Home, Qt::ControlModifier, "|120"},
        {"1|20", "key", Qt::Key_End, Qt::ControlModifier, "120|"},
        {"1|20", "key", Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, "1[20|]"},
        {"1|20", "key", Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, "[|1]20"},
        // Digits only when typed; a paste goes in whole.
        {"12|0", "type:a- 9", Qt::Key_unknown, {}, "129|0"},
        {"12|0", "paste:a-5", Qt::Key_unknown, {}, "12a-5|0"},
        {"[120|]", "paste:x", Qt::Key_unknown, {}, "x|"},
        // Losing the focus keeps the selection.
        {"[12|]0", "tab", Qt::Key_unknown, {}, "[12|]0"},
        {"1[|20]", "tab", Qt::Key_unknown, {}, "1[|20]"},
    };
    RunRecorder([&cases](HWND dlg) {
        auto* edit = qobject_cast<QLineEdit*>(Item(dlg, TEMPOEDIT));
        ASSERT_NE(edit, nullptr);
        tpx::ui::WidgetOf(dlg)->activateWindow();
        // Without an active window the box cannot take the focus, and every case would fail for a
        // reason that has nothing to do with the caret.
        ASSERT_TRUE(QTest::qWaitForWindowActive(tpx::ui::WidgetOf(dlg), 2000)) << "harness: the dialog is not active";
        for (const Case& c : cases) {
            // Needed for each case, as a "tab" case leaves the focus elsewhere.
            edit->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(edit->hasFocus()) << "harness: the box does not take the focus";
            SetCaret(edit, c.start);
            // Reading the start back proves that SetCaret and Caret agree before the action is
            // judged.
            ASSERT_EQ(Caret(edit), c.start) << "the test's own notation";
            std::string action = c.action;
            // Without a colon, find gives npos and adding 1 wraps to 0, so arg is the whole
            // action. That does no harm, as "tab" and "key" do not use it.
            std::string arg = action.substr(action.find(':') + 1);
            if (action.rfind("set:", 0) == 0) {
                SetDlgItemTextA(dlg, TEMPOEDIT, arg.c_str());
            } else if (action.rfind("paste:", 0) == 0) {
                QApplication::clipboard()->setText(QString::fromStdString(arg));
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            } else if (action.rfind("type:", 0) == 0) {
                QTest::keyClicks(edit, QString::fromStdString(arg));
            } else if (action == "tab") {
                QTest::keyClick(edit, Qt::Key_Tab);
                EXPECT_FALSE(edit->hasFocus()) << c.start;
            } else {
                QTest::keyClick(edit, c.key, c.mods);
            }
            EXPECT_EQ(Caret(edit), c.after) << c.start << " after " << c.action << " " << c.key;
        }
    });
}

// Checks that pressing an arrow moves the focus to the edit box and selects its number.
TEST(Layer, ArrowClickFocusesAndSelectsTheBuddy)
{
    RunRecorder([](HWND dlg) {
        auto* edit = qobject_cast<QLineEdit*>(Item(dlg, TEMPOEDIT));
        tpx::ui::WidgetOf(dlg)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tpx::ui::WidgetOf(dlg), 2000)) << "harness: the dialog is not active";
        SetDlgItemTextA(dlg, TEMPOEDIT, "77");
        // Puts the focus on another control first, so that only the arrow press can bring it to
        // the edit box.
        Item(dlg, BCLICK)->setFocus(Qt::TabFocusReason);
        QToolButton* up = nullptr;
        for (QToolButton* b : tpx::ui::WidgetOf(g_updown)->findChildren<QToolButton*>())
            if (b->arrowType() == Qt::UpArrow)
                up = b;
        ASSERT_NE(up, nullptr);
        QTest::mousePress(up, Qt::LeftButton);
        EXPECT_TRUE(edit->hasFocus());
        QTest::mouseRelease(up, Qt::LeftButton);
        // The text is still 77 after an upward step, because the control leaves the new number to
        // the dialog procedure and Recorder writes none.
        EXPECT_EQ(Caret(edit), "[77|]");
        // What is typed next replaces the number.
        QTest::keyClicks(edit, QStringLiteral("9"));
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "9");
    });
}

// Checks which buttons change their own state on a click and which leave that to the program.
TEST(Layer, Buttons)
{
    RunRecorder([](HWND dlg) {
        // The push-like check box toggles itself, then notifies.
        QTest::mouseClick(Item(dlg, BCLICK), Qt::LeftButton);
        EXPECT_TRUE(g_checkedInsideClick);
        EXPECT_EQ(SendMessageA(GetDlgItem(dlg, BCLICK), BM_GETCHECK, 0, 0), BST_CHECKED);
        // Space toggles the box back, so the state seen inside the notification is now unchecked.
        QTest::keyClick(Item(dlg, BCLICK), Qt::Key_Space);
        EXPECT_FALSE(g_checkedInsideClick);

        // The radio buttons only notify; the program checks them.
        size_t clicks = Count(WM_COMMAND, BN_CLICKED);
        QTest::mouseClick(Item(dlg, RAD_BEEP), Qt::LeftButton);
        EXPECT_EQ(Count(WM_COMMAND, BN_CLICKED), clicks + 1);
        EXPECT_EQ(SendMessageA(GetDlgItem(dlg, RAD_BEEP), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        SendMessageA(GetDlgItem(dlg, RAD_BEEP), BM_SETCHECK, BST_CHECKED, 0);
        EXPECT_EQ(SendMessageA(GetDlgItem(dlg, RAD_BEEP), BM_GETCHECK, 0, 0), BST_CHECKED);
        // A second click does not clear the button either; its state follows BM_SETCHECK alone.
        QTest::mouseClick(Item(dlg, RAD_BEEP), Qt::LeftButton);
        EXPECT_EQ(SendMessageA(GetDlgItem(dlg, RAD_BEEP), BM_GETCHECK, 0, 0), BST_CHECKED);

        // A disabled button sends nothing.
        EnableWindow(GetDlgItem(dlg, RAD_MIDI), FALSE);
        // The baseline is taken again because the radio clicks above have raised the count.
        clicks = Count(WM_COMMAND, BN_CLICKED);
        QTest::mouseClick(Item(dlg, RAD_MIDI), Qt::LeftButton);
        EXPECT_EQ(Count(WM_COMMAND, BN_CLICKED), clicks);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, RAD_MIDI)));
    });
}

// Checks the messages that Escape, Return, F1 and Alt+F4 produce while the focus is in the edit
// box.
TEST(Layer, KeysTheDialogHandles)
{
    RunRecorder([](HWND dlg) {
        QWidget* edit = Item(dlg, TEMPOEDIT);
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_F1);
        QTest::keyClick(edit, Qt::Key_F4, Qt::AltModifier);
        V seen;
        for (const Msg& m : g_log) {
            if (m.msg == WM_COMMAND && (LOWORD(m.wParam) == IDOK || LOWORD(m.wParam) == IDCANCEL))
                seen.push_back("cmd" + std::to_string(LOWORD(m.wParam)));
            else if (m.msg == WM_HELP)
                seen.push_back("help");
            else if (m.msg == WM_CLOSE)
                seen.push_back("close");
        }
        // Escape arrives as IDCANCEL, which is 2, and Return as IDOK, which is 1.
        EXPECT_EQ(seen, (V{"cmd2", "cmd1", "help", "close"}));
        EXPECT_TRUE(IsWindow(dlg)) << "the recorder ends the dialog itself";
    });
}

TEST(Layer, MessageBoxWithAndWithoutOwner)
{
    RunRecorder([](HWND dlg) {
        // Owned: the owner is disabled while the box is shown, and the texts
        // come through in code page 1252.
        bool enabledDuring = true;
        // Queued before MessageBoxA, which does not return until the box is closed. The flag
        // starts as true, so the later check for false also fails if this callback never ran.
        AnswerNextBox([&](QMessageBox* box) {
            enabledDuring = tpx::ui::WidgetOf(dlg)->isEnabled();
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Schließen"));
            EXPECT_EQ(box->text(), QString::fromUtf8("Öffnen äöüß €"));
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
        });
        // The literals are split because a hex escape takes in every hex digit after it; the "f"
        // and "e" that follow would become part of the code.
        EXPECT_EQ(MessageBoxA(dlg,
                              "\xD6"
                              "ffnen \xE4\xF6\xFC\xDF \x80",
                              "Schlie\xDF"
                              "en",
                              MB_OK | MB_ICONEXCLAMATION),
                  IDOK);
        EXPECT_FALSE(enabledDuring);
        EXPECT_TRUE(tpx::ui::WidgetOf(dlg)->isEnabled());

        // Without owner: the dialog stays usable and gets its messages.
        size_t changes = Count(WM_COMMAND, EN_CHANGE);
        // The flag is false from the first box, so finding it true afterwards proves that this
        // callback ran and saw the dialog enabled.
        AnswerNextBox([&](QMessageBox*) {
            enabledDuring = tpx::ui::WidgetOf(dlg)->isEnabled();
            SetDlgItemTextA(dlg, TEMPOEDIT, "42");
            QTest::keyClicks(Item(dlg, TEMPOEDIT), QStringLiteral("1"));
        });
        MessageBoxA(nullptr, "Text", "Titel", MB_OK | MB_ICONEXCLAMATION);
        EXPECT_TRUE(enabledDuring);
        // One change comes from the text set by the program and one from the typed "1", both
        // delivered while the box was open.
        EXPECT_EQ(Count(WM_COMMAND, EN_CHANGE), changes + 2);
    });
}

// Checks the title in both directions, from code page 1252 to Unicode and back. The bytes 80 and
// 9F matter most: they are the euro sign and Ÿ here, but control characters in Latin-1.
TEST(Layer, TitleInCodePage1252)
{
    RunRecorder([](HWND dlg) {
        SetWindowTextA(dlg, "Gr\xF6\xDF"
                            "e \x80 \x9F");
        EXPECT_EQ(tpx::ui::WidgetOf(dlg)->windowTitle(), QString::fromUtf8("Größe € Ÿ"));
        EXPECT_EQ(WindowText(dlg), "Gr\xF6\xDF"
                                   "e \x80 \x9F");
    });
}

// Checks that calls on a handle belonging to no window return their failure value and do not
// crash.
TEST(Layer, InvalidHandlesAreHarmless)
{
    HWND bogus = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(SendMessageA(bogus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(SendMessageA(nullptr, TBM_GETPOS, 0, 0), 0);
    EXPECT_FALSE(SetDlgItemTextA(bogus, 5, "x"));
    char buf[4] = "abc";
    EXPECT_EQ(GetDlgItemTextA(bogus, 5, buf, sizeof buf), 0u);
    // The failed read still empties the buffer, so a caller that ignores the result gets no old
    // text.
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(EnableWindow(bogus, TRUE));
    EXPECT_FALSE(EndDialog(bogus, 0));
    RECT rc;
    EXPECT_FALSE(GetWindowRect(bogus, &rc));
    EXPECT_EQ(CreateWindowExA(0, "msctls_trackbar32", "", WS_CHILD, 0, 0, 1, 1, bogus, nullptr, nullptr, nullptr),
              nullptr);
    // No dialog template has this id, so creation fails with -1 and no modal loop starts.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4711), nullptr, nullptr, 0), -1);
}

// Checks the rounding and failure results of MulDiv, and the path call with a large and a small
// buffer.
TEST(Kernel, MulDivAndModulePath)
{
    struct Case {
        int a, b, c, r;
    } cases[] = {{91, 8, 4, 182}, {28, 16, 8, 56}, {102, 16, 8, 204}, {5, 1, 2, 3},
                 {-5, 1, 2, -3},  {7, 1, 0, -1},   {10, 3, 4, 8},     {1 << 30, 8, 2, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;

    char path[512];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(std::strlen(path), n);
    EXPECT_EQ(path[0], '/');
    char small[5];
    // Cut to the buffer, the call returns the buffer's size, as Windows does.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(small[4], '\0');
    // Five bytes hold the first four characters of the path and the terminator.
    EXPECT_EQ(std::string(small), std::string(path, 4));
}
