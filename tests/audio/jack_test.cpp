// The sound service on a real JACK server (run under with-jackd.sh): what
// the program's output port carries, recorded by a JACK client of our own.
#include "clickwav.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr UINT kAsync = SND_MEMORY | SND_ASYNC;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records two input ports into memory, indexed by JACK frame time.
class Recorder {
public:
    Recorder()
    {
        client_ = jack_client_open("tpx-recorder", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        left_.assign(kRate * 60, 0.0f);
        right_.assign(kRate * 60, 0.0f);
        jack_set_process_callback(client_, Process, this);
        jack_activate(client_);
    }
    ~Recorder()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }

    // Connects the program's output ports; true if there were two.
    bool ConnectProgram()
    {
        const char** ports = jack_get_ports(client_, "^tempix", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        int n = 0;
        for (; ports && ports[n] && n < 2; ++n)
            jack_connect(client_, ports[n], jack_port_name(in_[n]));
        jack_free(ports);
        return n == 2;
    }
    // The frame being recorded now.
    std::int64_t Now() const { return written_.load(); }
    float L(std::int64_t f) const { return left_.at(static_cast<std::size_t>(f)); }
    float R(std::int64_t f) const { return right_.at(static_cast<std::size_t>(f)); }
    // The first frame from `from` on that is not silent, -1 if none before `to`.
    std::int64_t FirstSound(std::int64_t from, std::int64_t to) const
    {
        for (std::int64_t f = from; f < to && f < Now(); ++f)
            if (L(f) != 0.0f || R(f) != 0.0f)
                return f;
        return -1;
    }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        Recorder* r = static_cast<Recorder*>(self);
        const jack_nframes_t now = jack_last_frame_time(r->client_);
        if (!r->started_) {
            r->first_ = now;
            r->started_ = true;
        }
        const std::size_t at = now - r->first_;
        if (at + n <= r->left_.size()) {
            const float* a = static_cast<const float*>(jack_port_get_buffer(r->in_[0], n));
            const float* b = static_cast<const float*>(jack_port_get_buffer(r->in_[1], n));
            std::copy(a, a + n, r->left_.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(b, b + n, r->right_.begin() + static_cast<std::ptrdiff_t>(at));
            r->written_.store(static_cast<std::int64_t>(at + n));
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    std::vector<float> left_, right_;
    bool started_ = false;
    jack_nframes_t first_ = 0;
    std::atomic<std::int64_t> written_{0};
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
    static Recorder* rec;
    static std::string openingSaid;

    static void SetUpTestSuite()
    {
        rec = new Recorder;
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
        rec->ConnectProgram();
        SleepMs(50);
    }
    static void TearDownTestSuite() { delete rec; }

    void SetUp() override
    {
        ASSERT_TRUE(rec->Ok()) << "no JACK server; run under with-jackd.sh";
        SleepMs(20);
        mark_ = rec->Now();
    }
    // Frames recorded since the test began, after waiting `ms`.
    std::int64_t Wait(int ms)
    {
        SleepMs(ms);
        return rec->Now();
    }
    void ExpectClickAt(std::int64_t onset, const unsigned char* image, std::int64_t frames)
    {
        const std::vector<float> l = ClickSamples(image, 0), r = ClickSamples(image, 1);
        for (std::int64_t k = 0; k < frames; ++k) {
            ASSERT_EQ(rec->L(onset + k), l[k]) << "frame " << k;
            ASSERT_EQ(rec->R(onset + k), r[k]) << "frame " << k;
        }
    }

    std::int64_t mark_ = 0;
};
Recorder* SoundOnJack::rec = nullptr;
std::string SoundOnJack::openingSaid;

const unsigned char* Click()
{
    return reinterpret_cast<const unsigned char*>(clickwav);
}

TEST_F(SoundOnJack, OpeningTheOutputPrintsNothing)
{
    EXPECT_EQ(openingSaid, "");
}

TEST_F(SoundOnJack, ClickIsPlayedSampleForSample)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync));
    const std::int64_t end = Wait(200);
    const std::int64_t onset = rec->FirstSound(mark_, end);
    ASSERT_GE(onset, 0) << "nothing recorded";
    ExpectClickAt(onset, Click(), 3753);
    EXPECT_EQ(rec->FirstSound(onset + 3753, end), -1) << "silence after the click";
}

