// Compiles the help text of our markup (described in res/help/README.md)
// into a Windows Help file (.hlp, the WinHelp 3.1 layout without
// compression). Plain C++, no dependencies: it builds for the host in every
// build, the Windows cross build included, and test builds link it to make
// their help file fixtures.
#pragma once

#include <string>

// Compiles source (UTF-8 markup) into the bytes of a help file. On failure
// returns false, leaves out unchanged and says why in error ("line N: ...").
bool TpxCompileHelp(const std::string& source, std::string& out, std::string& error);

// The hash WinHelp files use for context names (|CONTEXT keys, jumps).
unsigned TpxHelpHash(const std::string& name);
