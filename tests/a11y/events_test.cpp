// What the accessibility bus is told when the program rewrites its controls
// within one turn of the event loop, as each handler of a user action does
// (the tempo's displays are written twice, by the call and the nested one):
// one announcement per changed control, with what it shows at the end of the
// turn, and none for a control that ends the turn as it began. Runs on the
// xcb platform with the accessibility bus (session.sh): the offscreen
// platform has no accessibility.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QWidget>
#include <string>
#include <vector>

#include "delay.h"
#include "harness.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

struct Heard {
    QObject* object;
    QAccessible::Event type;
    QString name;
    QVariant value;
};

std::vector<Heard> g_heard;

void Record(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    QVariant value;
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    g_heard.push_back(
        {event->object(), event->type(), iface != nullptr ? iface->text(QAccessible::Name) : QString(), value});
}

// Stands in for the bus for as long as it lives.
class Listening {
public:
    Listening() : previous_(QAccessible::installUpdateHandler(Record))
    {
        QAccessible::setActive(true);
        g_heard.clear();
    }
    ~Listening()
    {
        QAccessible::installUpdateHandler(previous_);
        QAccessible::setActive(false);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    QAccessible::UpdateHandler previous_;
};

std::vector<Heard> HeardFor(QObject* object, QAccessible::Event type)
{
    std::vector<Heard> out;
    for (const Heard& h : g_heard)
        if (h.object == object && h.type == type)
            out.push_back(h);
    return out;
}

const char* const kSame = ""; // stands for the text the label had

struct TextCase {
    const char* what;
    std::vector<const char*> texts; // written one after the other in one turn
    size_t announced;
    const char* name; // the one announced
};

const TextCase kTextCases[] = {
    {"a new text written twice", {"  123.4000", "  123.4000"}, 1, "Note 1/4: 123.4000"},
    {"two new texts: the last", {"  123.4000", "   99.0000"}, 1, "Note 1/4: 99.0000"},
    {"a new text and the old one again", {"  123.4000", kSame}, 0, ""},
    {"the text it has", {kSame}, 0, ""},
};

} // namespace

TEST(Accessible, OneAnnouncementPerControlAndTurn)
{
    RunTempix([](HWND dlg) {
        Pump(50); // what the start brought is told
        Listening bus;
        if (!PumpUntil([] { return QAccessible::isActive(); }, 20000))
            GTEST_FAIL() << "harness: no accessibility bus (run it with session.sh)";
        QWidget* label = Item(dlg, NOTE4);
        for (const TextCase& c : kTextCases) {
            std::string before = ItemText(dlg, NOTE4);
            g_heard.clear();
            for (const char* text : c.texts)
                SetDlgItemTextA(dlg, NOTE4, text == kSame ? before.c_str() : text);
            EXPECT_TRUE(HeardFor(label, QAccessible::NameChanged).empty()) << c.what << ": told before the turn ended";
            Pump(50);
            std::vector<Heard> heard = HeardFor(label, QAccessible::NameChanged);
            ASSERT_EQ(heard.size(), c.announced) << c.what;
            if (c.announced != 0) {
                EXPECT_EQ(heard.back().name.toStdString(), c.name) << c.what;
            }
            SetDlgItemTextA(dlg, NOTE4, before.c_str());
            Pump(50);
        }

        // The slider: moved twice in one turn, one value; moved to where it
        // is, none.
        int start = SliderPos();
        QWidget* slider = tpx::ui::WidgetOf(g_hTrackTempo);
        g_heard.clear();
        SendMessageA(g_hTrackTempo, TBM_SETPOS, TRUE, start + 10);
        SendMessageA(g_hTrackTempo, TBM_SETPOS, TRUE, start + 20);
        Pump(50);
        std::vector<Heard> moved = HeardFor(slider, QAccessible::ValueChanged);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].value.toInt(), start + 20);
        g_heard.clear();
        SendMessageA(g_hTrackTempo, TBM_SETPOS, TRUE, start + 20);
        Pump(50);
        EXPECT_TRUE(HeardFor(slider, QAccessible::ValueChanged).empty());
        SendMessageA(g_hTrackTempo, TBM_SETPOS, TRUE, start);
        Pump(50);

        // The title names the window: a new one is told once, an old one not.
        QWidget* window = tpx::ui::WidgetOf(dlg);
        std::string title = WindowText(dlg);
        g_heard.clear();
        SetWindowTextA(dlg, "1 BPM");
        SetWindowTextA(dlg, "2 BPM");
        Pump(50);
        std::vector<Heard> named = HeardFor(window, QAccessible::NameChanged);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].name.toStdString(), "2 BPM");
        g_heard.clear();
        SetWindowTextA(dlg, "2 BPM");
        Pump(50);
        EXPECT_TRUE(HeardFor(window, QAccessible::NameChanged).empty());
        SetWindowTextA(dlg, title.c_str());
    });
}

// The platform the user has (session.sh: a private X server), not the harness's
// usual offscreen one.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tpx::ui::ConfigureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
