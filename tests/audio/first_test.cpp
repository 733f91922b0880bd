// The first sound of a process, asked for while the output is still being
// opened on a JACK server (run under with-jackd.sh, one test per process: the
// output opens only once), and the first sound after the output was closed
// for silence. The sounds are a second long, so that a client of our own can
// connect to the program's port once it appears and still hear most of what
// is played.
#include "jack_recorder.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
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

// What the recorder heard from recorded cycle `from` on, in order. Where it
// missed cycles itself (an XRun of its own) the take has a break: the frames
// before it and those after are not known to be adjacent in the program's
// output (the server may have skipped the program's cycle too, or not), and
// the frames of a cycle read while the next began are left out.
struct Take {
    std::vector<float> v;
    // At sample index `first`, up to `second` frames may be missing before it.
    std::vector<std::pair<std::size_t, std::size_t>> breaks;
};

Take TakeFrom(const tpxtest::JackRecorder& rec, std::size_t from)
{
    Take t;
    const std::vector<float> s = rec.Samples();
    const std::size_t n = rec.PeriodFrames();
    const std::size_t cycles = std::min(rec.Cycles(), s.size() / n);
    std::size_t missed = 0, pending = 0;
    for (std::size_t c = from; c < cycles; ++c) {
        if (c > from && rec.LostBefore(c) > 0) {
            pending += rec.LostBefore(c);
            missed += rec.LostBefore(c) / n;
        }
        if (rec.Torn(c)) {
            pending += n;
            ++missed;
            continue;
        }
        if (pending > 0)
            t.breaks.emplace_back(t.v.size(), pending);
        pending = 0;
        t.v.insert(t.v.end(), s.begin() + static_cast<std::ptrdiff_t>(c * n),
                   s.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
    }
    if (missed > 0)
        std::printf("note: the recorder missed %zu cycles itself (XRuns of its own); the sound is not judged "
                    "across them\n",
                    missed);
    return t;
}

struct Played {
    int from = -1;          // where in the ramp the take's sound begins, -1 if nothing sounded
    bool startSeen = false; // the frame before it was heard, silent
};

// Where in the ramp of `sign` the take's sound begins, after checking that
// it is that ramp sample for sample to its end, and silence after. Across a
// break of the take the ramp may go on up to as many frames further as the
// recorder missed.
Played PlayedFrom(const Take& t, int sign)
{
    Played p;
    auto expect = [sign](long k) { return k < kFrames ? RampValue(sign, static_cast<int>(k)) : 0.0f; };
    std::size_t b = 0;     // the next break
    long pos = -1;         // the ramp frame expected next; -1 before the sound
    std::size_t slack = 0; // how many frames further it may be
    bool heard = false;    // the frame before was heard
    for (std::size_t i = 0; i < t.v.size(); ++i) {
        if (b < t.breaks.size() && t.breaks[b].first == i) {
            slack += t.breaks[b++].second;
            heard = false;
        }
        const float x = t.v[i];
        if (pos < 0) {
            if (x != 0.0f) {
                // Each value stands for a pair of frames: which of the two
                // this is, the next frame tells, if it follows without a
                // break.
                int n = static_cast<int>(sign * x * 32768.0f + 0.5f - 1) * 2;
                const bool adjacent = i + 1 < t.v.size() && !(b < t.breaks.size() && t.breaks[b].first == i + 1);
                if (adjacent && n + 1 < kFrames && t.v[i + 1] != RampValue(sign, n + 1))
                    ++n;
                if (n < 0 || n >= kFrames || x != RampValue(sign, n)) {
                    ADD_FAILURE() << "program missed: a sound that is not the ramp played (" << x << ")";
                    p.from = n;
                    return p;
                }
                p.from = n;
                p.startSeen = heard;
                pos = n + 1;
                slack = adjacent ? 0 : 1;
            }
            heard = true;
            continue;
        }
        std::size_t d = 0;
        while (d <= slack && expect(pos + static_cast<long>(d)) != x)
            ++d;
        if (d > slack) {
            if (pos < kFrames)
                ADD_FAILURE() << "program missed: frame " << pos << " of the sound differs";
            else
                ADD_FAILURE() << "program missed: sound after the end";
            return p;
        }
        // The first of a pair found after a break may be the second.
        const bool pair = d < slack && expect(pos + static_cast<long>(d) + 1) == x;
        pos += static_cast<long>(d) + 1;
        slack = pair ? 1 : 0;
        heard = true;
    }
    if (pos >= 0 && pos < kFrames)
        ADD_FAILURE() << "program missed: the sound went on past the recording, at frame " << pos;
    return p;
}

// The checks of a take against the ramp, on takes made up: the program is
// judged across the recorder's own breaks only as far as they allow.
Take Made(int from, int frames, const std::vector<std::pair<int, int>>& cuts = {}, int silence = 0)
{
    // `silence` frames, then the ramp from `from` on, then silence to
    // `frames`; each cut (at ramp frame, frames left out) drops ramp frames
    // and marks a break of up to that many, as the recorder would.
    Take t;
    t.v.assign(static_cast<std::size_t>(silence), 0.0f);
    std::size_t c = 0;
    for (int k = from; static_cast<int>(t.v.size()) < frames; ++k) {
        if (c < cuts.size() && k == cuts[c].first) {
            k += cuts[c].second;
            t.breaks.emplace_back(t.v.size(), cuts[c].second);
            ++c;
        }
        t.v.push_back(k < kFrames ? RampValue(1, k) : 0.0f);
    }
    return t;
}

TEST(Take, MatchesTheRamp)
{
    struct Case {
        const char* what;
        Take take;
        int from;
        bool startSeen;
    };
    // A break with nothing missing stands for a server cycle that neither
    // the program nor the recorder was called for.
    const Case cases[] = {
        {"whole, from its start", Made(0, 50000, {}, 300), 0, true},
        {"whole, from the middle", Made(20001, 30000), 20001, false},
        {"the recorder missed 256 frames", Made(0, 50000, {{1000, 256}}, 300), 0, true},
        {"the recorder missed an odd number", Made(0, 50000, {{1001, 255}}, 300), 0, true},
        {"a break with nothing lost", Made(0, 50000, {{1000, 0}}, 300), 0, true},
        {"a break at the start", Made(0, 50000, {{0, 256}}, 300), 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p = PlayedFrom(c.take, 1);
        EXPECT_EQ(p.from, c.from);
        EXPECT_EQ(p.startSeen, c.startSeen);
    }
    // A break of up to 256 frames where the program went on without a gap.
    Take t = Made(0, 50000, {}, 300);
    t.breaks.emplace_back(2000, 256);
    EXPECT_EQ(PlayedFrom(t, 1).from, 0);
}

TEST(Take, FaultsOfTheProgram)
{
    struct Case {
        const char* what;
        Take take;
        const char* message;
    };
    Take jump = Made(0, 50000, {}, 300);
    jump.v.erase(jump.v.begin() + 5000, jump.v.begin() + 5100); // frames lost, no break
    Take further = Made(0, 50000, {{1000, 256}}, 300);
    further.breaks[0].second = 100; // more frames gone than the recorder missed
    Take after = Made(0, 50000, {}, 300);
    after.v[48000] = 0.5f;
    Take late = Made(0, 40000, {}, 300);
    Take wrong = Made(0, 50000, {}, 300);
    for (float& x : wrong.v)
        x = -x;
    const Case cases[] = {
        {"frames left out without a break", jump, "frame 4700 of the sound differs"},
        {"more left out than the recorder missed", further, "frame 1000 of the sound differs"},
        {"sound after the end", after, "sound after the end"},
        {"the sound goes on past the recording", late, "past the recording"},
        {"the other sound", wrong, "not the ramp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NONFATAL_FAILURE(PlayedFrom(c.take, 1), c.message);
    }
}

class FirstSound : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rec.Ok()) << "harness missed: no JACK server; run under with-jackd.sh";
        rec.Start();
    }
    // Waits until the recorder has heard `ms` of the server's frames from
    // recorded cycle `from` on: on a busy machine the dummy driver's frames
    // fall behind the clock.
    void Hear(std::size_t from, int ms)
    {
        const std::size_t want =
            from + static_cast<std::size_t>(std::ceil(ms / 1000.0 * rec.Rate() / rec.PeriodFrames()));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 10000);
        while (rec.Cycles() < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(rec.Cycles(), want) << "harness missed: the JACK server ran " << rec.Cycles() - from << " cycles in "
                                      << ms + 10000 << " ms";
    }
    // Records from the program's port on until `ms` after it appeared.
    Take Record(int ms)
    {
        EXPECT_TRUE(rec.ConnectFrom("^tempix:", 5000)) << "program missed: the output port did not appear";
        const std::size_t from = rec.Cycles();
        Hear(from, ms);
        return TakeFrom(rec, from);
    }

    // Plays `sound` on an output that is open, and checks that it starts at
    // its first frame and sounds once, to its end.
    void PlayedWhole(const waves::Bytes& sound, int sign)
    {
        constexpr int kTries = 3;
        for (int i = 1;; ++i) {
            const std::size_t from = rec.Cycles();
            ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(sound.data()), kAsync));
            Hear(from, 1200);
            const Played p = PlayedFrom(TakeFrom(rec, from), sign);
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
    PlayedWhole(down, -1);
}

