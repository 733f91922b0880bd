// Records the clicks of several metronomes at once, one JACK client with an
// input port for each, and writes the onset of every click as a
// CLOCK_MONOTONIC time, with each process's CPU time over the recording and
// the load of the rest of the machine.
//
// Usage: click_rec OUT SECONDS NAME=PID:CLIENT [NAME=PID:CLIENT]...
//   CLIENT  the JACK client whose first audio output is recorded; "-" for
//           a source that connects itself to the recorder's input port
//           tpx-click-rec:NAME each time it opens (the Windows build under
//           Wine, through the ALSA JACK plugin)
// The recording starts at once. A client's port is connected as soon as it
// is there, and again whenever it has gone and come back: the program's
// output has its ports only while it sounds, and they come with its first
// click, which a recording started once they were there would miss. A
// source whose port never came fails the recording.
// Run on a JACK server (tests/support/with-jackd.sh). The tests' recorder
// (tests/support/jack_recorder.h) gives each frame the JACK time of its
// cycle, turned into monotonic time with the offset between the two clocks
// measured here, so the times are the server's, not the dummy driver's
// sample count.
//
// OUT holds "#" header lines (key and values) and then one onset a line,
// "NAME <monotonic ns>": the first sample of a click at or above half the
// loudest sample of that source in the recording, after at least 40 ms
// below it. Also in the header, per source, where that sample lies in the
// program's click sound ("# click_offset_frames"), for the time from the
// sound's start; and the cycles the recorder missed (xruns, gaps), which
// make the recording, not the program, suspect; and when each source's port
// was connected ("# connected NAME <monotonic ns>..."): a click that starts
// within a period of a connection may have begun before it. Per source also
// "# sched NAME RUN_NS0 RUN_NS1 SLICES0 SLICES1", the CPU time and the times
// run of all its threads at the start and the end (schedstat).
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
#include <dirent.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kQuietMs = 40; // below the level before a new click
constexpr std::size_t kMaxSources = 8;

struct Sched {
    long long runNs = 0, slices = 0;
};

struct Source {
    std::string name;
    long pid = 0;
    std::string client;
    long long cpu0 = -1, cpu1 = -1;
    std::vector<std::int64_t> connected; // monotonic ns of each connection
    Sched sched0, sched1;
};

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

// utime + stime in clock ticks from /proc/PID/stat, -1 when it cannot be read.
long long CpuTicks(long pid)
{
    char path[64];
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
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// CPU time in ns and times run on a processor (its wake-ups, near enough)
// summed over the process's threads, from /proc/PID/task/*/schedstat; a
// thread that ended meanwhile is not counted.
Sched SchedOf(long pid)
{
    Sched total;
    char dir[64];
    std::snprintf(dir, sizeof dir, "/proc/%ld/task", pid);
    DIR* d = opendir(dir);
    if (d == nullptr)
        return total;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s/schedstat", dir, e->d_name);
        if (std::FILE* f = std::fopen(path, "r")) {
            long long run = 0, wait = 0, slices = 0;
            if (std::fscanf(f, "%lld %lld %lld", &run, &wait, &slices) == 3) {
                total.runNs += run;
                total.slices += slices;
            }
            std::fclose(f);
        }
    }
    closedir(d);
    return total;
}

// Busy and total clock ticks of all processors, from /proc/stat.
void MachineTicks(long long& busy, long long& total)
{
    busy = total = 0;
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr)
        return;
    unsigned long long v[8] = {};
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7]) == 8) {
        for (unsigned long long x : v)
            total += static_cast<long long>(x);
        busy = total - static_cast<long long>(v[3] + v[4]); // less idle and iowait
    }
    std::fclose(f);
}

