// The MIDI disk backend, for test builds: what would be sent is written to
// tempix-midi.txt in the current folder, a line for each call as it is made:
//   MS open H        handle H was opened
//   MS B0 B1 B2      a short message, its bytes in hex (one to three)
//   MS close H       handle H was closed
// MS is the monotonic clock in milliseconds at the call, the clock the sound
// service's disk output tells its start by (tempix-sound.txt). Each line is
// on disk once the call returns.
#include "sink.h"

#include <cstdio>

namespace {

// Opened with the first call; the lines of one run, each run afresh.
std::FILE* Log()
{
    static std::FILE* f = std::fopen("tempix-midi.txt", "w");
    return f;
}

double Ms(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

} // namespace

void tpx::midi::SinkOpened(unsigned handle, std::int64_t ns)
{
    if (std::FILE* f = Log()) {
        std::fprintf(f, "%.3f open %u\n", Ms(ns), handle);
        std::fflush(f);
    }
}

void tpx::midi::SinkSent(unsigned, const unsigned char* bytes, int count, std::int64_t ns)
{
    if (std::FILE* f = Log()) {
        std::fprintf(f, "%.3f", Ms(ns));
        for (int i = 0; i < count; ++i)
            std::fprintf(f, " %02x", bytes[i]);
        std::fprintf(f, "\n");
        std::fflush(f);
    }
}

void tpx::midi::SinkClosed(unsigned handle, std::int64_t ns)
{
    if (std::FILE* f = Log()) {
        std::fprintf(f, "%.3f close %u\n", Ms(ns), handle);
        std::fflush(f);
    }
}
