// A MIDI input on the JACK server, as a synthesizer offers one, that prints
// each event it receives with JACK's time for it: the start of its cycle
// from jack_get_cycle_times plus its place in the cycle, in microseconds of
// the system's monotonic clock. Runs until SIGTERM or SIGINT.
//
// Usage: midi_times CLIENT_NAME
// Output, one line each, flushed as it comes:
//   "<usecs> <byte> <byte>..."  an event, bytes in hex
//   "# missed <what>"           the harness lost something (an xrun of the
//                               server, a full buffer of this recorder)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

jack_port_t* g_port = nullptr;
jack_ringbuffer_t* g_ring = nullptr;
std::atomic<int> g_xruns{0};
std::atomic<int> g_overflows{0};
volatile std::sig_atomic_t g_stop = 0;

struct Record {
    std::uint64_t usecs;
    unsigned char size;
    unsigned char bytes[3];
};

int Process(jack_nframes_t frames, void* arg)
{
    auto* client = static_cast<jack_client_t*>(arg);
    jack_nframes_t current = 0;
    jack_time_t start = 0, next = 0;
    float period = 0;
    if (jack_get_cycle_times(client, &current, &start, &next, &period) != 0)
        return 0;
    void* buffer = jack_port_get_buffer(g_port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0)
            continue;
        Record r{};
        r.usecs = start + (next - start) * ev.time / frames;
        r.size = static_cast<unsigned char>(ev.size < 3 ? ev.size : 3);
        std::memcpy(r.bytes, ev.buffer, r.size);
        if (jack_ringbuffer_write_space(g_ring) < sizeof r) {
            ++g_overflows;
            continue;
        }
        jack_ringbuffer_write(g_ring, reinterpret_cast<const char*>(&r), sizeof r);
    }
    return 0;
}

int Xrun(void*)
{
    ++g_xruns;
    return 0;
}

void Stop(int)
{
    g_stop = 1;
}

void Drain(int& xruns, int& overflows)
{
    Record r;
    while (jack_ringbuffer_read_space(g_ring) >= sizeof r) {
        jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(&r), sizeof r);
        std::printf("%llu", static_cast<unsigned long long>(r.usecs));
        for (int b = 0; b < r.size; ++b)
            std::printf(" %02x", r.bytes[b]);
        std::printf("\n");
    }
    for (; xruns < g_xruns.load(); ++xruns)
        std::printf("# missed an xrun of the server\n");
    for (; overflows < g_overflows.load(); ++overflows)
        std::printf("# missed an event: the recorder's buffer was full\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIENT_NAME\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "midi_times: no JACK server\n");
        return 1;
    }
    g_ring = jack_ringbuffer_create(1 << 16);
    g_port = jack_port_register(client, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, Process, client);
    jack_set_xrun_callback(client, Xrun, nullptr);
    if (g_port == nullptr || jack_activate(client) != 0) {
        std::fprintf(stderr, "midi_times: cannot make the input port\n");
        return 1;
    }
    int xruns = 0, overflows = 0;
    while (!g_stop) {
        Drain(xruns, overflows);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_deactivate(client);
    Drain(xruns, overflows);
    jack_client_close(client);
    jack_ringbuffer_free(g_ring);
    return 0;
}