// Where the first sample at or above half its loudest lies in the program's
// click sound, in frames from its start.
long ClickOffsetFrames()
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
        int peak = 0;
        for (std::size_t s = i + 8; s + 1 < end; s += 2)
            peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(b[s] | b[s + 1] << 8))));
        for (std::size_t s = i + 8; s + 1 < end; s += 2)
            if (2 * std::abs(static_cast<int>(static_cast<std::int16_t>(b[s] | b[s + 1] << 8))) >= peak)
                return static_cast<long>((s - i - 8) / 2 / channels);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || static_cast<std::size_t>(argc - 3) > kMaxSources) {
        std::fprintf(stderr, "usage: %s OUT SECONDS NAME=PID:CLIENT [NAME=PID:CLIENT]...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    std::vector<Source> sources;
    for (int a = 3; a < argc; ++a) {
        const std::string arg = argv[a];
        const std::size_t eq = arg.find('='), colon = arg.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos) {
            std::fprintf(stderr, "click_rec: %s is not NAME=PID:CLIENT\n", argv[a]);
            return 2;
        }
        Source s;
        s.name = arg.substr(0, eq);
        s.pid = std::atol(arg.substr(eq + 1, colon - eq - 1).c_str());
        s.client = arg.substr(colon + 1);
        sources.push_back(s);
    }

    // An input port for each source, named by it.
    std::vector<std::string> ports;
    for (const Source& s : sources)
        ports.push_back(s.name);
    tpxtest::JackRecorder rec("tpx-click-rec", seconds, ports);
    if (!rec.Ok()) {
        std::fprintf(stderr, "click_rec: no JACK server, or it took no recorder client with those ports\n");
        return 1;
    }
    const double offsetUs = ClockOffsetUs();
    long long busy0 = 0, total0 = 0, busy1 = 0, total1 = 0;
    MachineTicks(busy0, total0);
    for (Source& s : sources) {
        s.cpu0 = CpuTicks(s.pid);
        s.sched0 = SchedOf(s.pid);
    }
    const std::int64_t t0 = MonoNs();
    rec.Start();
    // Each port connected as soon as it is there: looked for every 5 ms or
    // so while it is missing, its connection looked at every millisecond
    // once made.
    while (!rec.Full()) {
        bool missing = false;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].client == "-" || rec.Connected(static_cast<int>(i)))
                continue;
            const std::string pattern = "^" + sources[i].client + ":";
            if (rec.ConnectChannelFrom(static_cast<int>(i), pattern.c_str(), 0))
                sources[i].connected.push_back(MonoNs());
            else
                missing = true;
        }
        if (!missing) // a look that found none has waited 5 ms already
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Source& s : sources) {
        s.cpu1 = CpuTicks(s.pid);
        s.sched1 = SchedOf(s.pid);
    }
    MachineTicks(busy1, total1);
    const std::int64_t t1 = MonoNs();
    rec.Stop();
    for (const Source& s : sources)
        if (s.client != "-" && s.connected.empty()) {
            std::fprintf(stderr, "click_rec: the output port of %s did not appear\n", s.client.c_str());
            return 1;
        }

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const unsigned rate = rec.Rate();
    long long self = 0;
    for (const Source& s : sources)
        self += s.cpu1 - s.cpu0;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const double others =
        total1 > total0 ? static_cast<double>(busy1 - busy0 - self) / static_cast<double>(total1 - total0) * cores : 0;
    std::fprintf(out, "# clk_tck %ld\n# mono_ns %lld %lld\n", sysconf(_SC_CLK_TCK), static_cast<long long>(t0),
                 static_cast<long long>(t1));
    std::fprintf(out, "# rate %u\n# period_frames %u\n", rate, rec.PeriodFrames());
    // The server's XRuns while recording, and the cycles the recorder
    // itself missed or read torn.
    std::fprintf(out, "# missed_cycles %d %zu\n", rec.ServerXRuns(), rec.MissedCycles());
    std::fprintf(out, "# machine_busy_cores %.2f %ld\n", others, cores);
    std::fprintf(out, "# click_offset_frames %ld\n", ClickOffsetFrames());
    for (const Source& s : sources)
        std::fprintf(out, "# source %s %lld %lld\n", s.name.c_str(), s.cpu0, s.cpu1);
    for (const Source& s : sources)
        std::fprintf(out, "# sched %s %lld %lld %lld %lld\n", s.name.c_str(), s.sched0.runNs, s.sched1.runNs,
                     s.sched0.slices, s.sched1.slices);
    // For times the server gives (a MIDI input's events): monotonic ns =
    // (JACK us - this) * 1000.
    std::fprintf(out, "# jack_minus_mono_us %.3f\n", offsetUs);
    for (const Source& s : sources) {
        if (s.connected.empty())
            continue;
        std::fprintf(out, "# connected %s", s.name.c_str());
        for (std::int64_t ns : s.connected)
            std::fprintf(out, " %lld", static_cast<long long>(ns));
        std::fprintf(out, "\n");
    }
    auto monoOf = [&](std::size_t i) { return (rec.UsecsOf(i) - offsetUs) * 1000.0; };
    const long quietFrames = std::lround(kQuietMs * rate / 1000.0);
    for (std::size_t c = 0; c < sources.size(); ++c) {
        const std::vector<float> samples = rec.Samples(static_cast<int>(c));
        float peak = 0;
        for (float v : samples)
            peak = std::max(peak, std::fabs(v));
        if (peak == 0)
            continue;
        // A click already sounding when the recording starts is left out.
        long quiet = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (2 * std::fabs(samples[i]) >= peak) {
                if (quiet >= quietFrames)
                    std::fprintf(out, "%s %.0f\n", sources[c].name.c_str(), monoOf(i));
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }
    std::fclose(out);
    return 0;
}
