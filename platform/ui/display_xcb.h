// The X server's part of the display check before the toolkit starts
// (app_qt.cpp): whether the display DISPLAY names takes a connection.
#pragma once

#include <cstddef>

struct xcb_connection_t;

enum class DisplayState { Available, NotSet, BadName, NoAnswer, Refused };

// Connects to the display DISPLAY names (which is set). Available: the
// connection stays open in `*probe` until the toolkit has its own (an X
// server that has no other client resets when its last client goes, and a
// connection made during the reset fails). Refused: the server's reason is
// in `reason`.
DisplayState CheckXDisplay(xcb_connection_t** probe, char* reason, std::size_t size);

// Closes the connection CheckXDisplay left open.
void CloseXProbe(xcb_connection_t* probe);
