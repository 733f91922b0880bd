// Records the clicks of several metronomes at once, one JACK client with an
// input port for each, and writes the onset of every click as a
// CLOCK_MONOTONIC time, with each process's CPU time over the recording and
// the load of the rest of the machine.
//
// Usage: click_rec OUT SECONDS NAME=PID:CLIENT [NAME=PID:CLIENT]...
//   CLIENT  the JACK client whose first audio output is recorded (waited
//           for up to 10 s)
// Run on a JACK server (tests/support/with-jackd.sh). Each frame gets the
// JACK time of its cycle (jack_get_cycle_times), turned into monotonic time
// with the offset between the two clocks measured here, so the times are the
// server's, not the dummy driver's sample count.
//
// OUT holds "#" header lines (key and values) and then one onset a line,
// "NAME <monotonic ns>": the first sample of a click at or above half the
// loudest sample of that source in the recording, after at least 40 ms
// below it. Also in the header, per source, where that sample lies in the
// program's click sound ("# click_offset_frames"), for the time from the
// sound's start; and the cycles the recorder missed (xruns, gaps), which
// make the recording, not the program, suspect.
#include "clickwav.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kQuietMs = 40; // below the level before a new click
constexpr std::size_t kMaxSources = 8;

struct Cycle {
    jack_time_t usecs = 0;
    jack_time_t next = 0;
    jack_nframes_t frames = 0;
};

struct Source {
    std::string name;
    long pid = 0;
    std::string client;
    jack_port_t* port = nullptr;
    std::vector<float> samples;
    long long cpu0 = -1, cpu1 = -1;
};

struct Recording {
    jack_client_t* client = nullptr;
    jack_nframes_t n = 0;
    std::vector<Source> sources;
    std::vector<Cycle> cycles;
    std::atomic<bool> on{false};
    std::atomic<std::size_t> written{0};
    std::atomic<int> xruns{0};
};

int Process(jack_nframes_t n, void* arg)
{
    Recording* r = static_cast<Recording*>(arg);
    const std::size_t at = r->written.load(std::memory_order_relaxed);
    if (!r->on.load(std::memory_order_acquire) || n != r->n || at + n > r->sources[0].samples.size())
        return 0;
    jack_nframes_t frames = 0;
    float period = 0;
    Cycle c;
    jack_get_cycle_times(r->client, &frames, &c.usecs, &c.next, &period);
    c.frames = frames;
    r->cycles[at / n] = c;
    for (Source& s : r->sources) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(s.port, n));
        std::copy(in, in + n, s.samples.begin() + static_cast<std::ptrdiff_t>(at));
    }
    r->written.store(at + n, std::memory_order_release);
    return 0;
}

int Xrun(void* arg)
{
    ++static_cast<Recording*>(arg)->xruns;
    return 0;
}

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
    Recording r;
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
        r.sources.push_back(s);
    }

    r.client = jack_client_open("tpx-click-rec", JackNoStartServer, nullptr);
    if (r.client == nullptr) {
        std::fprintf(stderr, "click_rec: no JACK server\n");
        return 1;
    }
    r.n = jack_get_buffer_size(r.client);
    const unsigned rate = jack_get_sample_rate(r.client);
    const std::size_t cycles = static_cast<std::size_t>(std::ceil(seconds * rate / r.n)) + 2;
    for (Source& s : r.sources) {
        s.port = jack_port_register(r.client, s.name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        s.samples.assign(cycles * r.n, 0.0f);
        if (s.port == nullptr) {
            std::fprintf(stderr, "click_rec: cannot make a port for %s\n", s.name.c_str());
            return 1;
        }
    }
    r.cycles.assign(cycles, Cycle{});
    jack_set_process_callback(r.client, Process, &r);
    jack_set_xrun_callback(r.client, Xrun, &r);
    if (jack_activate(r.client) != 0) {
        std::fprintf(stderr, "click_rec: cannot activate the JACK client\n");
        return 1;
    }

    for (Source& s : r.sources) {
        const std::string pattern = "^" + s.client + ":";
        bool connected = false;
        for (int i = 0; i < 500 && !connected; ++i) {
            const char** ports = jack_get_ports(r.client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            connected = ports != nullptr && ports[0] != nullptr &&
                        jack_connect(r.client, ports[0], jack_port_name(s.port)) == 0;
            jack_free(ports);
            if (!connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!connected) {
            std::fprintf(stderr, "click_rec: the output port of %s did not appear\n", s.client.c_str());
            return 1;
        }
    }

    const double offsetUs = ClockOffsetUs();
    long long busy0 = 0, total0 = 0, busy1 = 0, total1 = 0;
    MachineTicks(busy0, total0);
    for (Source& s : r.sources)
        s.cpu0 = CpuTicks(s.pid);
    const std::int64_t t0 = MonoNs();
    r.on.store(true, std::memory_order_release);
    while (r.written.load(std::memory_order_acquire) + r.n <= r.sources[0].samples.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (Source& s : r.sources)
        s.cpu1 = CpuTicks(s.pid);
    MachineTicks(busy1, total1);
    const std::int64_t t1 = MonoNs();
    r.on.store(false, std::memory_order_release);
    jack_deactivate(r.client);
    jack_client_close(r.client);

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const std::size_t written = r.written.load();
    // Cycles whose frame count does not follow the one before: the recorder
    // missed them.
    int gaps = 0;
    for (std::size_t c = 1; c < written / r.n; ++c)
        gaps += r.cycles[c].frames != r.cycles[c - 1].frames + r.n;
    long long self = 0;
    for (const Source& s : r.sources)
        self += s.cpu1 - s.cpu0;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const double others =
        total1 > total0 ? static_cast<double>(busy1 - busy0 - self) / static_cast<double>(total1 - total0) * cores : 0;
    std::fprintf(out, "# clk_tck %ld\n# mono_ns %lld %lld\n", sysconf(_SC_CLK_TCK), static_cast<long long>(t0),
                 static_cast<long long>(t1));
    std::fprintf(out, "# rate %u\n# period_frames %u\n", rate, r.n);
    std::fprintf(out, "# missed_cycles %d %d\n", r.xruns.load(), gaps);
    std::fprintf(out, "# machine_busy_cores %.2f %ld\n", others, cores);
    std::fprintf(out, "# click_offset_frames %ld\n", ClickOffsetFrames());
    for (const Source& s : r.sources)
        std::fprintf(out, "# source %s %lld %lld\n", s.name.c_str(), s.cpu0, s.cpu1);
    auto monoOf = [&](std::size_t i) {
        const Cycle& c = r.cycles[i / r.n];
        const double us =
            static_cast<double>(c.usecs) + static_cast<double>(i % r.n) * static_cast<double>(c.next - c.usecs) / r.n;
        return (us - offsetUs) * 1000.0;
    };
    const long quietFrames = std::lround(kQuietMs * rate / 1000.0);
    for (const Source& s : r.sources) {
        float peak = 0;
        for (std::size_t i = 0; i < written; ++i)
            peak = std::max(peak, std::fabs(s.samples[i]));
        if (peak == 0)
            continue;
        // A click already sounding when the recording starts is left out.
        long quiet = 0;
        for (std::size_t i = 0; i < written; ++i) {
            if (2 * std::fabs(s.samples[i]) >= peak) {
                if (quiet >= quietFrames)
                    std::fprintf(out, "%s %.0f\n", s.name.c_str(), monoOf(i));
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }
    std::fclose(out);
    return 0;
}
