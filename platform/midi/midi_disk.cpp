// The MIDI disk backend, for test builds: one device that takes every short
// message; what would be sent is written to tempix-midi.txt in the current
// folder, a line for each call as it is made:
//   MS open H        handle H was opened
//   MS B0 B1 B2      a short message, its bytes in hex (one to three)
//   MS close H       handle H was closed
// MS is the monotonic clock in milliseconds at the call, the clock the sound
// service's disk output tells its start by (tempix-sound.txt). Each line is
// on disk once the call returns.
#include "port.h"

#include "clock.h"

#include <chrono>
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

struct DiskPort final : tpx::midi::Port {
    explicit DiskPort(unsigned h) : handle(h)
    {
        if (std::FILE* f = Log()) {
            std::fprintf(f, "%.3f open %u\n", Ms(tpx::core::MonotonicNs()), handle);
            std::fflush(f);
        }
    }
    ~DiskPort() override
    {
        if (std::FILE* f = Log()) {
            std::fprintf(f, "%.3f close %u\n", Ms(tpx::core::MonotonicNs()), handle);
            std::fflush(f);
        }
    }
    bool Present() override { return true; }
    MMRESULT Send(const unsigned char* bytes, int count, std::int64_t ns) override
    {
        if (std::FILE* f = Log()) {
            std::fprintf(f, "%.3f", Ms(ns));
            for (int i = 0; i < count; ++i)
                std::fprintf(f, " %02x", bytes[i]);
            std::fprintf(f, "\n");
            std::fflush(f);
        }
        return MMSYSERR_NOERROR;
    }

    const unsigned handle;
};

} // namespace

bool tpx::midi::CountMeetsServers()
{
    return false;
}

UINT tpx::midi::CountPorts(std::shared_ptr<void>&)
{
    return 1;
}

MMRESULT tpx::midi::OpenPort(UINT id, unsigned handle, std::unique_ptr<Port>& port)
{
    if (id != 0)
        return MMSYSERR_BADDEVICEID;
    port = std::make_unique<DiskPort>(handle);
    return MMSYSERR_NOERROR;
}
