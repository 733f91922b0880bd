// The start and the end of the program: the application object and its
// look after the display check, the call of the program's WinMain, and the
// orderly close when a signal ends the process or the display goes.
#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThread>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "display.h"
#include "immortal.h"
#include "entry.h"
#include "signals.h"
#include "ui_qt.h"

namespace {

QtMessageHandler g_previousHandler = nullptr;

// The status the process ends with once the program has closed, 0 while no
// end has been asked for from outside.
int g_endStatus = 0;

// Closes the program as the user would close its window, and makes every
// loop now running return, a message box's too, so that the modal dialog
// call returns at once; a loop opened after this returns at once as well,
// so nothing waits for the user any more. The process then ends with
// `status`.
void EndProgram(int status)
{
    if (g_endStatus != 0)
        return;
    g_endStatus = status;
    QCoreApplication::exit(status);
    if (HWND dlg = tpx::ui::ActiveDialog())
        SendMessageA(dlg, WM_CLOSE, 0, 0);
}

bool IsDisplayLoss(const QString& message)
{
    // What the xcb and the Wayland plugins say right before they end the
    // process.
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// Notes about the user's environment that change nothing for this program:
// a runtime directory with other permissions, a locale without a compose
// table.
bool IsEnvironmentNote(const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths:")) || message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return true;
    return context.category != nullptr && std::strcmp(context.category, "qt.xkb.compose") == 0;
}

// Qt's notes on the platform plugin (its display back end) it loads while the application is made,
// held back until it has started, so that a plugin that cannot start gives
// the program's one line. Once the application runs, they go out as before.
struct HeldNote {
    QtMsgType type;
    std::string category;
    QString message;
};
bool g_starting = false;
std::vector<HeldNote> g_held;

// Whether the first window is on the screen, for AwaitFirstPaint.
struct FirstPaint {
    std::mutex lock;
    std::condition_variable done;
    bool painted = false;
};

FirstPaint& TheFirstPaint()
{
    static tpx::core::Immortal<FirstPaint> first; // waited on by threads that may outlive main
    return *first;
}

bool IsPluginNote(const QMessageLogContext& context)
{
    return context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0;
}

void ReplayHeldNotes()
{
    g_starting = false;
    for (const HeldNote& note : g_held)
        if (g_previousHandler != nullptr)
            g_previousHandler(note.type, QMessageLogContext(nullptr, 0, nullptr, note.category.c_str()), note.message);
    g_held.clear();
}

// The toolkit's notes on fonts that lack the tables for shaping a script
// (pasted text in Syriac, for one): the text is drawn all the same, with
// the font's plain glyphs or boxes, and the user can do nothing about it.
bool IsFontNote(const QString& message)
{
    return message.trimmed().startsWith(QLatin1String("OpenType support missing for "));
}

// Closes the program when the display has gone and ends the process with
// status 1, on the main thread.
[[noreturn]] void CloseOnDisplayLoss()
{
    static bool closing = false;
    if (!closing) {
        closing = true;
        std::fprintf(stderr, "tempix: the connection to the display broke; closing\n");
        std::fflush(stderr);
        EndProgram(1);
    }
    std::fflush(nullptr);
    _exit(1);
}

void MessageFilter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt gives up (no usable display): one line, the dialog's failure
        // value as status, and no core dump. The plugin's own note says why.
        if (!g_held.empty())
            std::fprintf(stderr, "tempix: no display to open the window on (%s)\n",
                         qPrintable(g_held.front().message.section(QLatin1Char('\n'), 0, 0).trimmed()));
        else
            std::fprintf(stderr, "tempix: %s\n", qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
        std::fflush(stderr);
        _exit(255);
    }
    if (IsDisplayLoss(message) && QCoreApplication::instance() != nullptr) {
        // The toolkit ends the process when this returns. The click needs no
        // display to be switched off: close the program first, on the main
        // thread, and end without running the exit handlers under the
        // threads that still run.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            CloseOnDisplayLoss();
        // The Wayland plugin reads the display on a thread of its own: the
        // main thread closes the program, and this one waits for it.
        tpx::ui::PostToLoop(tpx::ui::kDisplayLoss);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::fflush(nullptr);
        _exit(1);
    }
    if (g_starting && IsPluginNote(context)) {
        g_held.push_back({type, context.category, message});
        return;
    }
    if (IsEnvironmentNote(context, message) || IsFontNote(message))
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}

// Hands SIGTERM, SIGHUP and SIGINT to the event loop, where they close the
// program as WM_CLOSE does.
void CloseOnEndSignals(QObject* parent)
{
    int fd = tpx::ui::CatchEndSignals();
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        if (int sig = tpx::ui::TakeSignal(); sig == tpx::ui::kDisplayLoss)
            CloseOnDisplayLoss();
        else if (sig != 0)
            EndProgram(128 + sig);
    });
}

char g_moduleTag;

} // namespace

void tpx::ui::ConfigureApplication()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);
    // The toolkit has taken the user's locale for the C library; numbers
    // the program prints keep the decimal point they have on Windows. Texts, sorting
    // and the rest of the locale stay the user's.
    std::setlocale(LC_NUMERIC, "C");
}

int tpx::ui::RunProgram(int argc, char** argv, tpx::ui::Entry entry)
{
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            cmdLine += ' ';
        cmdLine += argv[i];
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(&g_moduleTag);

    tpx::ui::DisplayChoice display = tpx::ui::CheckDisplay();
    if (display.state != tpx::ui::DisplayState::Available) {
        tpx::ui::ReportNoDisplay(display);
        tpx::ui::FirstPaintDone(); // no window to wait for
        return entry(instance, nullptr, cmdLine.data(), 1);
    }

    g_previousHandler = qInstallMessageHandler(MessageFilter);
    QApplication::setDesktopSettingsAware(true);
    // The program takes no arguments: the toolkit sees none either, so that
    // its own options (-reverse, -platform, -display, ...) change nothing.
    // The one option it gets is the platform plugin the display check chose.
    char fallbackName[] = "tempix";
    char platformOption[] = "-platform";
    char platformName[32];
    std::snprintf(platformName, sizeof platformName, "%s", display.platform != nullptr ? display.platform : "");
    int qtArgc = display.platform != nullptr ? 3 : 1;
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, platformOption, platformName, nullptr};
    g_starting = true;
    QApplication app(qtArgc, qtArgv);
    ReplayHeldNotes();
    tpx::ui::ReleaseDisplayProbe(); // the toolkit holds its own connection now
    QApplication::setApplicationName(QStringLiteral("tempix"));
    tpx::ui::ConfigureApplication();
    CloseOnEndSignals(&app);

    int result = entry(instance, nullptr, cmdLine.data(), 1);
    tpx::ui::FirstPaintDone(); // a program that showed no window
    if (g_endStatus == 0)
        if (int sig = tpx::ui::TakeSignal(); sig != 0)
            g_endStatus = sig == tpx::ui::kDisplayLoss ? 1 : 128 + sig; // came after the program had closed
    return g_endStatus != 0 ? g_endStatus : result;
}

void tpx::ui::FirstPaintDone()
{
    FirstPaint& f = TheFirstPaint();
    {
        std::lock_guard<std::mutex> hold(f.lock);
        f.painted = true;
    }
    f.done.notify_all();
}

void tpx::ui::AwaitFirstPaint()
{
    FirstPaint& f = TheFirstPaint();
    std::unique_lock<std::mutex> hold(f.lock);
    f.done.wait_for(hold, std::chrono::milliseconds(kFirstPaintWaitMs), [&] { return f.painted; });
}
