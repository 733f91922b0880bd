// Compiles the help text of our markup (described in res/help/README.md)
// into a Windows Help file (.hlp, the WinHelp 3.1 layout without
// compression). Plain C++, no dependencies: it builds for the host in every
// build, the Windows cross build included, and test builds link it to make
// their help file fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Compiles source (UTF-8 markup) into the bytes of a help file. On failure
// returns false, leaves out unchanged and says why in error ("line N: ...").
bool TpxCompileHelp(const std::string& source, std::string& out, std::string& error);

// The hash WinHelp files use for context names (|CONTEXT keys, jumps).
unsigned TpxHelpHash(const std::string& name);

// The same help text as the sources of a Compiled HTML Help file, for
// chmcmd: NAME.hhp (the project), NAME.hhc (the contents: every topic, the
// contents topic first) and one page per topic, named by its context number
// (TpxHtmlHelpPage), the title its heading, in code page 1252. On failure
// returns false, leaves files unchanged and says why in error.
bool TpxHtmlHelpProject(const std::string& source, const std::string& name,
                        std::vector<std::pair<std::string, std::string>>& files, std::string& error);

// The page of the topic with that context number: "N.htm".
std::string TpxHtmlHelpPage(std::uint32_t context);
