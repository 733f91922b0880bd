// The start of the program on Linux: the application object, the look, and
// the call of the program's WinMain.
#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

#include "ui/ui.h"

namespace {

QtMessageHandler g_previousHandler = nullptr;

void MessageFilter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt gives up (no usable display): one line, the dialog's failure
        // value as status, and no core dump.
        std::fprintf(stderr, "tempix: %s\n", qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
        std::fflush(stderr);
        _exit(255);
    }
    // Harmless notes about the environment are not the user's concern.
    if (message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}

bool StartsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Whether Qt will find a display to open windows on.
bool DisplayAvailable(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    if (platform != nullptr && *platform != '\0' && !StartsWith(platform, "xcb")) {
        if (StartsWith(platform, "wayland"))
            return std::getenv("WAYLAND_DISPLAY") != nullptr;
        return true; // offscreen, vnc, framebuffers: Qt knows
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool ok = c != nullptr && xcb_connection_has_error(c) == 0;
    if (c != nullptr)
        xcb_disconnect(c);
    return ok;
}

char g_moduleTag;

} // namespace

void TpxConfigureApplication()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);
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

    if (!DisplayAvailable(argc, argv)) {
        std::fprintf(stderr, "tempix: no display to open the window on (is DISPLAY set?)\n");
        return entry(instance, nullptr, cmdLine.data(), 1);
    }

    g_previousHandler = qInstallMessageHandler(MessageFilter);
    QApplication::setDesktopSettingsAware(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tempix"));
    TpxConfigureApplication();
    return entry(instance, nullptr, cmdLine.data(), 1);
}
