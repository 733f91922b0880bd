// The first sound of a process, asked for while the output is still being
// opened on a JACK server (run under with-jackd.sh, one test per process: the
// output opens only once). The sounds are a second long, so that a client of
// our own can connect to the program's port once it appears and still hear
// most of what is played.
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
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

// Records one port of the program's from the moment it can be connected.
class Recorder {
public:
    Recorder()
    {
        client_ = jack_client_open("tpx-first", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        samples_.assign(kRate * 10, 0.0f);
        jack_set_process_callback(client_, Process, this);
        jack_activate(client_);
    }
    ~Recorder()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }

    // Connects to the program's first output port as soon as there is one
    // that takes a connection; false if none did within `ms`.
    bool Connect(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            const char** ports = jack_get_ports(client_, "^tempix:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            const bool done = ports && ports[0] && jack_connect(client_, ports[0], jack_port_name(in_)) == 0;
            jack_free(ports);
            if (done)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    std::vector<float> Recorded() const
    {
        return std::vector<float>(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(written_.load()));
    }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        Recorder* r = static_cast<Recorder*>(self);
        const std::size_t at = r->written_.load();
        if (at + n <= r->samples_.size()) {
            const float* in = static_cast<const float*>(jack_port_get_buffer(r->in_, n));
            std::copy(in, in + n, r->samples_.begin() + static_cast<std::ptrdiff_t>(at));
            r->written_.store(at + n);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::vector<float> samples_;
    std::atomic<std::size_t> written_{0};
};

// Where in the ramp of `sign` the recording's sound begins, after checking
// that all of it, to the ramp's end, is that ramp sample for sample; -1 if
// nothing sounded.
int PlayedFrom(const std::vector<float>& rec, int sign)
{
    std::size_t on = 0;
    while (on < rec.size() && rec[on] == 0.0f)
        ++on;
    if (on == rec.size())
        return -1;
    int n = static_cast<int>(sign * rec[on] * 32768.0f + 0.5f - 1) * 2;
    if (n + 1 < kFrames && rec[on + 1] != RampValue(sign, n + 1))
        ++n; // the second of its pair
    for (int k = n; k < kFrames; ++k) {
        const std::size_t f = on + static_cast<std::size_t>(k - n);
        if (f >= rec.size() || rec[f] != RampValue(sign, k)) {
            ADD_FAILURE() << "frame " << k << " of the sound differs";
            break;
        }
    }
    for (std::size_t f = on + static_cast<std::size_t>(kFrames - n); f < rec.size(); ++f)
        if (rec[f] != 0.0f) {
            ADD_FAILURE() << "sound after the end";
            break;
        }
    return n;
}

class FirstSound : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rec.Ok()) << "no JACK server; run under with-jackd.sh"; }
    // Records from the program's port on until `ms` after it appeared.
    std::vector<float> Record(int ms)
    {
        EXPECT_TRUE(rec.Connect(5000)) << "the output port did not appear";
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return rec.Recorded();
    }

    Recorder rec;
    const waves::Bytes up = Ramp(1), down = Ramp(-1);
};

TEST_F(FirstSound, IsPlayedOnceTheOutputIsOpen)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    const int from = PlayedFrom(Record(1500), 1);
    EXPECT_GE(from, 0) << "nothing played";
    EXPECT_LT(from, kFrames / 2) << "connected late; most of the sound was missed";
}

TEST_F(FirstSound, ALaterRequestReplacesIt)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(down.data()), kAsync));
    const int from = PlayedFrom(Record(1500), -1);
    EXPECT_GE(from, 0) << "nothing played";
    EXPECT_LT(from, kFrames / 2);
}

TEST_F(FirstSound, AStopReplacesIt)
{
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(up.data()), kAsync));
    ASSERT_TRUE(sndPlaySoundA(nullptr, kAsync));
    // The stop opens nothing: the open under way goes on, and plays nothing.
    const std::vector<float> r = Record(1500);
    EXPECT_EQ(PlayedFrom(r, 1), -1) << "the stopped sound was played";
    // The output is open now: sounds play at once.
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(down.data()), kAsync));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::vector<float> all = rec.Recorded();
    EXPECT_EQ(PlayedFrom(std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(r.size()), all.end()), -1), 0);
}

} // namespace