TEST_F(SoundOnJack, NewClickCutsOffTheOldOneAndNoImageStopsIt)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync));
    SleepMs(30);
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync));
    SleepMs(20);
    ASSERT_TRUE(sndPlaySoundA(nullptr, kAsync));
    const std::int64_t end = Wait(200);

    const std::vector<float> l = ClickSamples(Click(), 0);
    const std::int64_t first = rec->FirstSound(mark_, end);
    ASSERT_GE(first, 0);
    // The first click runs until the second begins, well before its end.
    std::int64_t cut = first;
    while (cut - first < 3753 && rec->L(cut) == l[cut - first])
        ++cut;
    ASSERT_LT(cut - first, 3753) << "the first click was not cut off";
    ASSERT_GT(cut - first, 100);
    // The second click starts there (its first sample may equal the first's).
    std::int64_t second = cut;
    while (second > first && rec->L(second - 1) == l[0] && rec->L(second) == l[1])
        --second;
    std::int64_t stop = second;
    while (stop - second < 3753 && rec->L(stop) == l[stop - second])
        ++stop;
    ExpectClickAt(second, Click(), stop - second);
    EXPECT_LT(stop - second, 3753) << "the stop cut the second click off";
    EXPECT_GT(stop - second, 100);
    EXPECT_EQ(rec->FirstSound(stop, end), -1) << "silence after the stop";
}

TEST_F(SoundOnJack, BeepIsA2160HzToneOf4ms)
{
    ASSERT_TRUE(Beep(2160, 4));
    const std::int64_t end = Wait(100);
    const std::int64_t on = rec->FirstSound(mark_, end);
    ASSERT_GE(on, 0);
    std::int64_t off = on;
    int crossings = 0;
    for (std::int64_t f = on; f < end; ++f) {
        EXPECT_EQ(rec->L(f), rec->R(f));
        if (rec->L(f) != 0.0f) {
            if (f > on && rec->L(f - 1) != 0.0f && (rec->L(f) < 0) != (rec->L(f - 1) < 0))
                ++crossings;
            off = f + 1;
        }
    }
    EXPECT_NEAR(static_cast<double>(off - on), 4 * 44.1, 3);
    EXPECT_NEAR(crossings, 2 * 2160 * 0.004, 1.5);
}

TEST_F(SoundOnJack, OtherRatesAndChannelCountsAreConverted)
{
    // 50 ms of a 1 kHz sine, mono, 8 bits, 22050 Hz.
    const waves::Format f{1, 1, 22050, 8};
    std::vector<std::int32_t> values;
    for (int n = 0; n < 1102; ++n)
        values.push_back(static_cast<std::int32_t>(std::lround(64 * std::sin(2 * M_PI * 1000 * n / 22050.0))));
    const waves::Bytes image = waves::Wave(f, values);
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync));
    const std::int64_t end = Wait(200);
    const std::int64_t on = rec->FirstSound(mark_, end);
    ASSERT_GE(on, 0);
    std::int64_t loud = 0, last = on;
    int crossings = 0;
    float peak = 0;
    for (std::int64_t k = on; k < end; ++k) {
        ASSERT_EQ(rec->L(k), rec->R(k)) << "mono goes to both channels";
        if (std::abs(rec->L(k)) > 0.05f) {
            ++loud;
            last = k;
        }
        peak = std::max(peak, std::abs(rec->L(k)));
        if (k > on + 200 && k < on + 2000 && (rec->L(k) < 0) != (rec->L(k - 1) < 0))
            ++crossings;
    }
    EXPECT_NEAR(static_cast<double>(last - on), 2204, 40) << "50 ms at 44100 Hz";
    EXPECT_GT(loud, 1500);
    EXPECT_NEAR(peak, 0.5, 0.05);
    EXPECT_NEAR(crossings, 2 * 1000 * 1800 / 44100.0, 2) << "still 1 kHz";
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
    for (const waves::Bytes* b : {&truncated, &notPcm, &notRiff})
        EXPECT_FALSE(sndPlaySoundA(reinterpret_cast<LPCSTR>(b->data()), kAsync));
    const std::int64_t end = Wait(150);
    EXPECT_EQ(rec->FirstSound(mark_, end), -1);
}

TEST_F(SoundOnJack, ImageChangedInPlaceIsPlayedAsItIsNow)
{
    waves::Bytes image(Click(), Click() + CLICKWAV_BYTES);
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync));
    SleepMs(150);
    for (std::size_t i = 58; i < 58 + 15012; i += 2) { // every sample negated
        const std::int16_t v = static_cast<std::int16_t>(image[i] | (image[i + 1] << 8));
        const std::uint16_t u = static_cast<std::uint16_t>(-std::max<int>(v, -32767));
        image[i] = static_cast<unsigned char>(u & 0xFF);
        image[i + 1] = static_cast<unsigned char>(u >> 8);
    }
    const std::int64_t between = rec->Now();
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(image.data()), kAsync));
    const std::int64_t end = Wait(200);
    const std::int64_t onset = rec->FirstSound(between, end);
    ASSERT_GE(onset, 0);
    ExpectClickAt(onset, image.data(), 3753);
}

} // namespace
