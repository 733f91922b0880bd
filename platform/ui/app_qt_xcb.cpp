// The start and the end of the program on Linux: the display check, the
// application object and its look, the call of the program's WinMain, and
// the orderly close when a signal ends the process or the display goes.
#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
// What the pipe carries when a thread of the toolkit has found the display
// gone; no signal has this number.
const unsigned char kDisplayLoss = 255;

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
        // value as status, and no core dump.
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
        unsigned char byte = kDisplayLoss;
        ssize_t written = write(g_signalPipe[1], &byte, 1);
        (void)written;
        std::this_thread::sleep_for(std::chrono::seconds(5));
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
        if (int sig = TakeSignal(); sig == kDisplayLoss)
            CloseOnDisplayLoss();
        else if (sig != 0)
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

enum class DisplayState { Available, NotSet, BadName, NoAnswer, Refused };

// Where the window goes: the platform plugin the layer asks the toolkit for
// (none: the one QT_QPA_PLATFORM names), and, when there is no display,
// what was found instead.
struct DisplayChoice {
    DisplayState state = DisplayState::NotSet;
    const char* platform = nullptr;
    // The Wayland compositor that was tried and did not answer, if any.
    const char* silentWayland = nullptr;
};

// Whether a Wayland compositor takes connections at `name`: a socket path,
// or a name in XDG_RUNTIME_DIR as the Wayland library reads it. The test
// connection is closed at once; a compositor does not reset when its last
// client goes.
bool WaylandAnswers(const char* name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int n = 0;
    if (name[0] == '/') {
        n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name);
    } else {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (dir == nullptr || *dir == '\0')
            return false;
        n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir, name);
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path)
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return answers;
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether a Wayland compositor is there: a connection handed over in
// WAYLAND_SOCKET, or one that answers at WAYLAND_DISPLAY (or at the
// library's default name when `orDefault`). Sets `*tried` to the name that
// did not answer.
bool WaylandAvailable(bool orDefault, const char** tried)
{
    *tried = nullptr;
    if (IsSet("WAYLAND_SOCKET"))
        return true;
    const char* name = IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : orDefault ? "wayland-0" : nullptr;
    if (name == nullptr)
        return false;
    if (WaylandAnswers(name))
        return true;
    *tried = name;
    return false;
}

// Opens a connection to the display DISPLAY names. A server that refuses
// it gives its reason, which the xcb library writes to stderr: the reason
// goes into `reason` instead, for the program's one line.
xcb_connection_t* ConnectDisplay(char* reason, size_t size)
{
    reason[0] = '\0';
    int saved = dup(STDERR_FILENO);
    int catcher[2] = {-1, -1};
    if (saved >= 0 && pipe2(catcher, O_CLOEXEC | O_NONBLOCK) == 0)
        dup2(catcher[1], STDERR_FILENO);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (catcher[0] >= 0) {
        close(catcher[1]);
        ssize_t n = read(catcher[0], reason, size - 1);
        reason[n > 0 ? n : 0] = '\0';
        close(catcher[0]);
        // One line: the reason's line breaks and trailing blanks go.
        for (char* p = reason; *p != '\0'; ++p)
            if (*p == '\n' || *p == '\r')
                *p = ' ';
        for (size_t len = std::strlen(reason); len > 0 && reason[len - 1] == ' ';)
            reason[--len] = '\0';
    }
    return c;
}

// Whether the X server DISPLAY names will take the window. An X server that
// has no other client resets when its last client goes, and a connection
// made during the reset fails: the connection of the check stays open in
// `*probe` until the toolkit has its own.
DisplayState CheckX(xcb_connection_t** probe, char* reason, size_t size)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return DisplayState::NotSet;
    xcb_connection_t* c = ConnectDisplay(reason, size);
    int error = xcb_connection_has_error(c);
    if (error == 0) {
        *probe = c;
        return DisplayState::Available;
    }
    xcb_disconnect(c);
    if (error == XCB_CONN_CLOSED_PARSE_ERR)
        return DisplayState::BadName;
    return reason[0] != '\0' ? DisplayState::Refused : DisplayState::NoAnswer;
}

