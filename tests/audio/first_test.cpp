// The first sound of a process, asked for while the output is still being
// opened on a JACK server (run under with-jackd.sh, one test per process: the
// output opens only once). The sounds are a second long, so that a client of
// our own can connect to the program's port once it appears and still hear
// most of what is played.
#include "jack_recorder.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = kRate; // one second
constexpr UINT kAsync = SND_MEMORY | SND_ASYNC;

// A mono second whose every pair of frames has a value of its own: rising
// (positive) or falling (negative).
waves::Bytes Ramp(int sign)
{
    std::vector<std::int32_t> v;
    for (int n = 0; n < kFrames; ++n)
        v.push_back(sign * (n / 2 + 1));
    return waves::Wave(waves::Format{1, 1, kRate, 16}, v);
}

float RampValue(int sign, int n)
{
    return static_cast<float>(sign * (n / 2 + 1)) / 32768.0f;
}

// What the recorder heard from recorded cycle `from` on, each cycle at its
// place by the server's frame times. Frames of cycles the recorder missed
// itself (an XRun of its own) are not known: the program is not judged by
// them.
struct Take {
    std::vector<float> v;
    std::vector<bool> known;
    std::size_t missed = 0; // the recorder's own missed cycles
};

Take TakeFrom(const tpxtest::JackRecorder& rec, std::size_t from)
{
    Take t;
    const std::vector<float> s = rec.Samples();
    const std::size_t n = rec.PeriodFrames();
    const std::size_t cycles = std::min(rec.Cycles(), s.size() / n);
    if (from >= cycles)
        return t;
    const jack_nframes_t first = rec.FrameTime(from);
    for (std::size_t c = from; c < cycles; ++c) {
        const std::size_t at = static_cast<jack_nframes_t>(rec.FrameTime(c) - first);
        if (at + n > t.v.size()) {
            t.v.resize(at + n, 0.0f);
            t.known.resize(at + n, false);
        }
        if (c > from && rec.LostBefore(c) > 0)
            t.missed += rec.LostBefore(c) / n;
        if (rec.Torn(c)) {
            ++t.missed;
            continue;
        }
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(c * n), s.begin() + static_cast<std::ptrdiff_t>((c + 1) * n),
                  t.v.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill(t.known.begin() + static_cast<std::ptrdiff_t>(at),
                  t.known.begin() + static_cast<std::ptrdiff_t>(at + n), true);
    }
    if (t.missed > 0)
        std::printf("note: the recorder missed %zu cycles itself (XRuns of its own); their frames are not judged\n",
                    t.missed);
    return t;
}

struct Played {
    int from = -1;          // where in the ramp the recording's sound begins, -1 if nothing sounded
    bool startSeen = false; // the frame before it was heard, silent
};

// Where in the ramp of `sign` the take's sound begins, after checking that
// all of it that was heard, to the ramp's end, is that ramp sample for
// sample.
Played PlayedFrom(const Take& t, int sign)
{
    Played p;
    const std::size_t size = t.v.size();
    std::size_t on = 0;
    while (on < size && (!t.known[on] || t.v[on] == 0.0f))
        ++on;
    if (on == size)
        return p;
    p.startSeen = on > 0 && t.known[on - 1];
    // Each value stands for a pair of frames: which of the two it is, the
    // next frame heard tells.
    int n = static_cast<int>(sign * t.v[on] * 32768.0f + 0.5f - 1) * 2;
    std::size_t next = on + 1;
    while (next < size && !t.known[next])
        ++next;
    const int ahead = static_cast<int>(next - on);
    if (next < size && n + ahead < kFrames && t.v[next] != RampValue(sign, n + ahead))
        ++n;
    p.from = n;
    for (int k = n; k < kFrames; ++k) {
        const std::size_t f = on + static_cast<std::size_t>(k - n);
        if (f >= size) {
            ADD_FAILURE() << "program missed: the sound ended at frame " << k;
            break;
        }
        if (t.known[f] && t.v[f] != RampValue(sign, k)) {
            ADD_FAILURE() << "program missed: frame " << k << " of the sound differs";
            break;
        }
    }
    for (std::size_t f = on + static_cast<std::size_t>(kFrames - n); f < size; ++f)
        if (t.known[f] && t.v[f] != 0.0f) {
            ADD_FAILURE() << "program missed: sound after the end";
            break;
        }
    return p;
}

class FirstSound : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rec.Ok()) << "harness missed: no JACK server; run under with-jackd.sh";
        rec.Start();
    }
    // Records from the program's port on until `ms` after it appeared.
    Take Record(int ms)
    {
        EXPECT_TRUE(rec.ConnectFrom("^tempix:", 5000)) << "program missed: the output port did not appear";
        const std::size_t from = rec.Cycles();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return TakeFrom(rec, from);
    }

    tpxtest::JackRecorder rec{"tpx-first", tpxtest::JackRecorder::Kind::Audio, 20};
    const waves::Bytes up = Ramp(1), down = Ramp(-1);
};

TEST_F(FirstSound, IsPlayedOnceTheOutputIsOpen)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    const int from = PlayedFrom(Record(1500), 1).from;
    EXPECT_GE(from, 0) << "program missed: nothing played";
    EXPECT_LT(from, kFrames / 2) << "harness missed: connected late; most of the sound was missed";
}

TEST_F(FirstSound, ALaterRequestReplacesIt)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(down.data()), kAsync));
    const int from = PlayedFrom(Record(1500), -1).from;
    EXPECT_GE(from, 0) << "program missed: nothing played";
    EXPECT_LT(from, kFrames / 2) << "harness missed: connected late; most of the sound was missed";
}

TEST_F(FirstSound, AStopReplacesIt)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    ASSERT_TRUE(sndPlaySoundA(nullptr, kAsync));
    // The stop opens nothing: the open under way goes on, and plays nothing.
    EXPECT_EQ(PlayedFrom(Record(1500), 1).from, -1) << "program missed: the stopped sound was played";
    // The output is open now: sounds play at once, from their first frame.
    // Whether the first frame came first only shows if the recorder heard
    // the frame before it: if that fell in a cycle it missed itself, the
    // sound is played and recorded again.
    constexpr int kTries = 3;
    for (int i = 1;; ++i) {
        const std::size_t from = rec.Cycles();
        ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(down.data()), kAsync));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const Played p = PlayedFrom(TakeFrom(rec, from), -1);
        if (p.from < 0 || p.startSeen) {
            EXPECT_EQ(p.from, 0) << "program missed: the sound did not start at its first frame";
            break;
        }
        ASSERT_LT(i, kTries) << "harness missed (recorder XRun): the start of the sound fell in cycles the "
                                "recorder missed itself, in "
                             << kTries << " recordings";
        std::printf("the start fell in cycles the recorder missed; playing it again\n");
    }
}

} // namespace
