// The dialog as a user meets it: start state, the four tempo controls, the
// keys the dialog handles, closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "delay.h"
#include "harness.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

// The tempo every display shows, or -1 when they disagree. The edit box is
// left out: it keeps what the user typed.
int ShownTempo(HWND dlg)
{
    int title = -1;
    if (std::sscanf(WindowText(dlg).c_str(), "%d BPM - Tempix 0.99p", &title) != 1)
        return -1;
    char quarter[32];
    std::snprintf(quarter, sizeof quarter, "%10.4f", 60000.0 / title);
    if (ItemText(dlg, NOTE4) != quarter || SliderPos() != 312 - title || g_Tempo != title)
        return -1;
    return title;
}

QLineEdit* Edit(HWND dlg)
{
    return qobject_cast<QLineEdit*>(Item(dlg, TEMPOEDIT));
}

QWidget* Slider()
{
    return tpx::ui::WidgetOf(g_hTrackTempo);
}

QToolButton* Arrow(bool up)
{
    auto buttons = tpx::ui::WidgetOf(g_hUpDown)->findChildren<QToolButton*>();
    for (QToolButton* b : buttons)
        if (b->arrowType() == (up ? Qt::UpArrow : Qt::DownArrow))
            return b;
    return nullptr;
}

void Type(HWND dlg, const char* keys)
{
    QTest::keyClicks(Edit(dlg), QString::fromLatin1(keys));
}

void SelectAll(HWND dlg)
{
    Edit(dlg)->setFocus();
    Edit(dlg)->selectAll();
}

void Wheel(QWidget* target, int delta)
{
    QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

QRect Handle()
{
    return ThumbRect(g_hTrackTempo);
}

} // namespace

TEST(Dialog, StartState)
{
    int rc = RunTempix([](HWND dlg) {
        EXPECT_EQ(WindowText(dlg), "120 BPM - Tempix 0.99p");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "120");
        EXPECT_EQ(ShownTempo(dlg), 120);
        EXPECT_EQ(ItemText(dlg, NOTE1), " 2000.0000");
        EXPECT_FALSE(Checked(dlg, BCLICK));
        EXPECT_TRUE(Checked(dlg, RAD_AUDIO));
        EXPECT_FALSE(Checked(dlg, RAD_BEEP));
        EXPECT_FALSE(Checked(dlg, RAD_MIDI));
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, RAD_MIDI)) != FALSE, midiOutGetNumDevs() > 0);
        EXPECT_EQ(tpx::ui::WidgetOf(dlg)->focusWidget(), Item(dlg, TEMPOEDIT));
        EXPECT_TRUE(tpx::ui::WidgetOf(dlg)->isVisible());
        EXPECT_FALSE(tpx::ui::WidgetOf(dlg)->windowIcon().isNull());

        // Centred on the primary screen.
        RECT r;
        GetWindowRect(dlg, &r);
        EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
        EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);

        // The slider lies inside the tempo box, below the edit box, and the
        // up-down arrows sit against the edit box, which still shows 300.
        QRect box = Item(dlg, IDC_TEMPOBOX)->geometry();
        QRect slider = Slider()->geometry();
        QRect edit = Item(dlg, TEMPOEDIT)->geometry();
        EXPECT_TRUE(box.contains(slider)) << "slider outside the tempo box";
        EXPECT_GT(slider.top(), edit.bottom());
        QRect arrows = tpx::ui::WidgetOf(g_hUpDown)->geometry();
        EXPECT_EQ(arrows.left(), edit.right() + 1);
        EXPECT_GE(edit.width(), Edit(dlg)->fontMetrics().horizontalAdvance(QStringLiteral("300")));
    });
    EXPECT_EQ(rc, 0);
}

