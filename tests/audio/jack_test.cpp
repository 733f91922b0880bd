// The sound service on a real JACK server (run under with-jackd.sh): what
// the program's output ports carry, recorded by a JACK client of our own.
#include "clickwav.h"
#include "jack_recorder.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr UINT kAsync = SND_MEMORY | SND_ASYNC;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What the recorder heard of the program's two channels in one recording,
// from the cycle before the sound was asked for on; frame f of the take is
// f frames after its start in the server's time, as the recorder missed no
// cycle of its own in it.
class Take {
public:
    Take() = default;
    Take(std::vector<float> l, std::vector<float> r) : l_(std::move(l)), r_(std::move(r)) {}
    // The frames recorded.
    std::int64_t Now() const { return static_cast<std::int64_t>(l_.size()); }
    float L(std::int64_t f) const { return l_.at(static_cast<std::size_t>(f)); }
    float R(std::int64_t f) const { return r_.at(static_cast<std::size_t>(f)); }
    // The first frame from `from` on that is not silent, -1 if none before `to`.
    std::int64_t FirstSound(std::int64_t from, std::int64_t to) const
    {
        for (std::int64_t f = from; f < to && f < Now(); ++f)
            if (L(f) != 0.0f || R(f) != 0.0f)
                return f;
        return -1;
    }

private:
    std::vector<float> l_, r_;
};

std::vector<float> ClickSamples(const unsigned char* image, int channel)
{
    std::vector<float> s;
    for (int n = 0; n < 3753; ++n) {
        const unsigned char* p = image + 58 + 4 * n + 2 * channel;
        s.push_back(static_cast<std::int16_t>(p[0] | (p[1] << 8)) / 32768.0f);
    }
    return s;
}

class SoundOnJack : public testing::Test {
protected:
    static tpxtest::JackRecorder* rec;
    static bool connected;
    static std::string openingSaid;

    static void SetUpTestSuite()
    {
        // Room for every recording of the suite, a second one included
        // wherever the recorder missed cycles itself.
        rec = new tpxtest::JackRecorder("tpx-recorder", tpxtest::JackRecorder::Kind::Audio, 120, 2);
        if (!rec->Ok())
            return;
        // The first sound opens the output; that must be as quiet as ever.
        std::fflush(stderr);
        std::FILE* capture = std::tmpfile();
        const int saved = dup(2);
        dup2(fileno(capture), 2);
        Beep(2160, 1);
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::rewind(capture);
        for (int c; (c = std::fgetc(capture)) != EOF;)
            openingSaid += static_cast<char>(c);
        std::fclose(capture);
        connected = rec->ConnectFrom("^tempix", 5000);
        SleepMs(50);
    }
    static void TearDownTestSuite()
    {
        delete rec;
        rec = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rec->Ok()) << "harness missed: no JACK server; run under with-jackd.sh";
        ASSERT_TRUE(connected) << "program missed: its two output ports did not appear within 5 s";
    }

    // How often a sound is played and recorded again when the recorder
    // missed cycles of its own while it sounded.
    static constexpr int kTries = 5;

    // Plays what `play` asks for and records it until `ms` after it asked:
    // that long in real time, and as many of the server's frames (on a busy
    // machine the dummy driver's frames fall behind the clock). Where the
    // recorder missed cycles itself in that time (an XRun of its own), what
    // it heard is not the program's output frame for frame: the sound is
    // played and recorded again, up to kTries times, before the harness
    // gives up. Within `play`, Mark() is the frame of the take recorded now.
    Take Record(const std::function<void()>& play, int ms)
    {
        for (int i = 1;; ++i) {
            rec->Start();
            // The sound is asked for once a cycle has been recorded: none of
            // it can fall before the recording.
            from_ = rec->Cycles();
            if (!WaitForCycles(from_ + 1, 0))
                break;
            from_ = rec->Cycles();
            const auto asked = std::chrono::steady_clock::now();
            play();
            if (HasFatalFailure())
                break;
            const std::size_t want =
                from_ + static_cast<std::size_t>(std::ceil(ms / 1000.0 * rec->Rate() / rec->PeriodFrames()));
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(ms));
            const bool heard = WaitForCycles(want, ms);
            rec->Stop();
            if (!heard)
                break;
            const std::size_t missed = rec->MissedCycles(from_);
            if (missed == 0)
                return Cut(from_, rec->Cycles());
            std::printf("the recorder missed %zu cycles itself (XRuns of its own) while the sound played; playing it "
                        "again\n",
                        missed);
            if (i == kTries) {
                ADD_FAILURE() << "harness missed (recorder XRun): the recorder missed cycles of its own in each of "
                              << kTries << " recordings";
                break;
            }
        }
        rec->Stop();
        return Take{};
    }
    // The frame of the take that is being recorded now.
    std::int64_t Mark() const { return static_cast<std::int64_t>((rec->Cycles() - from_) * rec->PeriodFrames()); }
    // Waits until `cycles` cycles are recorded, up to 10 s more than `ms`.
    bool WaitForCycles(std::size_t cycles, int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 10000);
        while (rec->Cycles() < cycles && !rec->Full() && std::chrono::steady_clock::now() < until)
            SleepMs(2);
        if (rec->Cycles() >= cycles)
            return true;
        ADD_FAILURE() << "harness missed: the recorder heard " << rec->Cycles() - from_ << " cycles of the JACK "
                      << "server in " << ms + 10000 << " ms" << (rec->Full() ? " (its room is used up)" : "");
        return false;
    }
    void ExpectClickAt(const Take& t, std::int64_t onset, const unsigned char* image, std::int64_t frames)
    {
        const std::vector<float> l = ClickSamples(image, 0), r = ClickSamples(image, 1);
        for (std::int64_t k = 0; k < frames; ++k) {
            ASSERT_EQ(t.L(onset + k), l[k]) << "frame " << k;
            ASSERT_EQ(t.R(onset + k), r[k]) << "frame " << k;
        }
    }

