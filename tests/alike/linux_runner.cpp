// Runs an input script (tests/alike/README.md) against the Linux build in a
// real X server: the program and the layer run here as in the binary, the
// keys, clicks and wheel turns come from xdotool through the X server, and
// after every step the title, the edit text, the edit box's selection and
// the control with the focus are printed the way the Windows driver prints
// them.
//   linux_runner SCRIPT        (DISPLAY set, QT_QPA_PLATFORM unset or xcb)
// Exit status 0 when every step was done, 2 when the runner could not do
// one (the harness, not the program).
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "delay.h"
#include "harness.h"
#include "../support/input_script.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

bool g_failed = false;

void Harness(const std::string& what)
{
    std::printf("runner: %s\n", what.c_str());
    std::fflush(stdout);
    g_failed = true;
}

bool Xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        Harness("xdotool " + args.join(' ').toStdString() + " failed: " + p.readAllStandardError().toStdString());
        return false;
    }
    return true;
}

// Lets the program take in what xdotool sent: a round trip to the server
// brings every event sent before it into the queue, the loop handles them
// (and what they post in turn).
void Settle()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    for (int i = 0; i < 3; ++i) {
        if (x11 != nullptr && x11->connection() != nullptr)
            free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
        QTest::qWait(30);
    }
}

std::string Selection(HWND dlg)
{
    auto* edit = qobject_cast<QLineEdit*>(Item(dlg, TEMPOEDIT));
    if (edit == nullptr)
        return "?";
    int a = edit->cursorPosition(), b = a;
    if (edit->hasSelectedText()) {
        a = edit->selectionStart();
        b = edit->selectionEnd();
    }
    return std::to_string(a) + "-" + std::to_string(b);
}

// The control that has the keyboard focus, as the Windows driver names it.
std::string Focus(HWND dlg)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return "none";
    if (focus == tpx::ui::WidgetOf(dlg))
        return "dialog";
    for (int id = 100; id < 200; ++id)
        if (Item(dlg, id) == focus)
            return std::to_string(id);
    if (focus == tpx::ui::WidgetOf(g_hTrackTempo))
        return "msctls_trackbar32";
    if (focus == tpx::ui::WidgetOf(g_hUpDown))
        return "msctls_updown32";
    return "other";
}

QPoint Centre(QWidget* w, int y)
{
    return w->mapToGlobal(QPoint(w->width() / 2, y));
}

bool MoveAndClick(QPoint at, const char* button)
{
    return Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button});
}

bool Step(HWND dlg, const std::string& verb, const std::string& arg)
{
    if (verb == "key")
        return Xdotool({"key", QString::fromStdString(arg)});
    if (verb == "type")
        return Xdotool({"type", "--delay", "30", QString::fromStdString(arg)});
    if (verb == "click") {
        QWidget* arrows = tpx::ui::WidgetOf(g_hUpDown);
        if (arrows == nullptr || (arg != "up" && arg != "down"))
            return false;
        int quarter = arrows->height() / 4;
        return MoveAndClick(Centre(arrows, arg == "up" ? quarter : arrows->height() - 1 - quarter), "1");
    }
    if (verb == "wheel") {
        int notches = std::stoi(arg);
        QWidget* label = Item(dlg, NOTE1);
        for (int i = 0; i < std::abs(notches); ++i)
            if (!MoveAndClick(Centre(label, label->height() / 2), notches > 0 ? "4" : "5"))
                return false;
        return true;
    }
    if (verb == "clip") {
        QGuiApplication::clipboard()->setText(QString::fromStdString(arg));
        return true;
    }
    return false;
}

void RunScript(HWND dlg, const std::vector<std::string>& lines)
{
    QWidget* window = tpx::ui::WidgetOf(dlg);
    if (!Xdotool({"windowfocus", "--sync", QString::number(window->winId())}))
        return;
    Settle();
    int n = 0;
    for (const std::string& line : lines) {
        const std::string s = tpxtest::StepOf(line);
        if (s.empty())
            continue;
        std::string verb, arg;
        tpxtest::SplitStep(s, verb, arg);
        if (verb == "expect")
            continue;
        if (!Step(dlg, verb, arg)) {
            Harness("cannot do the step '" + s + "'");
            return;
        }
        Settle();
        if (!IsWindow(dlg)) {
            std::printf("%d\t%s\t<the dialog is gone>\n", ++n, s.c_str());
            return;
        }
        tpxtest::PrintStep(++n, s, WindowText(dlg), ItemText(dlg, TEMPOEDIT), Selection(dlg), Focus(dlg));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: linux_runner SCRIPT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "runner: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tpx::ui::ConfigureApplication();
    RunTempix([&lines](HWND dlg) { RunScript(dlg, lines); });
    return g_failed ? 2 : 0;
}
