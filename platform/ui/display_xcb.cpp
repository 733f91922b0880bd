#include "display_xcb.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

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

} // namespace

DisplayState CheckXDisplay(xcb_connection_t** probe, char* reason, std::size_t size)
{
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

void CloseXProbe(xcb_connection_t* probe)
{
    xcb_disconnect(probe);
}
