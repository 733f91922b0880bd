// The display check before the toolkit starts: a Wayland compositor's socket
// and the X server's connection, with no toolkit code.
#include "display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "descriptors.h"

using tpx::ui::DisplayChoice;
using tpx::ui::DisplayState;

namespace {

// The check's connection to the X server, open until the toolkit has its own.
xcb_connection_t* g_probe = nullptr;

bool StartsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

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
    int fd = tpx::core::OpenLocalSocket();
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

// Opens a connection to the display DISPLAY names and sets `*screen` to the
// screen it names; the xcb library checks that the server has it. A server that refuses it gives its reason, which the
// xcb library writes to stderr: the reason goes into `reason` instead, for the program's one line.
xcb_connection_t* ConnectDisplay(int* screen, char* reason, size_t size)
{
    reason[0] = '\0';
    int saved = dup(STDERR_FILENO);
    int catcher[2] = {-1, -1};
    if (saved >= 0 && tpx::core::OpenPipe(catcher))
        dup2(catcher[1], STDERR_FILENO);
    xcb_connection_t* c = xcb_connect(nullptr, screen);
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

// Whether the X server DISPLAY names will take the window on the screen it
// names. The connection of the check stays open in g_probe until the
// toolkit has its own.
DisplayState CheckX(DisplayChoice& choice)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return DisplayState::NotSet;
    xcb_connection_t* c = ConnectDisplay(&choice.screen, choice.reason, sizeof choice.reason);
    int error = xcb_connection_has_error(c);
    if (error == 0) {
        g_probe = c;
        return DisplayState::Available;
    }
    xcb_disconnect(c);
    if (error == XCB_CONN_CLOSED_PARSE_ERR)
        return DisplayState::BadName;
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
        return DisplayState::NoScreen;
    return choice.reason[0] != '\0' ? DisplayState::Refused : DisplayState::NoAnswer;
}

} // namespace

DisplayChoice tpx::ui::CheckDisplay()
{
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
        choice.state = CheckX(choice);
        return choice;
    }
    if (WaylandAvailable(false, &choice.silentWayland)) {
        choice.state = DisplayState::Available;
        choice.platform = IsSet("DISPLAY") ? "wayland;xcb" : "wayland";
        return choice;
    }
    choice.state = CheckX(choice);
    choice.platform = "xcb";
    return choice;
}

void tpx::ui::ReleaseDisplayProbe()
{
    if (g_probe != nullptr)
        xcb_disconnect(g_probe);
    g_probe = nullptr;
}

void tpx::ui::ReportNoDisplay(const DisplayChoice& choice)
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
                     wayland, also, display, choice.reason);
        break;
    case DisplayState::NoScreen:
        std::fprintf(stderr, "tempix: no display to open the window on (%s%sthe display \"%.200s\" has no screen %d)\n",
                     wayland, also, display, choice.screen);
        break;
    default:
        std::fprintf(stderr, "tempix: no display to open the window on (%s%sthe display \"%.200s\" does not answer)\n",
                     wayland, also, display);
        break;
    }
}