private:
    Take Cut(std::size_t from, std::size_t to) const
    {
        const std::size_t n = rec->PeriodFrames();
        const std::vector<float> l = rec->Samples(0), r = rec->Samples(1);
        auto part = [&](const std::vector<float>& s) {
            return std::vector<float>(s.begin() + static_cast<std::ptrdiff_t>(from * n),
                                      s.begin() + static_cast<std::ptrdiff_t>(to * n));
        };
        return Take(part(l), part(r));
    }

    std::size_t from_ = 0;
};
tpxtest::JackRecorder* SoundOnJack::rec = nullptr;
bool SoundOnJack::connected = false;
std::string SoundOnJack::openingSaid;

const unsigned char* Click()
{
    return reinterpret_cast<const unsigned char*>(clickwav);
}

TEST_F(SoundOnJack, OpeningTheOutputPrintsNothing)
{
    EXPECT_EQ(openingSaid, "") << "program missed: it printed while opening its output";
}

TEST_F(SoundOnJack, ClickIsPlayedSampleForSample)
{
    const Take t = Record([] { ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync)); }, 200);
    if (HasFailure())
        return; // what failed has said why
    const std::int64_t end = t.Now();
    const std::int64_t onset = t.FirstSound(0, end);
    ASSERT_GE(onset, 0) << "program missed: nothing recorded";
    ExpectClickAt(t, onset, Click(), 3753);
    EXPECT_EQ(t.FirstSound(onset + 3753, end), -1) << "program missed: silence after the click";
}

TEST_F(SoundOnJack, NewClickCutsOffTheOldOneAndNoImageStopsIt)
{
    const Take t = Record(
        [] {
            ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync));
            SleepMs(30);
            ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync));
            SleepMs(20);
            ASSERT_TRUE(sndPlaySoundA(nullptr, kAsync));
        },
        250);
    if (HasFailure())
        return;
    const std::int64_t end = t.Now();

    const std::vector<float> l = ClickSamples(Click(), 0);
    const std::int64_t first = t.FirstSound(0, end);
    ASSERT_GE(first, 0) << "program missed: nothing recorded";
    // The first click runs until the second begins, well before its end.
    std::int64_t cut = first;
    while (cut - first < 3753 && t.L(cut) == l[cut - first])
        ++cut;
    ASSERT_LT(cut - first, 3753) << "program missed: the first click was not cut off";
    ASSERT_GT(cut - first, 100) << "program missed: the first click was cut off too early";
    // The second click starts there (its first sample may equal the first's).
    std::int64_t second = cut;
    while (second > first && t.L(second - 1) == l[0] && t.L(second) == l[1])
        --second;
    std::int64_t stop = second;
    while (stop - second < 3753 && t.L(stop) == l[stop - second])
        ++stop;
    ExpectClickAt(t, second, Click(), stop - second);
    EXPECT_LT(stop - second, 3753) << "program missed: the stop cut the second click off";
    EXPECT_GT(stop - second, 100) << "program missed: the second click was cut off too early";
    EXPECT_EQ(t.FirstSound(stop, end), -1) << "program missed: silence after the stop";
}