// A JACK client of the test's own that watches the program's output ports
// come and go ("tempix:..."), as the server announces them.
class PortWatch {
public:
    PortWatch()
    {
        client_ = jack_client_open("tpx-watch", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        jack_set_port_registration_callback(client_, Registered, this);
        active_ = jack_activate(client_) == 0;
    }
    ~PortWatch()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    bool Ok() const { return active_; }
    // How many of the program's ports have gone so far (each close takes
    // all of them).
    int Gone() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return gone_;
    }
    // Whether the program has an output port now.
    bool Present() const { return tpxtest::OutputThere(client_, "^tempix:"); }
    // Waits until a port of the program has gone since `seen` were gone;
    // false if none went within `ms`.
    bool WaitGone(int seen, int ms)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return gone_ > seen; });
    }
    // Called on the watcher's thread of the server's notifications when a
    // port of the program goes, while the program is still closing.
    void OnGone(std::function<void()> f)
    {
        std::lock_guard<std::mutex> hold(lock_);
        onGone_ = std::move(f);
    }

private:
    static void Registered(jack_port_id_t id, int registered, void* self)
    {
        auto* w = static_cast<PortWatch*>(self);
        jack_port_t* port = jack_port_by_id(w->client_, id);
        const char* name = port != nullptr ? jack_port_name(port) : nullptr;
        if (registered || name == nullptr || std::strncmp(name, "tempix:", 7) != 0)
            return;
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> hold(w->lock_);
            f = std::move(w->onGone_);
            w->onGone_ = nullptr;
        }
        if (f)
            f();
        std::lock_guard<std::mutex> hold(w->lock_);
        ++w->gone_;
        w->changed_.notify_all();
    }

    jack_client_t* client_ = nullptr;
    bool active_ = false;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int gone_ = 0;
    std::function<void()> onGone_;
};