TEST(Dialog, CommandLineHasNoEffect)
{
    ResetProgramState();
    static char tag;
    char args[] = "--tempo 200 -x";
    QTimer::singleShot(0, [] {
        HWND dlg = tpx::ui::ActiveDialog();
        EXPECT_EQ(WindowText(dlg), "120 BPM - Tempix 0.99p");
        SendMessageA(dlg, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(&tag), nullptr, args, 1), 0);
}

TEST(Dialog, Typing)
{
    RunTempix([](HWND dlg) {
        // The text is selected at start: a digit replaces it. A single 5 is
        // below the limit: everything but the box shows 12.
        Type(dlg, "5");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "5");
        EXPECT_EQ(ShownTempo(dlg), 12);
        Type(dlg, "0");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "50");
        EXPECT_EQ(ShownTempo(dlg), 50);
        // Letters and signs are refused.
        Type(dlg, "a-+ ");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "50");
        // Deleting everything changes nothing.
        SelectAll(dlg);
        QTest::keyClick(Edit(dlg), Qt::Key_Delete);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "");
        EXPECT_EQ(ShownTempo(dlg), 50);
        // Above the limit: 300 everywhere but the box.
        Type(dlg, "400");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "400");
        EXPECT_EQ(ShownTempo(dlg), 300);
    });
}

TEST(Dialog, Pasting)
{
    RunTempix([](HWND dlg) {
        QClipboard* clip = QApplication::clipboard();
        SelectAll(dlg);
        clip->setText(QStringLiteral("abc"));
        QTest::keyClick(Edit(dlg), Qt::Key_V, Qt::ControlModifier);
        // A digits-only box refuses typed letters only; pasted ones go in,
        // as on Windows, and read as 0.
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "abc");
        EXPECT_EQ(ShownTempo(dlg), 12);

        // A long number: the program reads its first seven digits.
        clip->setText(QStringLiteral("123456789012"));
        SelectAll(dlg);
        QTest::keyClick(Edit(dlg), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "123456789012");
        EXPECT_EQ(ShownTempo(dlg), 300);

        clip->setText(QStringLiteral("96"));
        SelectAll(dlg);
        QTest::keyClick(Edit(dlg), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(ShownTempo(dlg), 96);
    });
}

TEST(Dialog, UpDownKeysAndArrows)
{
    RunTempix([](HWND dlg) {
        QTest::keyClick(Edit(dlg), Qt::Key_Up);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "121");
        EXPECT_EQ(ShownTempo(dlg), 121);
        QTest::keyClick(Edit(dlg), Qt::Key_Down);
        QTest::keyClick(Edit(dlg), Qt::Key_Down);
        EXPECT_EQ(ShownTempo(dlg), 119);

        QTest::mouseClick(Arrow(true), Qt::LeftButton);
        EXPECT_EQ(ShownTempo(dlg), 120);
        QTest::mouseClick(Arrow(false), Qt::LeftButton);
        EXPECT_EQ(ShownTempo(dlg), 119);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "119");

        // At the limits the arrows and keys leave the tempo there.
        dtor(dlg, 300, TRUE, TRUE);
        QTest::keyClick(Edit(dlg), Qt::Key_Up);
        QTest::mouseClick(Arrow(true), Qt::LeftButton);
        EXPECT_EQ(ShownTempo(dlg), 300);
        dtor(dlg, 12, TRUE, TRUE);
        QTest::keyClick(Edit(dlg), Qt::Key_Down);
        QTest::mouseClick(Arrow(false), Qt::LeftButton);
        EXPECT_EQ(ShownTempo(dlg), 12);
    });
}

TEST(Dialog, HeldArrowRepeats)
{
    RunTempix([](HWND dlg) {
        QTest::mousePress(Arrow(true), Qt::LeftButton);
        Pump(1500);
        QTest::mouseRelease(Arrow(true), Qt::LeftButton);
        int after = ShownTempo(dlg);
        EXPECT_GT(after, 122) << "a held arrow goes on stepping";
        Pump(300);
        EXPECT_EQ(ShownTempo(dlg), after) << "and stops when released";
    });
}

