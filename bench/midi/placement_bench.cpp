// MIDI on JACK: how exactly a note-on lands where the service places it (its
// call's time plus one period and the sound's margin), and how evenly a beat
// of note-ons sent on a grid lands, recorded by the tests' JACK recorder.
// Run under tests/support/with-jackd.sh (or on any JACK server).
//
// Usage: midi_placement_bench [SECONDS_PER_TEMPO]   (default 20)
// Prints for 130 and 296 BPM: the deviation of each note-on from its
// call + delay (mean, sd, largest), and from the least-squares grid of the
// landed note-ons (sd, largest) with the tempo error of that grid.
#include "hub.h"
#include "jack_recorder.h"
#include "sequencer_hook.h"
#include "service.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats {
    double mean = 0, sd = 0, max = 0;
};

Stats Of(const std::vector<double>& v)
{
    Stats s;
    for (double x : v)
        s.mean += x;
    s.mean /= static_cast<double>(v.size());
    for (double x : v) {
        s.sd += (x - s.mean) * (x - s.mean);
        s.max = std::max(s.max, std::fabs(x - s.mean));
    }
    s.sd = std::sqrt(s.sd / static_cast<double>(v.size()));
    return s;
}

int Run(double bpm, double seconds)
{
    tpxtest::JackRecorder rec("Bench Synth", tpxtest::JackRecorder::Kind::Midi, seconds + 2);
    if (!rec.Ok()) {
        std::fprintf(stderr, "no JACK recorder (is a server running?)\n");
        return 1;
    }
    HMIDIOUT h = nullptr;
    if (midiOutGetNumDevs() < 1 || midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "no MIDI device on the server\n");
        return 1;
    }
    rec.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto beat = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(60.0 / bpm));
    const int beats = static_cast<int>(seconds * bpm / 60.0);
    std::vector<std::int64_t> sent;
    const auto start = Clock::now() + std::chrono::milliseconds(20);
    for (int i = 0; i < beats; ++i) {
        std::this_thread::sleep_until(start + i * beat);
        sent.push_back(NowUs());
        midiOutShortMsg(h, 0x00404B99);
        midiOutShortMsg(h, 0x00004B99);
    }
    midiOutClose(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rec.Stop();
    const std::int64_t before = NowUs();
    const double offset = static_cast<double>(jack_get_time()) - static_cast<double>(before + NowUs()) / 2;

    std::vector<double> landed;
    for (const tpxtest::MidiEvent& e : rec.Events())
        if (e.size == 3 && e.bytes[0] == 0x99 && e.bytes[2] != 0)
            landed.push_back(e.usecs);
    if (landed.size() != sent.size()) {
        std::fprintf(stderr, "%zu note-ons sent, %zu recorded\n", sent.size(), landed.size());
        return 1;
    }
    const double delayUs =
        (rec.PeriodFrames() + std::round(rec.Rate() * tpx::jack::kPlacementMarginSeconds)) * 1e6 / rec.Rate();
    std::vector<double> fromCall, fromGrid;
    for (std::size_t i = 0; i < sent.size(); ++i)
        fromCall.push_back((landed[i] - (static_cast<double>(sent[i]) + offset + delayUs)) / 1000.0);
    // The least-squares grid of the landed note-ons.
    const double n = static_cast<double>(landed.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < landed.size(); ++i) {
        const double x = static_cast<double>(i), y = landed[i] - landed[0];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double icept = (sy - slope * sx) / n;
    for (std::size_t i = 0; i < landed.size(); ++i)
        fromGrid.push_back((landed[i] - landed[0] - (icept + slope * static_cast<double>(i))) / 1000.0);
    const Stats c = Of(fromCall), g = Of(fromGrid);
    const double tempoErr = (60e6 / bpm - slope) / (60e6 / bpm) * 100.0;
    std::printf("%5.0f BPM  %4zu note-ons  call+delay: mean %+.3f ms sd %.3f ms max %.3f ms  grid: sd %.3f ms max "
                "%.3f ms tempo error %+.4f %%  (missed cycles %zu, server XRuns %d)\n",
                bpm, landed.size(), c.mean, c.sd, c.max, g.sd, g.max, tempoErr, rec.MissedCycles(), rec.ServerXRuns());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is
    int rc = 0;
    for (double bpm : {130.0, 296.0})
        rc |= Run(bpm, seconds);
    return rc;
}