// The output closes after some seconds of silence, and opens again for the
// next sound: one case per process.
class AfterSilence : public FirstSound {
protected:
    void SetUp() override
    {
        FirstSound::SetUp();
        ASSERT_TRUE(watch.Ok()) << "harness missed: the port watcher did not start";
    }
    // Opens the output with a short sound and waits for its port.
    void Open()
    {
        ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(shortSound.data()), kAsync));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!watch.Present() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(watch.Present()) << "program missed: the output port did not appear";
    }
    // Waits for the output to close after the silence; how long it took is
    // printed.
    void WaitClosed()
    {
        const int gone = watch.Gone();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(watch.WaitGone(gone, 20000)) << "program missed: the output stayed open through 20 s of silence";
        std::printf("the output closed %.2f s after the last sound was asked for\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (watch.Present() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(watch.Present()) << "program missed: a port of the closed output is still there";
    }

    PortWatch watch;
    const waves::Bytes shortSound = waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(3753, 1000));
};

// Clicks at the slowest tempo, 12 BPM, are 5 s apart; in Beep mode each
// sounds for 4 ms. The output stays open from one to the next.
TEST_F(AfterSilence, ClicksAtTheSlowestTempoKeepItOpen)
{
    Open();
    if (HasFatalFailure())
        return;
    const auto start = std::chrono::steady_clock::now();
    for (int beat = 1; beat <= 2; ++beat) {
        std::this_thread::sleep_until(start + beat * std::chrono::milliseconds(5010));
        EXPECT_TRUE(Beep(2160, 4));
    }
    EXPECT_EQ(watch.Gone(), 0) << "program missed: the output closed between two clicks at 12 BPM";
}

TEST_F(AfterSilence, ItClosesAndTheNextSoundIsPlayed)
{
    Open();
    if (HasFatalFailure())
        return;
    WaitClosed();
    if (HasFatalFailure())
        return;
    // The first sound after the close opens the output again and is played
    // once it is there, as the first sound of all is.
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    const int from = PlayedFrom(Record(1500), 1).from;
    EXPECT_GE(from, 0) << "program missed: nothing played after the output was opened again";
    EXPECT_LT(from, kFrames / 2) << "harness missed: connected late; most of the sound was missed";
    // The sounds after it are placed as ever.
    PlayedWhole(down, -1);
    PlayedWhole(up, 1);
    // And the output closes again.
    WaitClosed();
}

// A sound asked for while the output is being closed is neither lost nor
// played twice: the close ends, and the sound opens the output again.
TEST_F(AfterSilence, ASoundAskedForWhileItClosesIsPlayedOnce)
{
    Open();
    if (HasFatalFailure())
        return;
    std::atomic<bool> asked{false}, played{false};
    watch.OnGone([&] {
        asked = true;
        played = sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync) != FALSE;
    });
    ASSERT_TRUE(watch.WaitGone(0, 20000)) << "program missed: the output stayed open through 20 s of silence";
    ASSERT_TRUE(asked.load());
    EXPECT_TRUE(played.load()) << "program missed: the sound asked for during the close was refused";
    const int from = PlayedFrom(Record(1500), 1).from;
    EXPECT_GE(from, 0) << "program missed: the sound asked for during the close was lost";
    EXPECT_LT(from, kFrames / 2) << "harness missed: connected late; most of the sound was missed";
}

} // namespace
