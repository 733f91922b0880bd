// The sound service on the disk backend (tpx_audio_disk): every sound lands
// in tempix-sound.wav at the frame its call maps to on the monotonic clock,
// frame n being start + n / rate (start from tempix-sound.txt), plus the
// output's latency. That is what lets the click's end-to-end test check
// the beat grid without a sound server.
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kAsync = SND_MEMORY | SND_ASYNC;
constexpr int kPulseFrames = 100;
constexpr float kOnsetLevel = 0.75f; // between the pulse's first frame and the rest

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A pulse of kPulseFrames at 44100 Hz, mono: its first frame loud, the rest
// softer, so that a pulse that cuts off another still shows where it began.
const waves::Bytes& Pulse()
{
    static const waves::Bytes image = [] {
        std::vector<std::int32_t> values(kPulseFrames, 10000);
        values[0] = 30000;
        return waves::Wave(waves::Format{1, 1, 44100, 16}, values);
    }();
    return image;
}

// The output's start, rate and latency (tempix-sound.txt).
struct Info {
    double startMs = 0;
    int rate = 0;
    int channels = 0;
    int latency = 0;
};

Info ReadInfo()
{
    Info info;
    std::FILE* f = std::fopen("tempix-sound.txt", "r");
    if (f == nullptr)
        return info;
    if (std::fscanf(f, "start %lf rate %d channels %d latency %d", &info.startMs, &info.rate, &info.channels,
                    &info.latency) != 4)
        info = {};
    std::fclose(f);
    return info;
}

// The first channel of the output so far.
std::vector<float> ReadOutput()
{
    SF_INFO sf{};
    SNDFILE* f = sf_open("tempix-sound.wav", SFM_READ, &sf);
    if (f == nullptr)
        return {};
    std::vector<float> all(static_cast<std::size_t>(sf.frames * sf.channels));
    const sf_count_t got = sf_readf_float(f, all.data(), sf.frames);
    sf_close(f);
    std::vector<float> left(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = all[i * static_cast<std::size_t>(sf.channels)];
    return left;
}

// The frames at which a pulse begins.
std::vector<long> Onsets(const std::vector<float>& s)
{
    std::vector<long> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] > kOnsetLevel)
            out.push_back(static_cast<long>(i));
    return out;
}

// Runs in a folder of its own with umlauts in its name, as users have them.
class DiskOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char base[] = "/tmp/tpx-disk-XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        const std::string dir = std::string(base) + "/Klänge für Übungen";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        base_ = base;
    }
    static void TearDownTestSuite()
    {
        if (chdir("/") == 0)
            std::filesystem::remove_all(base_);
    }
    static inline std::string base_;
};

TEST_F(DiskOutput, EachSoundStartsAtTheFrameOfItsCall)
{
    // The output opens with the first sound that waits for it.
    ASSERT_TRUE(Beep(440, 20));
    const Info info = ReadInfo();
    ASSERT_EQ(info.rate, 44100);
    ASSERT_GT(info.latency, 0);

    // Gaps of no whole number of buffers or milliseconds, one shorter than
    // the output's latency, and two sounds in one buffer apart.
    const double gapsMs[] = {0, 3.1, 57.3, 1.7, 123.45, 9.9, 250.0};
    struct Call {
        double before, after;
    };
    std::vector<Call> calls;
    for (double gap : gapsMs) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(gap * 1000)));
        Call c{NowMs(), 0};
        ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(Pulse().data()), kAsync));
        c.after = NowMs();
        calls.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::vector<long> onsets = Onsets(ReadOutput());
    auto frameOf = [&](double ms) { return std::lround((ms - info.startMs) * info.rate / 1000.0) + info.latency; };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Rounding of the two clocks' milliseconds: a frame either way.
        const long lo = frameOf(calls[i].before) - 1;
        const long hi = frameOf(calls[i].after) + 1;
        bool found = false;
        for (long f : onsets)
            found = found || (f >= lo && f <= hi);
        EXPECT_TRUE(found) << "sound " << i << " asked for between frames " << lo << " and " << hi;
    }
    // Calls at the same frame make one pulse; no pulse without a call.
    EXPECT_LE(onsets.size(), calls.size());
    EXPECT_GE(onsets.size(), calls.size() - 1);
}

TEST_F(DiskOutput, ABeepLastsItsDurationInTheFileAndForItsCaller)
{
    ASSERT_TRUE(Beep(440, 20)); // opens the output
    const double t0 = NowMs();
    ASSERT_TRUE(Beep(1000, 50));
    EXPECT_GE(NowMs() - t0, 50.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::vector<float> out = ReadOutput();
    const Info info = ReadInfo();
    const long from = std::lround((t0 - info.startMs) * info.rate / 1000.0) + info.latency;
    // The tone's stretch: from its first sample not silent to its last.
    long first = -1, lastLoud = -1;
    for (long f = std::max(0L, from - 5); f < static_cast<long>(out.size()); ++f) {
        if (out[static_cast<std::size_t>(f)] != 0.0f) {
            if (first < 0)
                first = f;
            lastLoud = f;
        }
    }
    ASSERT_GE(first, 0) << "no tone in the file";
    EXPECT_NEAR(lastLoud - first + 1, 2205, 3) << "50 ms at 44100 Hz";
}

// The file is one timeline of the whole run: a silence longer than the one
// after which the sound card's output is closed (6.5 s) neither starts it
// anew nor moves its start, and both sounds are where their calls put them.
TEST_F(DiskOutput, ASilenceKeepsTheFileAndItsClock)
{
    ASSERT_TRUE(Beep(440, 20)); // opens the output
    const Info before = ReadInfo();
    ASSERT_EQ(before.rate, 44100);
    double calls[2];
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(7500));
        calls[i] = NowMs();
        ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(Pulse().data()), kAsync));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const Info after = ReadInfo();
    EXPECT_EQ(after.startMs, before.startMs) << "program missed: the output was opened anew";
    const std::vector<long> onsets = Onsets(ReadOutput());
    ASSERT_EQ(onsets.size(), 2u) << "program missed: a sound is not in the file";
    for (int i = 0; i < 2; ++i) {
        const long frame = std::lround((calls[i] - before.startMs) * before.rate / 1000.0) + before.latency;
        // The call's own length on a busy machine: a few milliseconds.
        EXPECT_NEAR(onsets[static_cast<std::size_t>(i)], frame, 441) << "sound " << i;
    }
}

} // namespace
