#include "frame_qt_xcb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The 32-bit items of a window property of the given type.
std::vector<uint32_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<uint32_t> items;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (reply != nullptr && reply->format == 32 && reply->type == type) {
        auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
}

} // namespace

// Asks an EWMH window manager which frame it will draw around `w` once it
// is mapped, and waits up to a second for the answer. Nothing without an X
// connection (on Wayland), when no such manager runs, or when none answers
// in time.
std::optional<QMargins> tpx::ui::AskWindowManager(QWidget* w)
{
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr || xcb_connection_has_error(c))
        return std::nullopt;
    auto window = static_cast<xcb_window_t>(w->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree == nullptr)
        return std::nullopt;
    xcb_window_t root = tree->root;
    std::free(tree);

    xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    // A manager is running when the window it names names itself too.
    std::vector<uint32_t> wm = Property(c, root, check, XCB_ATOM_WINDOW);
    if (wm.size() != 1 || Property(c, wm[0], check, XCB_ATOM_WINDOW) != wm)
        return std::nullopt;
    std::vector<uint32_t> offered = Property(c, root, supported, XCB_ATOM_ATOM);
    if (std::find(offered.begin(), offered.end(), request) == offered.end())
        return std::nullopt;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    // The manager answers by setting the window's frame extents: left,
    // right, top, bottom.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) {
        std::vector<uint32_t> e = Property(c, window, extents, XCB_ATOM_CARDINAL);
        if (e.size() == 4)
            return QMargins(static_cast<int>(e[0]), static_cast<int>(e[2]), static_cast<int>(e[1]),
                            static_cast<int>(e[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}
