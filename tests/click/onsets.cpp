// Records the program's click from JACK and prints when each click began, by
// the server's cycle times (the JACK clock of real time), in milliseconds
// from the start of the recording.
//
//   onsets audio PORT_REGEX SECONDS [THRESHOLD=0.05] [GAP_MS=40]
//       Connects the first audio output port matching PORT_REGEX and
//       records SECONDS; a line "T" for each click: the first sample whose
//       level exceeds THRESHOLD after at least GAP_MS below it (a click
//       sounding already when the recording starts is left out).
//   onsets audio-early PORT_REGEX SECONDS [THRESHOLD=0.05] [GAP_MS=40]
//       As audio, but the recording starts at once and the port is
//       connected as soon as it is there (looked for every 5 ms): the
//       program's output has its ports only while it sounds, and they come
//       with the first click. A line "connected T" says when.
//   onsets midi SECONDS
//       Offers a MIDI input port (tpx-onsets:in) for the program to connect
//       to and records until SIGTERM or SIGINT, or for SECONDS; a line
//       "T B0 B1 ..." for each event as it comes: its time and its bytes in
//       hex.
//   onsets pulse SECONDS [LATENCY_MS=10] [THRESHOLD=0.05] [GAP_MS=40]
//       Records the monitor of the default sink of the PulseAudio server
//       the environment names (PulseAudio, or PipeWire's pipewire-pulse)
//       for SECONDS, asking for LATENCY_MS; a line "T" for each click as in
//       audio mode, in milliseconds of the sink's own frames from the start
//       of the recording (a null sink's clock, not the system's).
//   onsets now
//       The monotonic clock in milliseconds, the clock of the "# t0" lines.
//   onsets wav FILE FROM_MS TO_MS [THRESHOLD=0.05] [GAP_MS=40]
//       The clicks in a WAVE file (the sound disk backend's output), its
//       first channel from FROM_MS to TO_MS, found as in audio mode; "T" is
//       in milliseconds from the start of the file, timed by its frames.
//
// Both JACK modes also print "miss FROM TO" for each stretch of time in which the
// recorder itself missed cycles (an XRun of its own): a click or an event
// found, or not found, in it is the harness's miss, not the program's. The
// stretch reaches to the end of the first cycle heard after the miss, where
// a click begun in it shows first. In pulse mode the stretch runs from the
// first hole the server left in the recording to its end.
//
// The recording modes end with "# t0 MS", the monotonic time of the
// recording's first frame (JACK's cycle times are that clock; on PulseAudio
// the time the sink passed it on, to a few ms), and "# block MS", how
// far apart the recorder's own reads or cycles are.
//
// Once the first frames are in, pulse mode says "recording" on stderr.
// Status 0 with a recording, 1 when none could be made.
#include "jack_recorder.h"
#include "pulse_recorder.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s audio PORT_REGEX SECONDS [THRESHOLD] [GAP_MS]\n       %s midi SECONDS\n"
                 "       %s pulse SECONDS [LATENCY_MS] [THRESHOLD] [GAP_MS]\n       %s now\n"
                 "       %s wav FILE FROM_MS TO_MS [THRESHOLD] [GAP_MS]\n",
                 self, self, self, self, self);
    return 2;
}

