// The process entry's way into the user-interface service.
#pragma once

#include "win32.h"

namespace tpx::ui {

// Runs the program: makes the application and calls its entry point.
// Returns the process exit code.
typedef int(WINAPI* Entry)(HINSTANCE, HINSTANCE, LPSTR, int);
int RunProgram(int argc, char** argv, Entry entry);

} // namespace tpx::ui
