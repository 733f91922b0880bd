// How long after the call a sound begins in the output, and how much that
// varies: sndPlaySoundA and Beep, 200 calls each at random moments, recorded
// from the program's output ports by a JACK client of our own.
//
// Run it on a JACK server, e.g.:
//   tests/support/with-jackd.sh build/bench/audio/audio_latency_bench
// The delay runs from the JACK clock just before the call to the JACK time
// of the sound's first sample (from the server's cycle times).
#include "clickwav.h"
#include "win32.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

namespace {

struct Cycle {
    jack_nframes_t frames;
    jack_time_t usecs;
    jack_time_t next;
};

class Recorder {
public:
    bool Open()
    {
        client_ = jack_client_open("tpx-bench", JackNoStartServer, nullptr);
        if (!client_)
            return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        n_ = jack_get_buffer_size(client_);
        rate_ = jack_get_sample_rate(client_);
        samples_.assign(static_cast<std::size_t>(rate_) * 120, 0.0f);
        cycles_.assign(samples_.size() / n_ + 1, Cycle{});
        jack_set_process_callback(client_, Process, this);
        return jack_activate(client_) == 0;
    }
    void Close() { jack_client_close(client_); }
    bool Connect()
    {
        const char** ports = jack_get_ports(client_, "^tempix", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        const bool ok = ports && ports[0] && jack_connect(client_, ports[0], jack_port_name(port_)) == 0;
        jack_free(ports);
        return ok;
    }
    unsigned Rate() const { return rate_; }
    unsigned BufferFrames() const { return n_; }
    std::int64_t Written() const { return written_.load(); }
    // Recording index of the frame that plays at JACK time `usecs`.
    double IndexAt(jack_time_t usecs) const
    {
        for (std::size_t c = 0; c + 1 < static_cast<std::size_t>(Written() / n_); ++c)
            if (cycles_[c + 1].usecs > usecs)
                return c * static_cast<double>(n_) +
                       static_cast<double>(static_cast<std::int64_t>(usecs - cycles_[c].usecs)) * n_ /
                           static_cast<double>(cycles_[c].next - cycles_[c].usecs);
        return -1;
    }
    // JACK time of recording index `i`.
    double TimeOf(std::int64_t i) const
    {
        const Cycle& c = cycles_[static_cast<std::size_t>(i / n_)];
        return static_cast<double>(c.usecs) + static_cast<double>(i % n_) * static_cast<double>(c.next - c.usecs) / n_;
    }
    // First index from `from` whose magnitude exceeds `level`, -1 if none.
    std::int64_t First(std::int64_t from, float level) const
    {
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < Written(); ++i)
            if (std::fabs(samples_[static_cast<std::size_t>(i)]) > level)
                return i;
        return -1;
    }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        Recorder* r = static_cast<Recorder*>(self);
        const std::int64_t at = r->Written();
        if (n != r->n_ || static_cast<std::size_t>(at + n) > r->samples_.size())
            return 0;
        Cycle c{};
        float period = 0;
        jack_get_cycle_times(r->client_, &c.frames, &c.usecs, &c.next, &period);
        r->cycles_[static_cast<std::size_t>(at / n)] = c;
        const float* in = static_cast<const float*>(jack_port_get_buffer(r->port_, n));
        std::copy(in, in + n, r->samples_.begin() + at);
        r->written_.store(at + n);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    unsigned n_ = 0, rate_ = 0;
    std::vector<float> samples_;
    std::vector<Cycle> cycles_;
    std::atomic<std::int64_t> written_{0};
};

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
Delays Measure(Recorder& rec, Call call, int calls, long gapMinUs, long gapMaxUs, int onsetOffset, float level)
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
    Delays d;
    for (jack_time_t t : times) {
        const double at = rec.IndexAt(t);
        const std::int64_t i = at < 0 ? -1 : rec.First(static_cast<std::int64_t>(at), level);
        if (i < 0) {
            ++d.missed;
            continue;
        }
        d.ms.push_back((rec.TimeOf(i - onsetOffset) - static_cast<double>(t)) / 1000.0);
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
    Recorder rec;
    if (!rec.Open()) {
        std::fprintf(stderr, "no JACK server (run under tests/support/with-jackd.sh)\n");
        return 1;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double monoUs = ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
    const double clockDiff = static_cast<double>(jack_get_time()) - monoUs;

    Beep(2160, 1); // opens the output
    if (!rec.Connect()) {
        std::fprintf(stderr, "the program's output port did not appear\n");
        return 1;
    }
    SleepUs(200000);
    const double periodMs = 1000.0 * rec.BufferFrames() / rec.Rate();
    std::printf("JACK %u Hz, %u frames per period (%.3f ms); JACK clock - monotonic clock = %.1f us\n", rec.Rate(),
                rec.BufferFrames(), periodMs, clockDiff);

    // The click's first sample above 0.5 is its peak, frame 79.
    const Delays click = Measure(
        rec, [] { sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC); }, 200, 100000, 150000, 79,
        0.5f);
    // The tone's first sample is not silent.
    const Delays beep = Measure(
        rec, [] { Beep(2160, 4); }, 200, 15000, 40000, 0, 0.0f);
    Report("sndPlaySoundA(clickwav)", click.ms, click.missed, periodMs);
    Report("Beep(2160, 4)", beep.ms, beep.missed, periodMs);
    rec.Close();
    return 0;
}