TEST(Dialog, SliderKeys)
{
    RunTempix([](HWND dlg) {
        Slider()->setFocus();
        struct Step {
            Qt::Key key;
            int tempo, pos;
        } steps[] = {
            {Qt::Key_Up, 121, 191},
            {Qt::Key_Down, 120, 192},
            {Qt::Key_PageUp, 132, 180},
            {Qt::Key_PageDown, 120, 192},
            {Qt::Key_Left, 121, 191},
            {Qt::Key_Right, 120, 192},
            // Home and End move the thumb to its end and leave the tempo.
            {Qt::Key_Home, 120, 12},
            {Qt::Key_End, 120, 300},
        };
        for (const Step& s : steps) {
            QTest::keyClick(Slider(), s.key);
            EXPECT_EQ(g_Tempo, s.tempo) << "key " << s.key;
            EXPECT_EQ(SliderPos(), s.pos) << "key " << s.key;
            EXPECT_EQ(WindowText(dlg), std::to_string(s.tempo) + " BPM - Tempix 0.99p");
        }
        // The next line step puts the thumb back where the tempo is.
        QTest::keyClick(Slider(), Qt::Key_Up);
        EXPECT_EQ(ShownTempo(dlg), 121);
    });
}

TEST(Dialog, SliderMouse)
{
    RunTempix([](HWND dlg) {
        // A click in the channel below the thumb lowers the tempo by a page.
        QRect h = Handle();
        QTest::mouseClick(Slider(), Qt::LeftButton, Qt::NoModifier, QPoint(h.center().x(), h.bottom() + 20));
        EXPECT_EQ(ShownTempo(dlg), 108);
        h = Handle();
        QTest::mouseClick(Slider(), Qt::LeftButton, Qt::NoModifier, QPoint(h.center().x(), h.top() - 20));
        EXPECT_EQ(ShownTempo(dlg), 120);

        // Dragging the thumb to the top gives 300; the tempo follows while
        // dragging.
        h = Handle();
        QTest::mousePress(Slider(), Qt::LeftButton, Qt::NoModifier, h.center());
        QTest::mouseMove(Slider(), QPoint(h.center().x(), h.center().y() - 30));
        int during = ShownTempo(dlg);
        EXPECT_GT(during, 120);
        QTest::mouseMove(Slider(), QPoint(h.center().x(), -200));
        QTest::mouseRelease(Slider(), Qt::LeftButton, Qt::NoModifier, QPoint(h.center().x(), -200));
        EXPECT_EQ(ShownTempo(dlg), 300);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "300");
    });
}

TEST(Dialog, MouseWheel)
{
    RunTempix([](HWND dlg) {
        QWidget* face = tpx::ui::WidgetOf(dlg);
        for (int i = 0; i < 3; ++i)
            Wheel(face, 120);
        EXPECT_EQ(ShownTempo(dlg), 123);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "123");
        // A fine wheel: parts of a notch add up.
        Wheel(face, 40);
        Wheel(face, 40);
        EXPECT_EQ(ShownTempo(dlg), 123);
        Wheel(face, 40);
        EXPECT_EQ(ShownTempo(dlg), 124);
        EXPECT_EQ(g_Wheel, 0);
        // The wheel over any control reaches the dialog.
        Wheel(Slider(), -120);
        Wheel(Edit(dlg), -120);
        EXPECT_EQ(ShownTempo(dlg), 122);

        struct Case {
            int before, delta, change, after;
        } cases[] = {{100, 50, 1, 30}, {100, -30, 0, 70}, {-10, -120, -1, -10}};
        for (const Case& c : cases) {
            int tempo = g_Tempo;
            g_Wheel = c.before;
            Wheel(face, c.delta);
            EXPECT_EQ(g_Tempo - tempo, c.change) << c.before << " + " << c.delta;
            EXPECT_EQ(g_Wheel, c.after) << c.before << " + " << c.delta;
            EXPECT_EQ(ShownTempo(dlg), g_Tempo);
        }
    });
}

