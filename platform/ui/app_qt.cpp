// The start and the end of the program on Linux: the display check, the
// application object and its look, the call of the program's WinMain, and
// the orderly close when a signal ends the process or the display goes.
#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThread>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "display_xcb.h"
#include "ui_qt.h"
#include "window_qt.h"

namespace {

QtMessageHandler g_previousHandler = nullptr;

// The status the process ends with once the program has closed, 0 while no
// end has been asked for from outside.
int g_endStatus = 0;

// The signals that end the program, handed from their handler to the event
// loop through a pipe.
int g_signalPipe[2] = {-1, -1};
const int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The program's main window: the first dialog it opened that is still open.
HWND MainDialog()
{
    for (HWND h : TpxChildren(nullptr))
        if (h->IsDialog())
            return h;
    return nullptr;
}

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
    if (HWND dlg = MainDialog())
        SendMessageA(dlg, WM_CLOSE, 0, 0);
}

bool IsDisplayLoss(const QString& message)
{
    // What the xcb plugin says right before it calls exit(1).
    return message.startsWith(QLatin1String("The X11 connection broke"));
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

void MessageFilter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt gives up (no usable display): one line, the dialog's failure
        // value as status, and no core dump.
        std::fprintf(stderr, "tempix: %s\n", qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
        std::fflush(stderr);
        _exit(255);
    }
    if (IsDisplayLoss(message) && QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The toolkit ends the process when this returns. The click needs no
        // display to be switched off: close the program first, on this
        // thread, and end without running the exit handlers under the
        // threads that still run.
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
    if (IsEnvironmentNote(context, message))
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}

extern "C" void OnEndSignal(int sig)
{
    // Only what is safe in a signal handler: one byte into the pipe.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

// The signal number waiting in the pipe, 0 for none.
int TakeSignal()
{
    unsigned char byte = 0;
    return read(g_signalPipe[0], &byte, 1) == 1 ? byte : 0;
}

// Hands SIGTERM, SIGHUP and SIGINT to the event loop, where they close the
// program as WM_CLOSE does. A second signal of the same kind while the close
// still runs ends the process at once. A signal the process was started
// with ignored (nohup, a background job of a shell) stays ignored.
void CatchEndSignals(QObject* parent)
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        if (int sig = TakeSignal(); sig != 0)
            EndProgram(128 + sig);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : kEndSignals) {
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

bool StartsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Whether Qt will find a display to open windows on. An X server that has
// no other client resets when its last client goes, and a connection made
// during the reset fails: the connection of the check stays open in
// `*probe` until the toolkit has its own.
DisplayState CheckDisplay(xcb_connection_t** probe, char* reason, size_t size)
{
    *probe = nullptr;
    reason[0] = '\0';
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && !StartsWith(platform, "xcb")) {
        if (StartsWith(platform, "wayland"))
            return std::getenv("WAYLAND_DISPLAY") != nullptr ? DisplayState::Available : DisplayState::NotSet;
        return DisplayState::Available; // offscreen, vnc, framebuffers: Qt knows
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return DisplayState::NotSet;
    return CheckXDisplay(probe, reason, size);
}

void ReportNoDisplay(DisplayState state, const char* reason)
{
    const char* display = std::getenv("DISPLAY");
    switch (state) {
    case DisplayState::NotSet:
        std::fprintf(stderr, "tempix: no display to open the window on (DISPLAY is not set)\n");
        break;
    case DisplayState::BadName:
        std::fprintf(stderr, "tempix: no display to open the window on (DISPLAY \"%.200s\" is no display name)\n",
                     display);
        break;
    case DisplayState::Refused:
        std::fprintf(
            stderr,
            "tempix: no display to open the window on (the display \"%.200s\" refuses the connection: %.300s)\n",
            display, reason);
        break;
    default:
        std::fprintf(stderr, "tempix: no display to open the window on (the display \"%.200s\" does not answer)\n",
                     display);
        break;
    }
}

char g_moduleTag;

} // namespace

void TpxConfigureApplication()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);
    // The toolkit has taken the user's locale for the C library; numbers
    // the program prints keep the platform's decimal point. Texts, sorting
    // and the rest of the locale stay the user's.
    std::setlocale(LC_NUMERIC, "C");
}

int TpxRunProgram(int argc, char** argv, TpxEntry entry)
{
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            cmdLine += ' ';
        cmdLine += argv[i];
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(&g_moduleTag);

    xcb_connection_t* probe = nullptr;
    char reason[512];
    DisplayState display = CheckDisplay(&probe, reason, sizeof reason);
    if (display != DisplayState::Available) {
        ReportNoDisplay(display, reason);
        return entry(instance, nullptr, cmdLine.data(), 1);
    }

    g_previousHandler = qInstallMessageHandler(MessageFilter);
    QApplication::setDesktopSettingsAware(true);
    // The program takes no arguments: the toolkit sees none either, so that
    // its own options (-reverse, -platform, -display, ...) change nothing.
    char fallbackName[] = "tempix";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication app(qtArgc, qtArgv);
    if (probe != nullptr)
        CloseXProbe(probe); // the toolkit holds its own connection now
    QApplication::setApplicationName(QStringLiteral("tempix"));
    TpxConfigureApplication();
    CatchEndSignals(&app);

    int result = entry(instance, nullptr, cmdLine.data(), 1);
    if (g_endStatus == 0)
        if (int sig = TakeSignal(); sig != 0)
            g_endStatus = 128 + sig; // came after the program had closed
    return g_endStatus != 0 ? g_endStatus : result;
}
