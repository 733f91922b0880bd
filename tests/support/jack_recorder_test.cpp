// The recorder with several input ports at once, on a private JACK server:
// each channel records the source connected to it, and all channels the
// same cycles. Each source writes, for every frame, the server's frame time
// of that frame (modulo 4096, negated for the second source), so a sample
// shows both whose it is and in which cycle it was written.
#include "jack_recorder.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr jack_nframes_t kWrap = 4096;

float Expected(jack_nframes_t frame, float sign)
{
    return sign * static_cast<float>(frame % kWrap);
}

// A client with one audio output that writes its frame times.
class Source {
public:
    Source(const char* name, float sign) : sign_(sign)
    {
        client_ = jack_client_open(name, JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, Process, this);
        active_ = port_ != nullptr && jack_activate(client_) == 0;
    }
    ~Source()
    {
        if (client_ != nullptr) {
            if (active_)
                jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    bool Ok() const { return active_; }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        Source* s = static_cast<Source*>(self);
        float* out = static_cast<float*>(jack_port_get_buffer(s->port_, n));
        const jack_nframes_t first = jack_last_frame_time(s->client_);
        for (jack_nframes_t i = 0; i < n; ++i)
            out[i] = Expected(first + i, s->sign_);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    float sign_;
};

TEST(JackRecorder, RecordsEachNamedPortFromItsOwnSourceInTheSameCycles)
{
    Source plus("tpx-src-plus", 1.0f), minus("tpx-src-minus", -1.0f);
    ASSERT_TRUE(plus.Ok() && minus.Ok()) << "harness: no JACK server for the sources";
    // The ports in another order than the sources were made, and one left
    // unconnected.
    const std::vector<std::string> names{"minus", "plus", "idle"};
    tpxtest::JackRecorder rec("tpx-multi-rec", 0.5, names);
    ASSERT_TRUE(rec.Ok()) << "harness: the recorder did not open";
    EXPECT_STREQ(rec.PortName(0), "tpx-multi-rec:minus");
    EXPECT_STREQ(rec.PortName(2), "tpx-multi-rec:idle");
    ASSERT_TRUE(rec.ConnectChannelFrom(0, "^tpx-src-minus:", 5000));
    ASSERT_TRUE(rec.ConnectChannelFrom(1, "^tpx-src-plus:", 5000));
    EXPECT_FALSE(rec.ConnectChannelFrom(3, "^tpx-src-plus:", 100)) << "there is no channel 3";
    EXPECT_FALSE(rec.ConnectChannelFrom(2, "^tpx-no-such-client:", 100));

    rec.Start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!rec.Full() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rec.Stop();
    ASSERT_TRUE(rec.Full()) << "harness: the server ran no cycles for 20 s";

    const jack_nframes_t n = rec.PeriodFrames();
    const std::vector<std::vector<float>> got{rec.Samples(0), rec.Samples(1), rec.Samples(2)};
    const float signs[] = {-1.0f, 1.0f, 0.0f};
    std::size_t checked = 0, wrong = 0;
    std::string first;
    for (std::size_t c = 0; c < rec.Cycles(); ++c) {
        // A cycle the recorder read while the next one began may hold the
        // next one's data: the harness's miss.
        if (rec.Torn(c))
            continue;
        ++checked;
        bool right = true;
        for (std::size_t ch = 0; ch < got.size() && right; ++ch) {
            ASSERT_EQ(got[ch].size(), rec.Frames());
            for (jack_nframes_t i = 0; i < n && right; ++i) {
                const float want = Expected(rec.FrameTime(c) + i, signs[ch]);
                right = got[ch][c * n + i] == want;
                if (!right && first.empty())
                    first = "channel " + std::to_string(ch) + " (" + names[ch] + "), cycle " + std::to_string(c) +
                            ", frame " + std::to_string(i) + " of it: " + std::to_string(got[ch][c * n + i]) +
                            ", expected " + std::to_string(want);
            }
        }
        wrong += !right;
    }
    ASSERT_GT(checked, rec.Cycles() / 2) << "harness: the recorder read " << rec.Cycles() - checked << " of "
                                         << rec.Cycles() << " cycles torn";
    // A source that the server ran late in a cycle (an XRun) leaves last
    // cycle's data in its port: a few such cycles are the harness's, wrong
    // cycles without any XRun, or most of them, the recorder's.
    if (rec.ServerXRuns() == 0)
        EXPECT_EQ(wrong, 0u) << wrong << " of " << checked << " cycles wrong; the first: " << first;
    else
        EXPECT_LT(wrong, checked / 2) << wrong << " of " << checked << " cycles wrong (" << rec.ServerXRuns()
                                      << " XRuns of the server, the harness's); the first: " << first;
}

// How a cycle follows the one before: 1024 frames at 48 kHz, 21333 us.
// A period that changes and stays so (a quantum forced on PipeWire,
// jack_set_buffer_size on jackd): the cycles of the new size are not
// recorded, and the recording ends by the server's time, said short.
TEST(JackRecorder, EndsByTheServersTimeWhenThePeriodChangesAndStays)
{
    tpxtest::JackRecorder rec("tpx-rec-period", tpxtest::JackRecorder::Kind::Audio, 0.5);
    ASSERT_TRUE(rec.Ok()) << "harness missed: no JACK server; run under with-jackd.sh";
    jack_client_t* c = jack_client_open("tpx-rec-period-set", JackNoStartServer, nullptr);
    ASSERT_NE(c, nullptr) << "harness missed: no second client";
    const jack_nframes_t start = jack_get_buffer_size(c);
    rec.Start();
    const auto wait = [&](auto done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(wait([&] { return rec.Cycles() > 2; }, 2000)) << "harness missed: nothing recorded";
    ASSERT_EQ(jack_set_buffer_size(c, start == 512 ? 1024 : 512), 0) << "harness missed: the server kept its period";
    const bool full = wait([&] { return rec.Full(); }, 3000);
    jack_set_buffer_size(c, start);
    jack_client_close(c);
    EXPECT_TRUE(full) << "the recording did not end";
    EXPECT_TRUE(rec.EndedShort());
}

TEST(JackRecorder, CountsTheCyclesItMissedWhateverTheServersFrameCount)
{
    struct Case {
        const char* what;
        jack_nframes_t prevFrames, prevN;
        jack_time_t prevUsecs, prevNext;
        jack_nframes_t frames;
        jack_time_t usecs;
        jack_nframes_t lost;
        bool again;
    } const cases[] = {
        {"the next cycle", 4096, 1024, 1'000'000, 1'021'333, 5120, 1'021'340, 0, false},
        {"the next cycle, the count wrapping", 0xfffffc00u, 1024, 1'000'000, 1'021'333, 0, 1'021'340, 0, false},
        {"the next cycle after one of 256 frames", 4096, 256, 1'000'000, 1'005'333, 4352, 1'005'340, 0, false},
        {"two cycles missed", 4096, 1024, 1'000'000, 1'021'333, 7168, 1'064'000, 2048, false},
        {"the same cycle again", 4096, 1024, 1'000'000, 1'021'333, 4096, 1'000'000, 0, true},
        // PipeWire's null sink takes the graph over from its dummy driver
        // and counts from its own frame: back by 75 periods, or on.
        {"on time, the count started anew lower", 80'000, 1024, 1'000'000, 1'021'333, 80'000 - 75 * 1024, 1'021'300, 0,
         false},
        {"on time, the count started anew higher", 80'000, 1024, 1'000'000, 1'021'333, 900'000, 1'021'300, 0, false},
        {"the count started anew, its clock behind", 80'000, 1024, 1'000'000, 1'021'333, 1024, 990'000, 0, false},
        {"three cycles missed, the count started anew", 80'000, 1024, 1'000'000, 1'021'333, 5, 1'085'333, 3072, false},
    };
    for (const Case& c : cases) {
        const tpxtest::CycleStep step =
            tpxtest::StepBetween(c.prevFrames, c.prevN, c.prevUsecs, c.prevNext, c.frames, c.usecs);
        EXPECT_EQ(step.lost, c.lost) << c.what;
        EXPECT_EQ(step.again, c.again) << c.what;
    }
}

} // namespace
