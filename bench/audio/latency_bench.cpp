// How long after the call a sound begins in the output, and how much that
// varies: sndPlaySoundA and Beep, 200 calls each at random moments, recorded
// from the program's output ports by the tests' JACK recorder.
//
// Run it on a JACK server, e.g.:
//   tests/support/with-jackd.sh build/bench/audio/audio_latency_bench
// The delay runs from the JACK clock just before the call to the JACK time
// of the sound's first sample (from the server's cycle times).
#include "clickwav.h"
#include "jack_recorder.h"
#include "win32.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using tpxtest::JackRecorder;

constexpr double kSeconds = 120; // room for both runs

// First frame from `from` whose magnitude exceeds `level`, -1 if none.
std::int64_t First(const std::vector<float>& samples, std::int64_t from, float level)
{
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < static_cast<std::int64_t>(samples.size()); ++i)
        if (std::fabs(samples[static_cast<std::size_t>(i)]) > level)
            return i;
    return -1;
}

struct Stats {
    double mean, sd, min, max;
};

Stats Summarise(const std::vector<double>& v)
{
    double sum = 0, sq = 0;
    for (double x : v)
        sum += x;
    const double mean = sum / v.size();
    for (double x : v)
        sq += (x - mean) * (x - mean);
    return {mean, std::sqrt(sq / v.size()), *std::min_element(v.begin(), v.end()),
            *std::max_element(v.begin(), v.end())};
}

void SleepUs(long us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Delays in ms of `calls` sounds; `onsetOffset` is where in the sound the
// detected sample lies, `level` what counts as the sound.
struct Delays {
    std::vector<double> ms;
    int missed = 0;
};

template <class Call>
Delays Measure(JackRecorder& rec, Call call, int calls, long gapMinUs, long gapMaxUs, int onsetOffset, float level)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<long> gap(gapMinUs, gapMaxUs);
    std::vector<jack_time_t> times;
    for (int i = 0; i < calls; ++i) {
        SleepUs(gap(rng));
        times.push_back(jack_get_time());
        call();
    }
    SleepUs(300000);
    const std::vector<float> samples = rec.Samples();
    Delays d;
    for (jack_time_t t : times) {
        const double at = rec.FrameAt(static_cast<double>(t));
        const std::int64_t i = at < 0 ? -1 : First(samples, static_cast<std::int64_t>(at), level);
        if (i < onsetOffset) {
            ++d.missed;
            continue;
        }
        d.ms.push_back((rec.UsecsOf(static_cast<std::size_t>(i - onsetOffset)) - static_cast<double>(t)) / 1000.0);
    }
    return d;
}

void Report(const char* what, const std::vector<double>& d, int missed, double periodMs)
{
    if (missed)
        std::printf("%-28s %d calls not found in the recording\n", what, missed);
    if (d.empty()) {
        std::printf("%-28s no sound recorded\n", what);
        return;
    }
    const Stats s = Summarise(d);
    std::printf("%-28s n=%zu  delay mean %.3f ms  sd %.4f ms  min %.3f  max %.3f  spread (max-min) %.4f ms"
                "  = %.2f periods\n",
                what, d.size(), s.mean, s.sd, s.min, s.max, s.max - s.min, s.mean / periodMs);
}

} // namespace

int main()
{
    JackRecorder rec("tpx-bench", JackRecorder::Kind::Audio, kSeconds);
    if (!rec.Ok()) {
        std::fprintf(stderr, "no JACK server (run under tests/support/with-jackd.sh)\n");
        return 1;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double monoUs = ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
    const double clockDiff = static_cast<double>(jack_get_time()) - monoUs;

    rec.Start();
    Beep(2160, 1); // opens the output
    if (!rec.ConnectFrom("^tempix", 2000)) {
        std::fprintf(stderr, "the program's output port did not appear\n");
        return 1;
    }
    SleepUs(200000);
    const double periodMs = 1000.0 * rec.PeriodFrames() / rec.Rate();
    std::printf("JACK %u Hz, %u frames per period (%.3f ms); JACK clock - monotonic clock = %.1f us\n", rec.Rate(),
                rec.PeriodFrames(), periodMs, clockDiff);

    // The click's first sample above 0.5 is its peak, frame 79.
    const Delays click = Measure(
        rec, [] { sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC); }, 200, 100000, 150000, 79,
        0.5f);
    // The tone's first sample is not silent.
    const Delays beep = Measure(
        rec, [] { Beep(2160, 4); }, 200, 15000, 40000, 0, 0.0f);
    Report("sndPlaySoundA(clickwav)", click.ms, click.missed, periodMs);
    Report("Beep(2160, 4)", beep.ms, beep.missed, periodMs);
    if (rec.MissedCycles() > 0)
        std::printf("the recorder missed %zu cycles itself (the harness's, not the program's)\n", rec.MissedCycles());
    return 0;
}
