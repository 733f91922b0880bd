// The input scripts of tests/alike (the format is in its README), read and
// reported alike by the Linux runner and by the Win32 driver that runs the
// Windows build: the same step from the same line, and the same line of
// output after it, so that the two runs can be compared line by line. Only
// the C++ standard library, for both builds.
#pragma once

#include <cstdio>
#include <string>

namespace tpxtest {

inline std::string Trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    const std::size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A script line without its comment (from " #" on) and the blanks around
// it; empty for a blank line or a comment line.
inline std::string StepOf(const std::string& line)
{
    std::string s = line.substr(0, line.find(" #"));
    s = Trim(s);
    return !s.empty() && s[0] == '#' ? std::string() : s;
}

// A step "VERB ARG...": the verb and the rest after its blank.
inline void SplitStep(const std::string& step, std::string& verb, std::string& arg)
{
    const std::size_t sp = step.find(' ');
    verb = step.substr(0, sp);
    arg = sp == std::string::npos ? std::string() : step.substr(sp + 1);
}

// What the dialog shows after step number `n`, one tab-separated line.
inline void PrintStep(int n, const std::string& step, const std::string& title, const std::string& edit,
                      const std::string& selection, const std::string& focus)
{
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", n, step.c_str(), title.c_str(), edit.c_str(), selection.c_str(),
                focus.c_str());
    std::fflush(stdout);
}

} // namespace tpxtest
