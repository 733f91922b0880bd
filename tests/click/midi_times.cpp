// A MIDI input on the JACK server, as a synthesizer offers one, that prints
// each event it receives with JACK's time for it: the start of its cycle
// from jack_get_cycle_times plus its place in the cycle, in microseconds of
// the system's monotonic clock (the shared recorder, jack_recorder.h). Runs
// until SIGTERM or SIGINT.
//
// Usage: midi_times CLIENT_NAME
// Output, one line each, flushed as it comes:
//   "<usecs> <byte> <byte>..."  an event, bytes in hex
//   "# missed <what>"           the harness lost something (an xrun of the
//                               server, cycles the recorder was not called
//                               for, a full buffer of this recorder)
#include "jack_recorder.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Room for this long a session; a recording that fills it says so.
constexpr double kSeconds = 600;

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

struct Printed {
    std::size_t events = 0;
    std::size_t cycles = 0;
    int xruns = 0;
    bool full = false;
};

void Drain(const tpxtest::JackRecorder& rec, Printed& p)
{
    const std::vector<tpxtest::MidiEvent> events = rec.Events();
    for (; p.events < events.size(); ++p.events) {
        const tpxtest::MidiEvent& e = events[p.events];
        std::printf("%.0f", e.usecs);
        for (std::size_t b = 0; b < e.size; ++b)
            std::printf(" %02x", e.bytes[b]);
        std::printf("\n");
    }
    for (const std::size_t cycles = rec.Cycles(); p.cycles < cycles; ++p.cycles)
        if (p.cycles > 0 && rec.LostBefore(p.cycles) > 0)
            std::printf("# missed %u frames: cycles of the server the recorder was not called for\n",
                        rec.LostBefore(p.cycles));
    for (; p.xruns < rec.ServerXRuns(); ++p.xruns)
        std::printf("# missed an xrun of the server\n");
    if (!p.full && (rec.EventsFull() || rec.Full())) {
        p.full = true;
        std::printf("# missed what came later: the recorder's buffer was full\n");
    }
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
    tpxtest::JackRecorder rec(argv[1], tpxtest::JackRecorder::Kind::Midi, kSeconds, 1, "input");
    if (!rec.Ok()) {
        std::fprintf(stderr, "midi_times: no JACK server, or no input port\n");
        return 1;
    }
    rec.Start();
    Printed printed;
    while (!g_stop) {
        Drain(rec, printed);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rec.Stop();
    Drain(rec, printed);
    return 0;
}