TEST_F(SoundOnJack, BeepIsA2160HzToneOf4ms)
{
    const Take t = Record([] { ASSERT_TRUE(Beep(2160, 4)); }, 100);
    if (HasFailure())
        return;
    const std::int64_t end = t.Now();
    const std::int64_t on = t.FirstSound(0, end);
    ASSERT_GE(on, 0) << "program missed: nothing recorded";
    std::int64_t off = on;
    int crossings = 0;
    for (std::int64_t f = on; f < end; ++f) {
        EXPECT_EQ(t.L(f), t.R(f)) << "program missed: the channels differ at frame " << f - on;
        if (t.L(f) != 0.0f) {
            if (f > on && t.L(f - 1) != 0.0f && (t.L(f) < 0) != (t.L(f - 1) < 0))
                ++crossings;
            off = f + 1;
        }
    }
    EXPECT_NEAR(static_cast<double>(off - on), 4 * 44.1, 3) << "program missed: not 4 ms long";
    EXPECT_NEAR(crossings, 2 * 2160 * 0.004, 1.5) << "program missed: not 2160 Hz";
}

TEST_F(SoundOnJack, OtherRatesAndChannelCountsAreConverted)
{
    // 50 ms of a 1 kHz sine, mono, 8 bits, 22050 Hz.
    const waves::Format f{1, 1, 22050, 8};
    std::vector<std::int32_t> values;
    for (int n = 0; n < 1102; ++n)
        values.push_back(static_cast<std::int32_t>(std::lround(64 * std::sin(2 * M_PI * 1000 * n / 22050.0))));
    const waves::Bytes image = waves::Wave(f, values);
    const Take t = Record([&] { ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync)); }, 200);
    if (HasFailure())
        return;
    const std::int64_t end = t.Now();
    const std::int64_t on = t.FirstSound(0, end);
    ASSERT_GE(on, 0) << "program missed: nothing recorded";
    std::int64_t loud = 0, last = on;
    int crossings = 0;
    float peak = 0;
    for (std::int64_t k = on; k < end; ++k) {
        ASSERT_EQ(t.L(k), t.R(k)) << "program missed: mono goes to both channels";
        if (std::abs(t.L(k)) > 0.05f) {
            ++loud;
            last = k;
        }
        peak = std::max(peak, std::abs(t.L(k)));
        if (k > on + 200 && k < on + 2000 && (t.L(k) < 0) != (t.L(k - 1) < 0))
            ++crossings;
    }
    EXPECT_NEAR(static_cast<double>(last - on), 2204, 40) << "program missed: 50 ms at 44100 Hz";
    EXPECT_GT(loud, 1500) << "program missed: too little of the sound is loud";
    EXPECT_NEAR(peak, 0.5, 0.05) << "program missed: the peak";
    EXPECT_NEAR(crossings, 2 * 1000 * 1800 / 44100.0, 2) << "program missed: still 1 kHz";
}

TEST_F(SoundOnJack, MalformedImagesPlayNothing)
{
    waves::Bytes click(Click(), Click() + CLICKWAV_BYTES);
    waves::Bytes truncated = click;
    waves::SetLe32(truncated, 4, 7992);
    waves::Bytes notPcm = click;
    notPcm[20] = 3;
    waves::Bytes notRiff = click;
    notRiff[0] = 'X';
    const Take t = Record(
        [&] {
            for (const waves::Bytes* b : {&truncated, &notPcm, &notRiff})
                EXPECT_FALSE(sndPlaySoundA(reinterpret_cast<LPCSTR>(b->data()), kAsync));
        },
        150);
    if (HasFailure())
        return;
    EXPECT_EQ(t.FirstSound(0, t.Now()), -1) << "program missed: a malformed image sounded";
}

TEST_F(SoundOnJack, ImageChangedInPlaceIsPlayedAsItIsNow)
{
    waves::Bytes image;
    std::int64_t between = 0;
    const Take t = Record(
        [&] {
            image.assign(Click(), Click() + CLICKWAV_BYTES);
            ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync));
            SleepMs(150);
            for (std::size_t i = 58; i < 58 + 15012; i += 2) { // every sample negated
                const std::int16_t v = static_cast<std::int16_t>(image[i] | (image[i + 1] << 8));
                const std::uint16_t u = static_cast<std::uint16_t>(-std::max<int>(v, -32767));
                image[i] = static_cast<unsigned char>(u & 0xFF);
                image[i + 1] = static_cast<unsigned char>(u >> 8);
            }
            between = Mark();
            ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync));
        },
        150 + 200);
    if (HasFailure())
        return;
    const std::int64_t end = t.Now();
    const std::int64_t onset = t.FirstSound(between, end);
    ASSERT_GE(onset, 0) << "program missed: nothing recorded";
    ExpectClickAt(t, onset, image.data(), 3753);
}

} // namespace
