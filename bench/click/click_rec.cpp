// Records the program's click output from its JACK port and writes the onset
// of every click as a CLOCK_MONOTONIC time, together with the process's CPU
// time over the recording.
//
// Usage: click_rec OUT SECONDS PID
// Run on a JACK server (tests/support/with-jackd.sh). It waits up to 10 s for
// the program's output port, connects to it and records SECONDS with the
// tests' JACK recorder (jack_recorder.h). Each frame gets the JACK time of
// its cycle (jack_get_cycle_times), which is turned into monotonic time with
// the offset between the two clocks measured here.
//
// OUT holds "#" header lines (key and values) and then one onset a line, in
// monotonic nanoseconds: the time of the click's first sample, found as its
// first sample above half scale less that sample's place in the click sound.
#include "clickwav.h"
#include "jack_recorder.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr float kLevel = 0.5f;  // what counts as the click's peak
constexpr double kQuietMs = 40; // below kLevel before a new click

std::int64_t MonoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// JACK clock minus monotonic clock in microseconds, from the tightest of
// many readings of one between two of the other.
double ClockOffsetUs()
{
    double best = 0;
    std::int64_t bestSpan = INT64_MAX;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t a = MonoNs();
        const jack_time_t j = jack_get_time();
        const std::int64_t b = MonoNs();
        if (b - a < bestSpan) {
            bestSpan = b - a;
            best = static_cast<double>(j) - static_cast<double>(a + b) / 2000.0;
        }
    }
    return best;
}

// utime + stime in clock ticks from a /proc stat file, -1 when it cannot be
// read: of the whole process for /proc/PID/stat, of its main thread for
// /proc/PID/task/PID/stat.
long long CpuTicks(long pid, bool mainThread)
{
    char path[64];
    if (mainThread)
        std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/stat", pid, pid);
    else
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[1024];
    const bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The command name may hold spaces: fields are counted after its ')'.
    const char* p = ok ? std::strrchr(line, ')') : nullptr;
    if (p == nullptr)
        return -1;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 are skipped, 14 and 15 are utime and stime.
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// Where the click's first sample above kLevel lies in the click sound, in
// frames from its start.
long PeakFrame()
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(clickwav);
    auto u32 = [b](std::size_t i) {
        return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 |
                                          static_cast<std::uint32_t>(b[i + 3]) << 24);
    };
    const unsigned channels = b[22] | b[23] << 8;
    for (std::size_t i = 12; i + 8 <= CLICKWAV_BYTES; i += 8 + ((u32(i + 4) + 1) & ~1u)) {
        if (std::memcmp(b + i, "data", 4) != 0)
            continue;
        const std::size_t end = std::min<std::size_t>(i + 8 + u32(i + 4), CLICKWAV_BYTES);
        for (std::size_t s = i + 8; s + 1 < end; s += 2) {
            const std::int16_t v = static_cast<std::int16_t>(b[s] | b[s + 1] << 8);
            if (std::abs(v / 32768.0f) > kLevel)
                return static_cast<long>((s - i - 8) / 2 / channels);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUT SECONDS PID\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const long pid = std::atol(argv[3]);

    tpxtest::JackRecorder r("tpx-click-rec", tpxtest::JackRecorder::Kind::Audio, seconds);
    if (!r.Ok()) {
        std::fprintf(stderr, "click_rec: no JACK server\n");
        return 1;
    }
    const unsigned rate = r.Rate();
    if (!r.ConnectFrom("^tempix:", 10000)) {
        std::fprintf(stderr, "click_rec: the program's output port did not appear\n");
        return 1;
    }

    const double offsetUs = ClockOffsetUs();
    const long long cpu0 = CpuTicks(pid, false), main0 = CpuTicks(pid, true);
    const std::int64_t t0 = MonoNs();
    r.Start();
    while (!r.Full())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long cpu1 = CpuTicks(pid, false), main1 = CpuTicks(pid, true);
    const std::int64_t t1 = MonoNs();
    r.Stop();
    if (cpu0 < 0 || cpu1 < 0 || main0 < 0 || main1 < 0) {
        std::fprintf(stderr, "click_rec: cannot read /proc/%ld/stat\n", pid);
        return 1;
    }

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<float> samples = r.Samples();
    const std::size_t written = samples.size();
    std::fprintf(out, "# cpu_ticks %lld %lld\n# main_thread_ticks %lld %lld\n", cpu0, cpu1, main0, main1);
    std::fprintf(out, "# clk_tck %ld\n# mono_ns %lld %lld\n", sysconf(_SC_CLK_TCK), static_cast<long long>(t0),
                 static_cast<long long>(t1));
    std::fprintf(out, "# jack_minus_mono_us %.3f\n# rate %u\n# period_frames %u\n", offsetUs, rate, r.PeriodFrames());
    if (r.MissedCycles() > 0)
        std::fprintf(out, "# recorder_missed_cycles %zu\n", r.MissedCycles());
    // The first and last recorded frames, in monotonic ns.
    auto monoOf = [&](std::size_t i) { return (r.UsecsOf(i) - offsetUs) * 1000.0; };
    if (written > 0)
        std::fprintf(out, "# recorded_ns %.0f %.0f\n", monoOf(0), monoOf(written - 1));
    const long peak = PeakFrame();
    const long quietFrames = std::lround(kQuietMs * rate / 1000.0);
    // A click already sounding when the recording starts is left out.
    long quiet = 0;
    for (std::size_t i = 0; i < written; ++i) {
        if (std::fabs(samples[i]) > kLevel) {
            if (quiet >= quietFrames && static_cast<long>(i) >= peak)
                std::fprintf(out, "%.0f\n", monoOf(i - static_cast<std::size_t>(peak)));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    std::fclose(out);
    return 0;
}
