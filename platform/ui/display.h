// Internal to the user-interface service: where the window can go, found
// before the toolkit starts, so that a missing display gives one line of the
// program's own instead of the toolkit's abort.
#pragma once

#include <cstddef>

namespace tpx::ui {

enum class DisplayState { Available, NotSet, BadName, NoAnswer, Refused, NoScreen };

// Where the window goes: the platform plugin the layer asks the toolkit for
// (none: the one QT_QPA_PLATFORM names), and, when there is no display,
// what was found instead.
struct DisplayChoice {
    DisplayState state = DisplayState::NotSet;
    const char* platform = nullptr;
    // The Wayland compositor that was tried and did not answer, if any.
    const char* silentWayland = nullptr;
    // The reason an X server gave for refusing the connection, one line.
    char reason[512] = "";
    // The screen DISPLAY names.
    int screen = 0;
};

// Finds the display Qt will open the window on. In a Wayland session
// (WAYLAND_DISPLAY set) the window is a Wayland client of the compositor,
// with X (XWayland) as the fallback when the compositor does not answer or
// the Wayland plugin is missing; else it goes to the X server DISPLAY names.
// A platform the user names in QT_QPA_PLATFORM is the one used: only
// Wayland and X are checked here, the rest (offscreen, vnc, framebuffers)
// Qt checks itself. An X connection made for the check stays open until
// ReleaseDisplayProbe: an X server that has no other client resets when its
// last client goes, and a connection made during the reset fails.
DisplayChoice CheckDisplay();

// Closes the check's connection, once the toolkit holds its own.
void ReleaseDisplayProbe();

// The program's one line on stderr for a display that is not there.
void ReportNoDisplay(const DisplayChoice& choice);

} // namespace tpx::ui
