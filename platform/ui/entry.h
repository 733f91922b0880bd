// The process entry's way into the user-interface service.
#pragma once

#include "win32.h"

// Runs the program: makes the application and calls its entry point.
// Returns the process exit code.
typedef int(WINAPI* TpxEntry)(HINSTANCE, HINSTANCE, LPSTR, int);
int TpxRunProgram(int argc, char** argv, TpxEntry entry);