// Finds the display Qt will open the window on. In a Wayland session
// (WAYLAND_DISPLAY set) the window is a Wayland client of the compositor,
// with X (XWayland) as the fallback when the compositor does not answer or
// the Wayland plugin is missing; else it goes to the X server DISPLAY names.
// A platform the user names in QT_QPA_PLATFORM is the one used: only
// Wayland and X are checked here, the rest (offscreen, vnc, framebuffers)
// Qt checks itself.
DisplayChoice CheckDisplay(xcb_connection_t** probe, char* reason, size_t size)
{
    *probe = nullptr;
    reason[0] = '\0';
    DisplayChoice choice;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        bool xcbToo = std::strstr(platform, "xcb") != nullptr;
        if (StartsWith(platform, "wayland")) {
            if (WaylandAvailable(true, &choice.silentWayland) || !xcbToo) {
                choice.state = choice.silentWayland == nullptr ? DisplayState::Available : DisplayState::NotSet;
                return choice;
            }
        } else if (!StartsWith(platform, "xcb")) {
            choice.state = DisplayState::Available;
            return choice;
        }
        choice.state = CheckX(probe, reason, size);
        return choice;
    }
    if (WaylandAvailable(false, &choice.silentWayland)) {
        choice.state = DisplayState::Available;
        choice.platform = IsSet("DISPLAY") ? "wayland;xcb" : "wayland";
        return choice;
    }
    choice.state = CheckX(probe, reason, size);
    choice.platform = "xcb";
    return choice;
}

void ReportNoDisplay(const DisplayChoice& choice, const char* reason)
{
    const char* display = std::getenv("DISPLAY");
    char wayland[300] = "";
    if (choice.silentWayland != nullptr)
        std::snprintf(wayland, sizeof wayland, "the Wayland display \"%.200s\" does not answer", choice.silentWayland);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (wayland[0] != '\0' && platform != nullptr && StartsWith(platform, "wayland") &&
        std::strstr(platform, "xcb") == nullptr) {
        // Wayland alone was asked for: X is no fallback.
        std::fprintf(stderr, "tempix: no display to open the window on (%s)\n", wayland);
        return;
    }
    const char* also = wayland[0] != '\0' ? ", and " : "";
    switch (choice.state) {
    case DisplayState::NotSet:
        std::fprintf(stderr, "tempix: no display to open the window on (%s%sDISPLAY is not set)\n", wayland, also);
        break;
    case DisplayState::BadName:
        std::fprintf(stderr, "tempix: no display to open the window on (%s%sDISPLAY \"%.200s\" is no display name)\n",
                     wayland, also, display);
        break;
    case DisplayState::Refused:
        std::fprintf(stderr,
                     "tempix: no display to open the window on (%s%sthe display \"%.200s\" refuses the "
                     "connection: %.300s)\n",
                     wayland, also, display, reason);
        break;
    default:
        std::fprintf(stderr, "tempix: no display to open the window on (%s%sthe display \"%.200s\" does not answer)\n",
                     wayland, also, display);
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
    DisplayChoice display = CheckDisplay(&probe, reason, sizeof reason);
    if (display.state != DisplayState::Available) {
        ReportNoDisplay(display, reason);
        return entry(instance, nullptr, cmdLine.data(), 1);
    }

    g_previousHandler = qInstallMessageHandler(MessageFilter);
    QApplication::setDesktopSettingsAware(true);
    // The program takes no arguments: the toolkit sees none either, so that
    // its own options (-reverse, -platform, -display, ...) change nothing.
    // The one option it gets is the platform the display check chose.
    char fallbackName[] = "tempix";
    char platformOption[] = "-platform";
    char platformName[32];
    std::snprintf(platformName, sizeof platformName, "%s", display.platform != nullptr ? display.platform : "");
    int qtArgc = display.platform != nullptr ? 3 : 1;
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, platformOption, platformName, nullptr};
    QApplication app(qtArgc, qtArgv);
    if (probe != nullptr)
        xcb_disconnect(probe); // the toolkit holds its own connection now
    QApplication::setApplicationName(QStringLiteral("tempix"));
    TpxConfigureApplication();
    CatchEndSignals(&app);

    int result = entry(instance, nullptr, cmdLine.data(), 1);
    if (g_endStatus == 0)
        if (int sig = TakeSignal(); sig != 0)
            g_endStatus = sig == kDisplayLoss ? 1 : 128 + sig; // came after the program had closed
    return g_endStatus != 0 ? g_endStatus : result;
}
