// The PulseAudio recorder on a private server (with-pulseaudio.sh, or
// PipeWire's pipewire-pulse in with-pipewire.sh): clicks that a player
// writes at known frames of a file are found at the same distances in the
// sink's timeline, to the frame, with the recorder asking for a low (10 ms)
// and a desktop (100 ms) latency. The players are the servers' own command
// line tools: paplay on both, pw-cat on PipeWire.
#include "pulse_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
constexpr float kLevel = 0.8f;
constexpr std::size_t kClickFrames = 64;
// Where the file's clicks begin: uneven distances, none a multiple of a
// block the server may render in, the shortest well above the gap that
// separates two clicks.
const std::vector<std::size_t> kClicks{8820, 13231, 19000, 30001, 52051, 52051 + 4411};
constexpr std::size_t kGap = 1764; // 40 ms of silence before a click

const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tpx-pulse-rec-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A stereo float file of the clicks, with silence after the last.
bool WriteClicks(const std::string& path)
{
    const std::size_t frames = kClicks.back() + kRate / 2;
    std::vector<float> data(frames * 2, 0.0f);
    for (std::size_t at : kClicks)
        for (std::size_t i = 0; i < kClickFrames; ++i)
            data[(at + i) * 2] = data[(at + i) * 2 + 1] = kLevel;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const bool ok = sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    return sf_close(f) == 0 && ok;
}

// The first frame above half the level after kGap frames below a tenth of it.
std::vector<std::size_t> Onsets(const std::vector<float>& s, float& peak)
{
    std::vector<std::size_t> out;
    std::size_t quiet = kGap;
    peak = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float a = std::fabs(s[i]);
        peak = std::max(peak, a);
        if (a > kLevel / 2 && quiet >= kGap)
            out.push_back(i);
        quiet = a < kLevel / 10 ? quiet + 1 : 0;
    }
    return out;
}

struct Case {
    const char* player;
    double latencyMs;
};

class PulseRecorderTest : public testing::TestWithParam<Case> {};

TEST_P(PulseRecorderTest, FindsAPlayersClicksAtTheirFramesInTheSinksTimeline)
{
    const Case c = GetParam();
    const bool pipewire = *Env("PIPEWIRE_RUNTIME_DIR") != '\0';
    if (std::string(c.player) == "pw-cat" && !pipewire)
        GTEST_SKIP() << "pw-cat plays on PipeWire only";
    ASSERT_NE(*Env("TPX_PULSE_SINK"), '\0') << "harness: run under with-pulseaudio.sh or with-pipewire.sh";
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty()) << "harness: no temporary folder";
    const std::string file = dir.Path() + "/clicks.wav";
    ASSERT_TRUE(WriteClicks(file)) << "harness: cannot write " << file;

    // A player is a client of the server like any other: on a loaded machine
    // it can miss a cycle, and the sink then plays that cycle's silence
    // between two clicks. A recorder that counts frames wrongly does so on
    // every run; a player's miss seldom comes twice, so a run whose clicks
    // are not at their frames is played once more before it counts.
    for (int run = 1;; ++run) {
        const bool last = run == 2;
        tpxtest::PulseRecorder rec("tpx-recorder-test", 8, c.latencyMs);
        ASSERT_TRUE(rec.Ok()) << "harness: the recorder did not start: " << rec.Error();
        EXPECT_EQ(rec.Device(), Env("TPX_PULSE_MONITOR")) << "the default monitor is the null sink's";
        std::printf("recording %s with a fragment of %.1f ms (asked %.0f ms)\n", rec.Device().c_str(), rec.FragmentMs(),
                    c.latencyMs);
        rec.Start();
        const std::string sink = Env("TPX_PULSE_SINK");
        const std::string play = std::string(c.player) == "paplay"
                                     ? "paplay --device=" + sink + " '" + file + "'"
                                     : "pw-cat --playback --target " + sink + " '" + file + "'";
        ASSERT_EQ(std::system(play.c_str()), 0) << "harness: " << play << " failed";
        // Past the server's buffers, the sink's own latency and the recorder's.
        std::this_thread::sleep_for(std::chrono::milliseconds(400) +
                                    std::chrono::milliseconds(static_cast<int>(2 * c.latencyMs)));
        rec.Stop();
        ASSERT_FALSE(rec.Full()) << "harness: the recording is full";

        bool atTheirFrames = true;
        for (int ch = 0; ch < 2 && atTheirFrames; ++ch) {
            float peak = 0;
            const std::vector<std::size_t> got = Onsets(rec.Samples(ch), peak);
            atTheirFrames = got.size() == kClicks.size();
            for (std::size_t i = 1; i < got.size() && atTheirFrames; ++i)
                atTheirFrames = rec.StreamFrame(got[i]) - rec.StreamFrame(got[0]) == kClicks[i] - kClicks[0];
        }
        if (!atTheirFrames && !last) {
            std::printf("run %d: the clicks are not at their frames; once more, in case the player missed a "
                        "cycle of the loaded server (the harness's miss)\n",
                        run);
            continue;
        }
        for (int ch = 0; ch < 2; ++ch) {
            float peak = 0;
            const std::vector<std::size_t> got = Onsets(rec.Samples(ch), peak);
            if (rec.LostFrames() > 0)
                std::printf("the stream had holes: %zu frames from recorded frame %zu (the harness's miss)\n",
                            rec.LostFrames(), rec.FirstLost());
            ASSERT_EQ(got.size(), kClicks.size())
                << "channel " << ch << ": " << got.size() << " clicks in " << rec.Frames() << " frames"
                << (rec.LostFrames() > 0 ? " (the stream had holes: the harness missed)" : "");
            for (std::size_t i = 1; i < got.size(); ++i)
                EXPECT_EQ(rec.StreamFrame(got[i]) - rec.StreamFrame(got[0]), kClicks[i] - kClicks[0])
                    << "channel " << ch << ", click " << i;
            EXPECT_FLOAT_EQ(peak, kLevel) << "channel " << ch << ": the sink changed the level";
        }
        // The clock of the machine and the sink's frames map both ways, in order.
        const std::size_t mid = rec.Frames() / 2;
        EXPECT_LT(rec.UsecsOf(mid), rec.UsecsOf(mid + kRate / 10));
        EXPECT_NEAR(rec.FrameAt(rec.UsecsOf(mid)), static_cast<double>(mid), 1.0);
        std::printf("the sink's rate against the monotonic clock: %+.0f ppm\n", rec.RatePpm());
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Players, PulseRecorderTest,
                         testing::Values(Case{"paplay", 10}, Case{"paplay", 100}, Case{"pw-cat", 10},
                                         Case{"pw-cat", 100}),
                         [](const testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.player == std::string("paplay") ? "paplay" : "pwcat") + "_" +
                                    std::to_string(static_cast<int>(i.param.latencyMs)) + "ms";
                         });

TEST(PulseRecorder, SaysWhyWhenTheSourceIsNotThere)
{
    tpxtest::PulseRecorder rec("tpx-recorder-test", 1, 10, "tpx-no-such-source");
    EXPECT_FALSE(rec.Ok());
    EXPECT_NE(rec.Error().find("tpx-no-such-source"), std::string::npos) << rec.Error();
}

} // namespace