TEST(Dialog, EscapeAndEnterCloseNothing)
{
    int rc = RunTempix([](HWND dlg) {
        Type(dlg, "99");
        QTest::keyClick(Edit(dlg), Qt::Key_Escape);
        QTest::keyClick(Edit(dlg), Qt::Key_Return);
        QTest::keyClick(Edit(dlg), Qt::Key_Enter, Qt::KeypadModifier);
        Pump(20);
        EXPECT_TRUE(IsWindow(dlg));
        EXPECT_TRUE(tpx::ui::WidgetOf(dlg)->isVisible());
        EXPECT_EQ(ShownTempo(dlg), 99);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "99");
    });
    EXPECT_EQ(rc, 0);
}

TEST(Dialog, TabMovesBetweenTheTwoTabStops)
{
    RunTempix([](HWND dlg) {
        EXPECT_EQ(QApplication::focusWidget(), Item(dlg, TEMPOEDIT));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Item(dlg, BCLICK));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Item(dlg, TEMPOEDIT));
    });
}

TEST(Dialog, ClosingEndsWithZero)
{
    // The close box.
    EXPECT_EQ(RunTempix([](HWND dlg) { tpx::ui::WidgetOf(dlg)->close(); }), 0);
    // Alt+F4.
    EXPECT_EQ(RunTempix([](HWND dlg) { QTest::keyClick(Item(dlg, TEMPOEDIT), Qt::Key_F4, Qt::AltModifier); }), 0);
}

TEST(Dialog, RandomInputKeepsEveryDisplayInAgreement)
{
    RunTempix([](HWND dlg) {
        std::mt19937 random(4711);
        const Qt::Key sliderKeys[] = {Qt::Key_Up,       Qt::Key_Down, Qt::Key_PageUp,
                                      Qt::Key_PageDown, Qt::Key_Left, Qt::Key_Right};
        const char* const pastes[] = {"", "0", "00012", "999999999999", "-5", "12a", "\xC3\xA4", "300", "7"};
        // Whether a paste brought other characters than digits since the
        // box last held digits only.
        bool pastedOther = false;
        for (int step = 0; step < 400; ++step) {
            switch (random() % 6) {
            case 0:
                QTest::keyClick(Edit(dlg), static_cast<Qt::Key>(Qt::Key_0 + random() % 10));
                break;
            case 1:
                QTest::keyClick(Edit(dlg), random() % 2 ? Qt::Key_Backspace : Qt::Key_Up);
                break;
            case 2: {
                const char* paste = pastes[random() % std::size(pastes)];
                pastedOther = pastedOther || std::string(paste).find_first_not_of("0123456789") != std::string::npos;
                QApplication::clipboard()->setText(QString::fromUtf8(paste));
                SelectAll(dlg);
                QTest::keyClick(Edit(dlg), Qt::Key_V, Qt::ControlModifier);
                break;
            }
            case 3:
                Wheel(tpx::ui::WidgetOf(dlg), static_cast<int>(random() % 481) - 240);
                break;
            case 4:
                QTest::keyClick(Slider(), sliderKeys[random() % std::size(sliderKeys)]);
                break;
            default:
                QTest::mouseClick(Arrow(random() % 2), Qt::LeftButton);
                break;
            }
            // The edit box may hold what was typed; everything else agrees.
            ASSERT_NE(ShownTempo(dlg), -1) << "after step " << step;
            ASSERT_GE(g_Tempo, MINTEMPO);
            ASSERT_LE(g_Tempo, MAXTEMPO);
            // Only a paste brings other characters than digits.
            std::string text = ItemText(dlg, TEMPOEDIT);
            bool digitsOnly = text.find_first_not_of("0123456789") == std::string::npos;
            ASSERT_TRUE(digitsOnly || pastedOther) << text;
            if (digitsOnly)
                pastedOther = false;
        }
    });
}
