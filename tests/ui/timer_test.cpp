// Timers without a window, replaced by SetTimer with the id of a running
// one: the id stays, the new period and callback take over at once, and the
// old callback is never called again, wherever the call is made from. And
// one callback a period inside the boxes a callback shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "harness.h"

namespace {

enum class Where {
    Outside,          // from the program's own code between two callbacks
    OwnCallback,      // from the timer's own callback
    BoxInOwnCallback, // from a message box that the timer's callback shows
};

const char* Name(Where w)
{
    switch (w) {
    case Where::Outside:
        return "outside";
    case Where::OwnCallback:
        return "own callback";
    case Where::BoxInOwnCallback:
        return "box in own callback";
    }
    return "?";
}

Where g_where;
UINT g_newPeriod;
UINT_PTR g_id, g_returned;
bool g_replaced, g_inBox;
int g_oldBefore, g_oldAfter, g_newCalls, g_wrongId;

void CALLBACK NewProc(HWND, UINT, UINT_PTR id, DWORD)
{
    ++g_newCalls;
    g_wrongId += id != g_id;
}

void Replace()
{
    g_returned = SetTimer(nullptr, g_id, g_newPeriod, NewProc);
    g_replaced = true;
}

void CALLBACK OldProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_replaced) {
        ++g_oldAfter;
        return;
    }
    ++g_oldBefore;
    if (g_where == Where::OwnCallback) {
        Replace();
    } else if (g_where == Where::BoxInOwnCallback && !g_inBox) {
        // The box waits while the timer keeps calling; it is replaced from
        // inside the box's loop.
        g_inBox = true;
        AnswerNextBox([](QMessageBox*) { Replace(); }, 60);
        MessageBoxA(nullptr, "Halt", "Test", MB_OK | MB_ICONEXCLAMATION);
        g_inBox = false;
    }
}

// Lets the timers run until `ms` have passed; returns the time that did.
qint64 RunFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        Pump(10);
    return clock.elapsed();
}

} // namespace

TEST(Timer, ReplacedByItsId)
{
    const UINT kLong = 60000; // far beyond the time the test waits
    struct Case {
        Where where;
        UINT period;
    } cases[] = {
        {Where::Outside, 10},        {Where::Outside, kLong},       {Where::OwnCallback, 10},
        {Where::OwnCallback, kLong}, {Where::BoxInOwnCallback, 10}, {Where::BoxInOwnCallback, kLong},
    };
    for (const Case& c : cases) {
        std::string what = std::string("replaced from ") + Name(c.where) + " with period " + std::to_string(c.period);
        g_where = c.where;
        g_newPeriod = c.period;
        g_replaced = g_inBox = false;
        g_oldBefore = g_oldAfter = g_newCalls = g_wrongId = 0;
        g_returned = 0;
        g_id = SetTimer(nullptr, 0, 10, OldProc);
        ASSERT_NE(g_id, 0u) << what;

        QElapsedTimer clock;
        clock.start();
        while (g_oldBefore == 0 && clock.elapsed() < 5000)
            Pump(10);
        if (c.where == Where::Outside && g_oldBefore > 0)
            Replace();
        ASSERT_TRUE(g_replaced) << what << ": harness: the timer never called in 5 s";
        qint64 waited = RunFor(250);

        EXPECT_EQ(g_returned, g_id) << what << ": the same id";
        EXPECT_EQ(g_oldAfter, 0) << what << ": the old callback was called after the replacement";
        EXPECT_EQ(g_wrongId, 0) << what;
        if (c.period == 10)
            EXPECT_GT(g_newCalls, 0) << what << ": the new callback never came in " << waited << " ms";
        else if (waited < static_cast<qint64>(c.period))
            EXPECT_EQ(g_newCalls, 0) << what << ": called before its new period was over";
        else
            ADD_FAILURE() << what << ": harness: waited " << waited << " ms, longer than the new period";

        EXPECT_TRUE(KillTimer(nullptr, g_id)) << what;
        int calls = g_newCalls + g_oldAfter;
        RunFor(50);
        EXPECT_EQ(g_newCalls + g_oldAfter, calls) << what << ": called after KillTimer";
        EXPECT_FALSE(KillTimer(nullptr, g_id)) << what << ": killed twice";
        EXPECT_EQ(VisibleBoxes(), 0) << what;
    }
}

namespace {

int g_depth;
int g_calls[3];   // the timer's callbacks while 0, 1 or 2 boxes were open
int g_otherCalls; // another timer's, while both boxes were open
qint64 g_open[3]; // how long the box of each depth was open, in ms

// Clicks OK in the visible box with this text after `ms`.
void AnswerBoxWithText(const char* text, int ms)
{
    QTimer::singleShot(ms, [text] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible() && box->text() == text) {
                box->button(QMessageBox::Ok)->click();
                return;
            }
        ADD_FAILURE() << "harness: no box '" << text << "' to answer";
    });
}

void CALLBACK NestingProc(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_calls[g_depth];
    if (g_depth < 2 && g_calls[g_depth] == 3) {
        const char* text = g_depth == 0 ? "Outer" : "Inner";
        ++g_depth;
        AnswerBoxWithText(text, g_depth == 1 ? 500 : 200);
        QElapsedTimer open;
        open.start();
        MessageBoxA(nullptr, text, "Test", MB_OK | MB_ICONEXCLAMATION);
        g_open[g_depth] = open.elapsed();
        --g_depth;
    }
}

void CALLBACK OtherProc(HWND, UINT, UINT_PTR, DWORD)
{
    g_otherCalls += g_depth == 2;
}

} // namespace

// A callback that shows a box, and inside it one that shows a box again:
// the timer keeps calling in each box, still once a period, as the one
// timer it is (a stand-in only for a timer held up further up the stack,
// never beside its own); another timer, not held up, calls on as before.
TEST(Timer, OneCallbackAPeriodInsideBoxesOfItsCallback)
{
    g_depth = g_otherCalls = 0;
    std::fill(std::begin(g_calls), std::end(g_calls), 0);
    std::fill(std::begin(g_open), std::end(g_open), 0);
    UINT_PTR other = SetTimer(nullptr, 0, 10, OtherProc);
    UINT_PTR id = SetTimer(nullptr, 0, 10, NestingProc);
    ASSERT_NE(id, 0u);
    QElapsedTimer clock;
    clock.start();
    while (g_open[1] == 0 && clock.elapsed() < 5000)
        Pump(10);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_TRUE(KillTimer(nullptr, other));
    ASSERT_GT(g_open[1], 0) << "harness: the outer box never closed in 5 s";
    ASSERT_GT(g_open[2], 0) << "harness: the inner box never opened";

    // Qt's timers come late on a busy machine but never catch up, so more
    // than one call a period, give or take the first and last, is a second
    // source calling for the same timer.
    EXPECT_GE(g_calls[2], 1) << "no callback inside the inner box";
    EXPECT_LE(g_calls[2], g_open[2] / 10 + 2) << "in the inner box, open " << g_open[2] << " ms";
    EXPECT_LE(g_calls[1] + g_calls[2], g_open[1] / 10 + 2) << "in the outer box, open " << g_open[1] << " ms";
    EXPECT_GE(g_otherCalls, 1) << "the other timer stopped inside the boxes";
    EXPECT_LE(g_otherCalls, g_open[2] / 10 + 2) << "the other timer, in the inner box open " << g_open[2] << " ms";
    EXPECT_EQ(VisibleBoxes(), 0);
}