// Prints the time of each click in `samples`: the first
// sample above `threshold` after at least `gap` samples below it.
template <typename TimeOf> void PrintClicks(const std::vector<float>& samples, double threshold, long gap, TimeOf ms)
{
    long quiet = 0; // samples since the level was last above the threshold
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (quiet >= gap)
                std::printf("%.3f\n", ms(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
}

// onsets wav FILE FROM_MS TO_MS [THRESHOLD] [GAP_MS]
int FromFile(int argc, char** argv)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[2], SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "onsets: cannot read %s: %s\n", argv[2], sf_strerror(nullptr));
        return 1;
    }
    const double rate = info.samplerate;
    const auto frameAt = [&](const char* ms) {
        return std::clamp<sf_count_t>(static_cast<sf_count_t>(std::atof(ms) * rate / 1000.0), 0, info.frames);
    };
    const sf_count_t from = frameAt(argv[3]);
    const sf_count_t to = std::max(from, frameAt(argv[4]));
    std::vector<float> frames(static_cast<std::size_t>(to - from) * static_cast<std::size_t>(info.channels));
    sf_seek(f, from, SEEK_SET);
    const sf_count_t got = sf_readf_float(f, frames.data(), to - from);
    sf_close(f);
    std::vector<float> samples(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = frames[i * static_cast<std::size_t>(info.channels)];
    const double threshold = argc > 5 ? std::atof(argv[5]) : 0.05;
    const double gapMs = argc > 6 ? std::atof(argv[6]) : 40;
    const long gap = std::lround(gapMs * rate / 1000.0);
    PrintClicks(samples, threshold, gap,
                [&](std::size_t i) { return static_cast<double>(from + static_cast<sf_count_t>(i)) * 1000.0 / rate; });
    std::fflush(stdout);
    return 0;
}

// The stretches of time the recorder missed, in ms from t0.
void PrintMisses(const tpxtest::JackRecorder& rec, double t0)
{
    const std::size_t n = rec.PeriodFrames();
    const std::size_t cycles = rec.Cycles();
    auto ms = [&](std::size_t frame) { return (rec.UsecsOf(frame) - t0) / 1000.0; };
    for (std::size_t c = 0; c < cycles; ++c) {
        const std::size_t end = std::min(c + 2, cycles) * n - 1;
        if (c > 0 && rec.LostBefore(c) > 0)
            std::printf("miss %.3f %.3f\n", ms(c * n - 1), ms(std::min(c + 1, cycles) * n - 1));
        if (rec.Torn(c))
            std::printf("miss %.3f %.3f\n", ms(c * n), ms(end));
    }
    // The server's count tells the reader whether it kept time: an XRun of
    // its driver or of the program is no miss of the recorder's.
    if (rec.MissedCycles() > 0 || rec.ServerXRuns() > 0)
        std::fprintf(stderr,
                     "the recorder missed %zu of %zu cycles itself; the server reported %d XRuns (of any client "
                     "or its driver)\n",
                     rec.MissedCycles(), cycles, rec.ServerXRuns());
}

double MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// onsets pulse SECONDS [LATENCY_MS] [THRESHOLD] [GAP_MS]
int FromPulse(int argc, char** argv)
{
    const double seconds = std::atof(argv[2]);
    const double latencyMs = argc > 3 ? std::atof(argv[3]) : 10;
    if (!(seconds > 0) || !(latencyMs > 0))
        return Usage(argv[0]);
    tpxtest::PulseRecorder rec("tpx-onsets", seconds, latencyMs);
    if (!rec.Ok()) {
        std::fprintf(stderr, "onsets: no recording: %s\n", rec.Error().c_str());
        return 1;
    }
    rec.Start();
    // The server may take a while before the first data comes.
    for (int i = 0; i < 1000 && rec.Frames() == 0 && g_stop == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::fprintf(stderr, "recording\n");
    while (!rec.Full() && g_stop == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rec.Stop();
    if (rec.Frames() == 0) {
        std::fprintf(stderr, "onsets: nothing recorded\n");
        return 1;
    }
    const double rate = rec.Rate();
    const double threshold = argc > 4 ? std::atof(argv[4]) : 0.05;
    const double gapMs = argc > 5 ? std::atof(argv[5]) : 40;
    PrintClicks(rec.Samples(), threshold, std::lround(gapMs * rate / 1000.0),
                [&](std::size_t i) { return static_cast<double>(i) * 1000.0 / rate; });
    if (rec.LostFrames() > 0) {
        std::printf("miss %.3f %.3f\n", static_cast<double>(rec.FirstLost()) * 1000.0 / rate,
                    static_cast<double>(rec.Frames()) * 1000.0 / rate);
        std::fprintf(stderr, "the server left %zu frames of the recording empty\n", rec.LostFrames());
    }
    std::printf("# t0 %.3f\n# block %.3f\n", rec.UsecsOf(0) / 1000.0, rec.FragmentMs());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(argv[0]);
    if (std::strcmp(argv[1], "now") == 0) {
        std::printf("%.3f\n", MonotonicMs());
        return 0;
    }
    if (argc < 3)
        return Usage(argv[0]);
    {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    if (std::strcmp(argv[1], "pulse") == 0)
        return FromPulse(argc, argv);
    if (std::strcmp(argv[1], "wav") == 0)
        return argc < 5 ? Usage(argv[0]) : FromFile(argc, argv);
    const bool early = std::strcmp(argv[1], "audio-early") == 0;
    const bool audio = early || std::strcmp(argv[1], "audio") == 0;
    if (!audio && std::strcmp(argv[1], "midi") != 0)
        return Usage(argv[0]);
    if (audio && argc < 4)
        return Usage(argv[0]);
    const double seconds = std::atof(argv[audio ? 3 : 2]);
    if (!(seconds > 0))
        return Usage(argv[0]);

    using Kind = tpxtest::JackRecorder::Kind;
    tpxtest::JackRecorder rec("tpx-onsets", audio ? Kind::Audio : Kind::Midi, seconds);
    if (!rec.Ok()) {
        std::fprintf(stderr, "onsets: no JACK server\n");
        return 1;
    }
    if (audio && !early && !rec.ConnectFrom(argv[2], 5000)) {
        std::fprintf(stderr, "onsets: no output port '%s' to connect\n", argv[2]);
        return 1;
    }
    rec.Start();
    // MIDI events are printed as they come, for the caller to wait for.
    std::size_t printed = 0;
    auto printEvents = [&] {
        const std::vector<tpxtest::MidiEvent> events = rec.Events();
        for (; printed < events.size(); ++printed) {
            const tpxtest::MidiEvent& e = events[printed];
            std::printf("%.3f", (e.usecs - rec.UsecsOf(0)) / 1000.0);
            for (std::size_t i = 0; i < e.size; ++i)
                std::printf(" %02x", e.bytes[i]);
            std::printf("\n");
        }
        std::fflush(stdout);
    };
    double connectedUs = -1; // JACK time of the connection, audio-early
    while (!rec.Full() && g_stop == 0) {
        if (early && connectedUs < 0) {
            if (rec.ConnectChannelFrom(0, argv[2], 0)) // one look; 5 ms on when none
                connectedUs = static_cast<double>(jack_get_time());
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!audio && rec.Cycles() > 0)
            printEvents();
    }
    rec.Stop();
    if (rec.Cycles() == 0) {
        std::fprintf(stderr, "onsets: nothing recorded\n");
        return 1;
    }
    if (rec.EndedShort()) {
        std::fprintf(stderr,
                     "onsets: the server's period changed from %u frames and stayed so: %.3f of %.3f s recorded\n",
                     rec.PeriodFrames(), static_cast<double>(rec.Frames()) / rec.Rate(), seconds);
        return 1;
    }
    const double t0 = rec.UsecsOf(0);
    if (early && connectedUs < 0) {
        std::fprintf(stderr, "onsets: no output port '%s' came to connect\n", argv[2]);
        return 1;
    }
    if (early)
        std::printf("connected %.3f\n", (connectedUs - t0) / 1000.0);

    if (audio) {
        const double threshold = argc > 4 ? std::atof(argv[4]) : 0.05;
        const double gapMs = argc > 5 ? std::atof(argv[5]) : 40;
        const std::vector<float> samples = rec.Samples();
        const long gap = std::lround(gapMs * rec.Rate() / 1000.0);
        PrintClicks(samples, threshold, gap, [&](std::size_t i) { return (rec.UsecsOf(i) - t0) / 1000.0; });
    } else {
        printEvents();
    }
    PrintMisses(rec, t0);
    std::printf("# t0 %.3f\n# block %.3f\n", t0 / 1000.0, rec.PeriodFrames() * 1000.0 / rec.Rate());
    std::fflush(stdout);
    return 0;
}
