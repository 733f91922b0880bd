// The process entry's way into the user-interface service.
#pragma once

#include "win32.h"

namespace tpx::ui {

// Runs the program: makes the application and calls its entry point.
// Returns the process exit code.
typedef int(WINAPI* Entry)(HINSTANCE, HINSTANCE, LPSTR, int);
int RunProgram(int argc, char** argv, Entry entry);

// For work begun at start that would hold up the window (a JACK client's
// open maps and touches the server's shared memory, which stalls the
// toolkit's own loading): returns once the program's first window has been
// painted and put on the screen, once the program has ended without one,
// or after kFirstPaintWaitMs, whichever comes first. Any thread.
inline constexpr DWORD kFirstPaintWaitMs = 2000;
void AwaitFirstPaint();

} // namespace tpx::ui
