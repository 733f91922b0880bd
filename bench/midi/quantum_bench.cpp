// MIDI on PipeWire's JACK while the graph's quantum changes: a beat of
// note-ons through the MIDI service, the quantum forced to each of a list in
// turn (pw-metadata), recorded by a MIDI input of the bench's own that takes
// cycles of any size. Run as `pw-jack` inside tests/support/with-pipewire.sh.
//
// Usage: midi_quantum_bench [BPM] [SECONDS_PER_QUANTUM] [QUANTUM...]
//        (default 296 BPM, 4 s, quanta 1024 256 2048 256 1024)
// Prints for each note-on the period of the cycle it landed in, and per
// quantum: how far note-ons land from their call plus that cycle's period
// and the margin (mean, sd, largest), and how far from the grid of the whole
// run; the note-ons more than 1 ms off their call + period + margin; then the beat intervals that differ from the beat
// by more than 1 ms.
#include "hub.h"
#include "sequencer_hook.h"
#include "service.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Landed {
    double usecs = 0;     // JACK time of the event
    std::uint32_t frames; // its cycle's size
    double rate = 0;      // frames per second of that cycle, by its times
    unsigned char status = 0, velocity = 0;
    double gapUs = 0;     // its cycle's start after the end of the one before
    std::uint32_t offset; // its frame in the cycle
};

struct Input {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::array<Landed, 8192> events{};
    std::atomic<std::size_t> count{0};
    jack_time_t prevNext = 0;

    static int Process(jack_nframes_t n, void* self)
    {
        auto* in = static_cast<Input*>(self);
        jack_nframes_t first = 0;
        jack_time_t start = 0, next = 0;
        float period = 0;
        if (jack_get_cycle_times(in->client, &first, &start, &next, &period) != 0 || next <= start)
            return 0;
        const double gap = in->prevNext ? static_cast<double>(start) - static_cast<double>(in->prevNext) : 0.0;
        in->prevNext = next;
        void* buffer = jack_port_get_buffer(in->port, n);
        std::size_t at = in->count.load();
        for (jack_nframes_t i = 0; i < jack_midi_get_event_count(buffer) && at < in->events.size(); ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size < 3)
                continue;
            const double us = static_cast<double>(next - start);
            in->events[at++] = {static_cast<double>(start) + ev.time * us / n,
                                n,
                                n * 1e6 / us,
                                ev.buffer[0],
                                ev.buffer[2],
                                gap,
                                ev.time};
        }
        in->count.store(at);
        return 0;
    }
};

void ForceQuantum(int frames)
{
    const std::string cmd = "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "pw-metadata failed\n");
}

} // namespace

int main(int argc, char** argv)
{
    const double bpm = argc > 1 ? std::atof(argv[1]) : 296.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
    std::vector<int> quanta;
    for (int i = 3; i < argc; ++i)
        quanta.push_back(std::atoi(argv[i]));
    if (quanta.empty())
        quanta = {1024, 256, 2048, 256, 1024};
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is

    static Input in;
    in.client = jack_client_open("Bench Synth", JackNoStartServer, nullptr);
    if (!in.client) {
        std::fprintf(stderr, "no JACK server (run as pw-jack inside with-pipewire.sh)\n");
        return 1;
    }
    in.port = jack_port_register(in.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(in.client, Input::Process, &in);
    HMIDIOUT h = nullptr;
    if (!in.port || jack_activate(in.client) != 0 || midiOutGetNumDevs() < 1 ||
        midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "no MIDI device on the server\n");
        return 1;
    }
    const auto beat = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(60.0 / bpm));
    const int perQuantum = static_cast<int>(seconds * bpm / 60.0);
    std::vector<std::int64_t> sent;
    std::vector<int> forced;
    ForceQuantum(quanta[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    for (std::size_t q = 0; q < quanta.size(); ++q) {
        if (q > 0)
            ForceQuantum(quanta[q]);
        for (int i = 0; i < perQuantum; ++i) {
            std::this_thread::sleep_until(start + static_cast<int>(sent.size()) * beat);
            sent.push_back(NowUs());
            forced.push_back(quanta[q]);
            midiOutShortMsg(h, 0x00404B99);
            midiOutShortMsg(h, 0x00004B99);
        }
    }
    midiOutClose(h);
    ForceQuantum(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t before = NowUs();
    const double offset = static_cast<double>(jack_get_time()) - static_cast<double>(before + NowUs()) / 2;
    jack_deactivate(in.client);
    jack_client_close(in.client);

    std::vector<Landed> ons;
    for (std::size_t i = 0; i < in.count.load(); ++i)
        if (in.events[i].status == 0x99 && in.events[i].velocity != 0)
            ons.push_back(in.events[i]);
    std::printf("MIDI on PipeWire's JACK, %.0f BPM, %zu note-ons sent, %zu arrived\n", bpm, sent.size(), ons.size());
    if (ons.size() != sent.size())
        return 1;
    const double beatUs = 60e6 / bpm;
    struct Acc {
        std::vector<double> call, grid;
    };
    std::map<std::size_t, Acc> by; // by the run of the quantum forced
    const double margin = tpx::jack::kPlacementMarginSeconds;
    for (std::size_t i = 0; i < ons.size(); ++i) {
        const Landed& e = ons[i];
        const double want =
            static_cast<double>(sent[i]) + offset + (e.frames + std::round(e.rate * margin)) * 1e6 / e.rate;
        const double grid = ons[0].usecs + static_cast<double>(i) * beatUs;
        const std::size_t run = i / static_cast<std::size_t>(perQuantum);
        by[run].call.push_back((e.usecs - want) / 1000.0);
        if (std::fabs(e.usecs - want) > 1000.0)
            std::printf("  note-on %zu (quantum %d forced): %+.2f ms from its call + period + margin, in a cycle of %u "
                        "frames, at frame %u, the cycle %.2f ms after the one before ended\n",
                        i, forced[i], (e.usecs - want) / 1000.0, e.frames, e.offset, e.gapUs / 1000.0);
        by[run].grid.push_back((e.usecs - grid) / 1000.0);
    }
    auto stats = [](const std::vector<double>& v, double& mean, double& sd, double& max) {
        mean = sd = max = 0;
        for (double x : v)
            mean += x;
        mean /= static_cast<double>(v.size());
        for (double x : v) {
            sd += (x - mean) * (x - mean);
            max = std::max(max, std::fabs(x - mean));
        }
        sd = std::sqrt(sd / static_cast<double>(v.size()));
    };
    for (auto& [run, acc] : by) {
        double m, s, x, gm, gs, gx;
        stats(acc.call, m, s, x);
        stats(acc.grid, gm, gs, gx);
        std::printf("  quantum %4d  %3zu note-ons  call+period+margin: mean %+.3f sd %.3f max %.3f ms   grid of the "
                    "run: mean %+.3f sd %.3f max %.3f ms\n",
                    quanta[run], acc.call.size(), m, s, x, gm, gs, gx);
    }
    for (std::size_t i = 1; i < ons.size(); ++i) {
        const double d = (ons[i].usecs - ons[i - 1].usecs) / 1000.0;
        if (std::fabs(d - beatUs / 1000.0) > 1.0)
            std::printf("  beat %zu -> %zu: %.2f ms instead of %.2f (cycles of %u then %u frames)\n", i - 1, i, d,
                        beatUs / 1000.0, ons[i - 1].frames, ons[i].frames);
    }
    return 0;
}
