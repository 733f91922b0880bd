// The sound service on a JACK server whose period changes while it plays
// (run under with-jackd.sh): PipeWire's JACK changes its quantum whenever
// another program asks for a shorter one, and jackd on jack_set_buffer_size.
// Every sound is heard whole after each change, placed at the frame of its
// call plus the output's delay (at most a period more where the period grew
// past it), in the server's own frames; on PipeWire's JACK (with-pipewire.sh
// pw-jack), heard as the null sink plays it (its monitor port), the same
// time after its call whatever the period.
#include "jack_recorder.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSoundFrames = 882;     // 20 ms, every frame loud
constexpr std::int64_t kQuiet = 2000; // frames of silence before an onset

using Clock = std::chrono::steady_clock;

// Hears the program's first port: the frame of each onset and how many loud
// frames followed it. Frames are counted by the ear itself: jackd's frame
// counter jumps by the new period at a change (back, where it shrank).
class Ear {
public:
    Ear()
    {
        client_ = jack_client_open("tpx-period-ear", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, Process, this);
        ok_ = in_ != nullptr && jack_activate(client_) == 0;
    }
    ~Ear()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    Ear(const Ear&) = delete;
    Ear& operator=(const Ear&) = delete;

    bool Ok() const { return ok_; }
    jack_client_t* Client() const { return client_; }
    bool Connect(const char* pattern, int ms)
    {
        return tpxtest::ConnectFirstOutput(client_, pattern, JACK_DEFAULT_AUDIO_TYPE, in_, ms);
    }
    // The period of the last cycle heard.
    jack_nframes_t Period() const { return period_.load(); }
    std::size_t Onsets() const { return count_.load(); }
    std::int64_t Onset(std::size_t i) const { return onsets_[i]; }
    long Loud(std::size_t i) const { return loud_[i].load(); }
    // The ear's frame now: those heard, and the time since the last cycle.
    std::int64_t Now() const
    {
        const std::int64_t since = Clock::now().time_since_epoch().count() - wake_.load();
        return heard_.load() + since * kRate / 1'000'000'000LL;
    }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        auto* e = static_cast<Ear*>(self);
        e->period_.store(n);
        const float* in = static_cast<const float*>(jack_port_get_buffer(e->in_, n));
        const std::int64_t first = e->heard_.load();
        for (jack_nframes_t i = 0; i < n; ++i) {
            const std::int64_t f = first + i;
            if (in[i] == 0.0f)
                continue;
            std::size_t c = e->count_.load();
            if (f - e->lastLoud_ > kQuiet && c < kMax) {
                e->onsets_[c] = f;
                e->count_.store(++c);
            }
            if (c > 0)
                e->loud_[c - 1].fetch_add(1);
            e->lastLoud_ = f;
        }
        e->wake_.store(Clock::now().time_since_epoch().count());
        e->heard_.store(first + n);
        return 0;
    }

    static constexpr std::size_t kMax = 256;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    bool ok_ = false;
    std::atomic<jack_nframes_t> period_{0};
    std::array<std::int64_t, kMax> onsets_{};
    std::array<std::atomic<long>, kMax> loud_{};
    std::atomic<std::size_t> count_{0};
    std::atomic<std::int64_t> heard_{0};
    std::atomic<std::int64_t> wake_{0};
    std::int64_t lastLoud_ = -1'000'000;
};

