// Where a JACK cycle's buffer is heard: a client of its own writes one loud
// sample into every 20th cycle (at the cycle's first frame and at its last,
// by turns) on a port connected to the first playback port, and reads the
// playback sink's monitor port (":monitor_FL$", PipeWire's null sink under
// pw-jack) in the same client and in a second one. Prints the ports'
// latencies and, for each sample written, the cycle and the frame in which
// each reader found it, counted from the cycle it was written in.
//
// Usage (inside tests/support/with-pipewire.sh pw-jack): cycle_probe [SECONDS]
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kCycles = 4000;
constexpr float kLoud = 0.9f;

struct Cycle {
    jack_nframes_t frames = 0;
    jack_time_t usecs = 0;
    int wrote = -1; // the frame of the cycle written into, -1 for none
    int heard = -1; // the first loud frame read, -1 for none
};

struct Side {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr; // the writer's only
    Cycle cycles[kCycles];
    std::atomic<int> count{0};
    int k = 0;
};

Side g_writer, g_reader;

int Process(jack_nframes_t n, void* arg)
{
    Side& s = *static_cast<Side*>(arg);
    Cycle c;
    jack_time_t next = 0;
    float period = 0;
    jack_get_cycle_times(s.client, &c.frames, &c.usecs, &next, &period);
    if (s.out != nullptr) {
        auto* o = static_cast<float*>(jack_port_get_buffer(s.out, n));
        std::memset(o, 0, n * sizeof(float));
        if (s.k % 20 == 10) {
            c.wrote = (s.k / 20) % 2 != 0 ? 0 : static_cast<int>(n) - 1;
            o[c.wrote] = kLoud;
        }
        ++s.k;
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(s.in, n));
    for (jack_nframes_t j = 0; j < n; ++j)
        if (std::fabs(in[j]) > kLoud / 2) {
            c.heard = static_cast<int>(j);
            break;
        }
    const int m = s.count.load(std::memory_order_relaxed);
    if (m < kCycles) {
        s.cycles[m] = c;
        s.count.store(m + 1, std::memory_order_release);
    }
    return 0;
}

bool Open(Side& s, const char* name, bool writer)
{
    s.client = jack_client_open(name, JackNoStartServer, nullptr);
    if (s.client == nullptr)
        return false;
    s.in = jack_port_register(s.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (writer)
        s.out = jack_port_register(s.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(s.client, Process, &s);
    return s.in != nullptr && (!writer || s.out != nullptr) && jack_activate(s.client) == 0;
}

void Latency(const char* what, jack_port_t* p, jack_latency_callback_mode_t mode)
{
    jack_latency_range_t r{};
    if (p != nullptr)
        jack_port_get_latency_range(p, mode, &r);
    std::printf("%s: %u to %u frames\n", what, r.min, r.max);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (!Open(g_writer, "tpx-cycle-probe", true) || !Open(g_reader, "tpx-cycle-probe-rec", false)) {
        std::fprintf(stderr, "cycle_probe: no JACK server\n");
        return 1;
    }
    jack_client_t* c = g_writer.client;
    const char** playback = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    const char** monitor = jack_get_ports(c, ":monitor_FL$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (playback == nullptr || playback[0] == nullptr || monitor == nullptr || monitor[0] == nullptr) {
        std::fprintf(stderr, "cycle_probe: no playback port with a monitor port\n");
        return 1;
    }
    std::printf("writing to %s, reading %s\n", playback[0], monitor[0]);
    jack_connect(c, jack_port_name(g_writer.out), playback[0]);
    jack_connect(c, monitor[0], jack_port_name(g_writer.in));
    jack_connect(c, monitor[0], jack_port_name(g_reader.in));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Latency("playback port, playback latency", jack_port_by_name(c, playback[0]), JackPlaybackLatency);
    Latency("monitor port, capture latency", jack_port_by_name(c, monitor[0]), JackCaptureLatency);
    Latency("the probe's output, playback latency", g_writer.out, JackPlaybackLatency);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    jack_deactivate(g_writer.client);
    jack_deactivate(g_reader.client);
    const int written = g_writer.count.load(), read = g_reader.count.load();
    for (int a = 0; a < written; ++a) {
        const Cycle& w = g_writer.cycles[a];
        if (w.wrote < 0)
            continue;
        std::printf("written at frame %d of a cycle:", w.wrote);
        for (int b = a; b < written && b < a + 6; ++b)
            if (g_writer.cycles[b].heard >= 0) {
                std::printf(" the writer heard it %d cycles later at frame %d (%lld us later);", b - a,
                            g_writer.cycles[b].heard, static_cast<long long>(g_writer.cycles[b].usecs - w.usecs));
                break;
            }
        for (int b = 0; b < read; ++b) {
            const Cycle& r = g_reader.cycles[b];
            if (r.heard >= 0 && r.usecs >= w.usecs && r.usecs < w.usecs + 200'000) {
                std::printf(" the second client %lld us later at frame %d", static_cast<long long>(r.usecs - w.usecs),
                            r.heard);
                break;
            }
        }
        std::printf("\n");
    }
    jack_free(playback);
    jack_free(monitor);
    jack_client_close(g_writer.client);
    jack_client_close(g_reader.client);
    return 0;
}