TEST(PeriodChange, EverySoundIsPlayedWholeAtItsFrame)
{
    Ear ear;
    ASSERT_TRUE(ear.Ok()) << "harness missed: no JACK server; run under with-jackd.sh";
    const waves::Bytes sound =
        waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kSoundFrames, 8000));
    const auto play = [&] { return sndPlaySoundA(reinterpret_cast<LPCSTR>(sound.data()), SND_MEMORY | SND_ASYNC); };
    // On PipeWire's JACK the ear hears what the sink plays: a cycle's
    // buffer is played after what the sink holds, a period later.
    const char* version = jack_get_version_string();
    const bool pipewire = version != nullptr && std::strstr(version, "PipeWire") != nullptr;
    ASSERT_TRUE(play()); // opens the output
    ASSERT_TRUE(ear.Connect("^tempix:", 5000)) << "program missed: its output port did not appear";
    if (pipewire) {
        jack_port_disconnect(ear.Client(), jack_port_by_name(ear.Client(), "tpx-period-ear:in"));
        ASSERT_TRUE(ear.Connect(":monitor_FL$", 5000)) << "harness missed: no monitor port of the null sink";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The first sound may have played before the ear was connected.
    const std::size_t base = ear.Onsets();

    const jack_nframes_t start = jack_get_buffer_size(ear.Client());
    struct Asked {
        jack_nframes_t period;
        std::int64_t frame; // the server's frame at the call
        std::int64_t took;  // frames from it to the call's return, as the ear saw them
    };
    std::vector<Asked> asked;
    jack_nframes_t longest = start;
    for (jack_nframes_t period : {128u, 1024u, 512u, 2048u, 256u}) {
        ASSERT_EQ(jack_set_buffer_size(ear.Client(), period), 0) << "harness missed: the server kept its period";
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (ear.Period() != period && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ear.Period(), period) << "harness missed: the server did not change its period";
        longest = std::max(longest, period);
        for (int k = 0; k < 4; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t frame = ear.Now();
            ASSERT_TRUE(play());
            asked.push_back({period, frame, ear.Now() - frame});
        }
        // Heard before the next change: a change moves the server's
        // timeline against the clock (the driver starts its cycles anew),
        // and a sound still to come then lands by its time, not its frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    jack_set_buffer_size(ear.Client(), start);

    ASSERT_EQ(ear.Onsets() - base, asked.size()) << "program missed: not every sound was heard once";
    const std::int64_t bound = longest + 64; // the longest period, and the margin of the handoff
    // On PipeWire's JACK every sound is heard the same time after its call,
    // whatever the period (the ear's frame of the call lags by its own
    // period; the call itself comes a moment after the ear's frame was
    // read).
    std::int64_t fewest = INT64_MAX, most = INT64_MIN;
    std::size_t timed = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sound " << i << " at period " << asked[i].period);
        EXPECT_EQ(ear.Loud(base + i), kSoundFrames) << "program missed: not played whole";
        const std::int64_t lag = ear.Onset(base + i) - asked[i].frame;
        std::printf("period %4u: heard %lld frames after the call (which took %lld)\n", asked[i].period,
                    static_cast<long long>(lag), static_cast<long long>(asked[i].took));
        EXPECT_GE(lag, 0) << "program missed: heard before it was asked for";
        // The ear's frame of the call is reckoned from its last cycle.
        EXPECT_LE(lag, bound + static_cast<std::int64_t>(longest))
            << "program missed: placed later than its frame plus the output's delay";
        // A call the ear could not time to a few frames (it saw a cycle
        // pass meanwhile, or the call took long) is left out of this check.
        if (asked[i].took <= 64) {
            ++timed;
            fewest = std::min(fewest, lag + static_cast<std::int64_t>(asked[i].period));
            most = std::max(most, lag + static_cast<std::int64_t>(asked[i].period));
        }
    }
    if (pipewire) {
        std::printf("on PipeWire's JACK each sound %lld to %lld frames after its call (%zu calls timed)\n",
                    static_cast<long long>(fewest), static_cast<long long>(most), timed);
        if (timed == 0)
            GTEST_SKIP() << "harness missed: no call could be timed";
        // Well under the smallest step a growing delay would make (from the
        // server's 1024 frames to 2048), with room for the ear's own wakes,
        // which it counts its frames from (up to 100 frames late under
        // ThreadSanitizer).
        EXPECT_LE(most - fewest, 384) << "program missed: a change of the quantum moved the sounds";
    }
}

} // namespace
