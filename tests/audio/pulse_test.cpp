// The sound service on a PulseAudio server of the test's own (run under
// with-pulseaudio.sh), or on PipeWire (with-pipewire.sh: through PipeWire's
// own stream, or through its server for PulseAudio where the native stream
// cannot open): what reaches the null sink, recorded from its monitor, each
// frame counted in the sink's own timeline. Every sound is heard whole and
// once; a stop withdraws a sound that was asked for but has not started yet;
// the first sound keeps the grid of those after it; on PipeWire a change of
// the quantum moves no sound.
//
// --output=pipewire or --output=pulse names the output the run must be
// heard through where the server is PipeWire (its sink input tells).
#include "ahead.h"
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>
#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_output; // as --output= names it

constexpr int kRate = 44100;
constexpr int kSoundFrames = 882;     // 20 ms, every frame loud
constexpr std::int64_t kQuiet = 2000; // frames of silence before an onset

// Records the first channel of the null sink's monitor on a thread of its
// own, and keeps each onset and the loud frames after it.
class Monitor {
public:
    Monitor()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(441 * 2 * sizeof(float)); // 10 ms
        int error = 0;
        pa_ = pa_simple_new(nullptr, "tpx-monitor", PA_STREAM_RECORD, "tpx_null.monitor", "record", &spec, nullptr,
                            &attr, &error);
        if (pa_ != nullptr)
            thread_ = std::thread([this] { Run(); });
    }
    ~Monitor()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pa_ != nullptr)
            pa_simple_free(pa_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool Ok() const { return pa_ != nullptr; }
    std::int64_t Frames() const { return frames_.load(); }
    struct Onset {
        std::int64_t frame;
        long loud;
    };
    std::vector<Onset> Onsets(std::int64_t from) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Onset> out;
        for (const Onset& o : onsets_)
            if (o.frame >= from)
                out.push_back(o);
        return out;
    }
    // Waits until `ms` of the sink's frames have been recorded after `from`.
    bool Hear(std::int64_t from, int ms)
    {
        const std::int64_t want = from + static_cast<std::int64_t>(ms) * kRate / 1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 10000);
        while (Frames() < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Frames() >= want;
    }

private:
    void Run()
    {
        std::vector<float> buf(441 * 2);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(pa_, buf.data(), buf.size() * sizeof(float), &error) < 0)
                return;
            std::lock_guard<std::mutex> hold(lock_);
            const std::int64_t first = frames_.load();
            for (std::size_t i = 0; i < 441; ++i) {
                const std::int64_t f = first + static_cast<std::int64_t>(i);
                if (buf[2 * i] == 0.0f)
                    continue;
                if (f - lastLoud_ > kQuiet)
                    onsets_.push_back({f, 0});
                ++onsets_.back().loud;
                lastLoud_ = f;
            }
            frames_.store(first + 441);
        }
    }

    pa_simple* pa_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> frames_{0};
    mutable std::mutex lock_;
    std::vector<Onset> onsets_;
    std::int64_t lastLoud_ = -1'000'000;
};

// Through which output the server hears the program: "pipewire" (PipeWire's
// own stream: a sink input of PipeWire's server for PulseAudio without its
// client API), "pulse" (a PulseAudio client, on PulseAudio or PipeWire), ""
// when it has no sink input, "?" when the server could not be asked.
std::string HeardThrough()
{
    struct Ask {
        bool done = false;
        bool pipewire = false;
        std::string found;
    } ask;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tpx-which-output");
    std::string result = "?";
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
               std::chrono::steady_clock::now() < until)
            pa_mainloop_iterate(loop, 0, nullptr);
        const auto run = [&](pa_operation* op) {
            while (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
                   std::chrono::steady_clock::now() < until)
                pa_mainloop_iterate(loop, 0, nullptr);
            const bool ok = op != nullptr && pa_operation_get_state(op) == PA_OPERATION_DONE;
            if (op != nullptr)
                pa_operation_unref(op);
            return ok;
        };
        const bool asked =
            pa_context_get_state(context) == PA_CONTEXT_READY &&
            run(pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* a) {
                    static_cast<Ask*>(a)->pipewire =
                        info != nullptr && std::string(info->server_name).find("PipeWire") != std::string::npos;
                },
                &ask)) &&
            run(pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* a) {
                    auto& k = *static_cast<Ask*>(a);
                    if (eol != 0 || info == nullptr)
                        return;
                    const char* app = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
                    if (app == nullptr || std::string(app) != "Tempix")
                        return;
                    const bool native = k.pipewire && pa_proplist_gets(info->proplist, "client.api") == nullptr;
                    k.found = native ? "pipewire" : "pulse";
                },
                &ask));
        if (asked)
            result = ask.found;
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

const waves::Bytes& Sound()
{
    static const waves::Bytes s =
        waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kSoundFrames, 8000));
    return s;
}

bool Play()
{
    return sndPlaySoundA(reinterpret_cast<LPCSTR>(Sound().data()), SND_MEMORY | SND_ASYNC);
}

class OnPulse : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "harness missed: run under with-pulseaudio.sh";
        ASSERT_TRUE(mon.Ok()) << "harness missed: the monitor of the null sink could not be recorded";
        // The output opens with the first sound; what it plays then is not
        // looked at.
        static bool opened = false;
        if (!opened) {
            opened = true;
            ASSERT_TRUE(Play());
            ASSERT_TRUE(mon.Hear(mon.Frames(), 500)) << "harness missed: the sink ran no frames";
            if (!g_output.empty()) {
                const std::string through = HeardThrough();
                ASSERT_NE(through, "?") << "harness missed: the server did not tell its sink inputs";
                ASSERT_EQ(through, g_output) << "program missed: the sound went through another output";
            }
        }
    }
    Monitor mon;
};

TEST_F(OnPulse, EverySoundIsHeardWholeAndOnce)
{
    const std::int64_t from = mon.Frames();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSounds = 12;
    for (int k = 0; k < kSounds; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(100));
        ASSERT_TRUE(Play());
    }
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kSounds)) << "program missed: not every sound was heard once";
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].loud, kSoundFrames) << "program missed: sound " << i << " not heard whole";
        if (i > 0)
            std::printf("sound %zu: %lld frames after the one before (4410 asked for)\n", i,
                        static_cast<long long>(heard[i].frame - heard[i - 1].frame));
    }
}

TEST_F(OnPulse, AStopWithdrawsASoundThatHasNotStarted)
{
    for (int round = 0; round < 5; ++round) {
        const std::int64_t from = mon.Frames();
        ASSERT_TRUE(Play());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
        ASSERT_TRUE(mon.Hear(from, 400)) << "harness missed: the sink ran too few frames";
        EXPECT_TRUE(mon.Onsets(from).empty()) << "program missed: round " << round << ": the sound asked for 3 ms "
                                              << "before the stop sounded after it";
    }
}

TEST_F(OnPulse, AStopWithdrawsWhatTheServerHoldsAndKeepsTheTimeline)
{
    // A sound every 100 ms; every second one is stopped 10, 20 or 30 ms
    // after its call, when it is written into the server's buffer but not
    // yet heard (it is placed the stream's latency, 40 ms and more, after
    // its call). The stopped ones are not heard at all; the others are
    // heard whole, each on the 100 ms grid of the first: the silence written
    // over the server's buffer moved no frame.
    const std::int64_t from = mon.Frames();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSounds = 12;
    for (int k = 0; k < kSounds; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(100));
        ASSERT_TRUE(Play());
        if (k % 2 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (1 + k / 2 % 3)));
            ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
        }
    }
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kSounds / 2))
        << "program missed: a stopped sound was heard, or one not stopped was not";
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].loud, kSoundFrames) << "program missed: sound " << 2 * i << " not heard whole";
        const std::int64_t off = heard[i].frame - heard[0].frame - static_cast<std::int64_t>(i) * 2 * 4410;
        std::printf("sound %zu: %+.2f ms off the grid of the first\n", 2 * i, off * 1000.0 / kRate);
        EXPECT_LT(std::abs(off), 3 * kRate / 1000) << "program missed: sound " << 2 * i << " moved off its place";
    }
}

TEST_F(OnPulse, AStopCutsASoundThatPlays)
{
    // One second of sound, stopped after 300 ms: not heard for longer. The
    // sound began the output's delay (40 ms and more) after its call and the
    // stop is heard at once, so it is heard for that much less.
    const waves::Bytes longSound = waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kRate, 8000));
    const std::int64_t from = mon.Frames();
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(longSound.data()), SND_MEMORY | SND_ASYNC));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC));
    ASSERT_TRUE(mon.Hear(from, 1500)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), 1u) << "program missed: the sound was not heard once";
    std::printf("heard for %.1f ms of the sink's frames, stopped after 300 ms\n", heard[0].loud * 1000.0 / kRate);
    EXPECT_LT(heard[0].loud, kRate * 320 / 1000) << "program missed: it went on after the stop";
    EXPECT_GT(heard[0].loud, kRate * 150 / 1000) << "program missed: cut before the stop";
}

} // namespace

namespace {

// With nothing else on the server, PulseAudio's null sink takes its time to
// ask the new stream for more than its first buffer: the output is open
// before its clock is known. A Beep then must still return, not wait for
// a moment it cannot know. One process of its own (no monitor recorded).
TEST(LonelySink, ABeepBeforeTheStreamsClockReturns)
{
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "harness missed: run under with-pulseaudio.sh";
    std::atomic<int> done{0};
    std::thread beeps([&] {
        Beep(2160, 4); // opens the output; may give up waiting for it
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        for (int i = 0; i < 3; ++i)
            Beep(2160, 4);
        done = 1;
    });
    for (int i = 0; i < 300 && done == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ADD_FAILURE() << "program missed: Beep did not return within 3 s";
        std::fflush(stdout);
        std::_Exit(1); // the thread waits for ever
    }
    beeps.join();
    if (!g_output.empty()) {
        EXPECT_EQ(HeardThrough(), g_output) << "program missed: the tones went through another output";
    }
}

} // namespace

namespace {

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each sound's lag, from its call to its onset in the sink's frames, less
// the first sound's: the onsets' distance less the calls' distance.
std::vector<double> LagsAfterFirst(const std::vector<Monitor::Onset>& heard, const std::vector<std::int64_t>& calls)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < heard.size() && i < calls.size(); ++i)
        out.push_back(static_cast<double>(heard[i].frame - heard[0].frame) -
                      static_cast<double>(calls[i] - calls[0]) * kRate / 1e9);
    return out;
}

// The output made ready as the program's start makes it (OpenAhead), and
// opened by a moment of silence a window before the first sound, as the
// program's switch-on opens it: the first sound lies on the grid of those
// after it. One process of its own.
TEST(FirstSound, KeepsTheGridOfTheSoundsAfterIt)
{
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "harness missed: run under with-pulseaudio.sh";
    Monitor mon;
    ASSERT_TRUE(mon.Ok()) << "harness missed: the monitor of the null sink could not be recorded";
    tpx::audio::OpenAhead();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the preparation has ended
    const std::int64_t from = mon.Frames();
    const waves::Bytes silence =
        waves::Wave(waves::Format{1, 1, kRate, 16}, std::vector<std::int32_t>(kSoundFrames, 0));
    ASSERT_TRUE(sndPlaySoundA(reinterpret_cast<LPCSTR>(silence.data()), SND_MEMORY | SND_ASYNC));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::int64_t> calls;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 6; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(150));
        calls.push_back(NowNs());
        ASSERT_TRUE(Play());
    }
    ASSERT_TRUE(mon.Hear(from, 1900)) << "harness missed: the sink ran too few frames";
    const std::vector<Monitor::Onset> heard = mon.Onsets(from);
    ASSERT_EQ(heard.size(), calls.size()) << "program missed: not every sound was heard once";
    if (!g_output.empty()) {
        EXPECT_EQ(HeardThrough(), g_output) << "program missed: the sound went through another output";
    }
    const std::vector<double> lags = LagsAfterFirst(heard, calls);
    for (std::size_t i = 1; i < lags.size(); ++i) {
        std::printf("sound %zu: %+.2f ms later after its call than the first\n", i, lags[i] * 1000.0 / kRate);
        EXPECT_LT(std::abs(lags[i]), 2 * kRate / 1000) << "program missed: sound " << i << " off the first's grid";
    }
}

// Hears the null sink's monitor as a native PipeWire stream of the graph's
// own cycles: each onset's frame and its loud frames, and for each cycle its
// time (the graph's) and the frames heard before it, so that the sink's
// frame at a moment is told as the period test's JACK ear tells it: the
// frames heard by the cycle before, and the time since, at the sink's rate.
class Ear {
public:
    Ear()
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("tpx-ear", nullptr);
        if (loop_ == nullptr)
            return;
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = Process;
        events_ = events;
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "tpx-ear",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                         PW_KEY_NODE_NAME, "tpx-ear", PW_KEY_TARGET_OBJECT, "tpx_null",
                                                         PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr),
                                       &events_, this);
        std::uint8_t pod[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = kRate;
        info.channels = 2;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        ok_ = stream_ != nullptr &&
              pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                             PW_STREAM_FLAG_RT_PROCESS),
                                params, 1) == 0 &&
              pw_thread_loop_start(loop_) == 0;
    }
    ~Ear()
    {
        if (loop_ != nullptr)
            pw_thread_loop_stop(loop_);
        if (stream_ != nullptr)
            pw_stream_destroy(stream_);
        if (loop_ != nullptr)
            pw_thread_loop_destroy(loop_);
    }
    Ear(const Ear&) = delete;
    Ear& operator=(const Ear&) = delete;

    bool Ok() const { return ok_; }
    // Waits until the ear has heard cycles of `quantum` frames; false if it
    // did not within 5 s.
    bool HearsQuantum(std::uint32_t quantum) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (quantum_.load() != quantum && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return quantum_.load() == quantum;
    }
    // The sink's frame at monotonic time `ns`; -1 if no cycle was heard by then.
    double FrameAt(std::int64_t ns) const
    {
        const std::size_t n = cycles_.load();
        for (std::size_t i = n; i-- > 0;)
            if (cycle_[i].now <= ns)
                return static_cast<double>(cycle_[i].frame) + static_cast<double>(ns - cycle_[i].now) * kRate / 1e9;
        return -1;
    }
    std::size_t Onsets() const { return onsets_.load(); }
    std::int64_t Onset(std::size_t i) const { return onset_[i]; }
    long Loud(std::size_t i) const { return loud_[i].load(); }

private:
    static void Process(void* self)
    {
        auto& e = *static_cast<Ear*>(self);
        pw_time t{};
        pw_stream_get_time_n(e.stream_, &t, sizeof t);
        pw_buffer* b = pw_stream_dequeue_buffer(e.stream_);
        if (b == nullptr)
            return;
        const spa_data& d = b->buffer->datas[0];
        const std::uint32_t frames = d.chunk->size / (2 * sizeof(float));
        const auto* in = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
        const std::size_t c = e.cycles_.load();
        if (c < kCycles) {
            e.cycle_[c] = {t.now, e.heard_};
            e.cycles_.store(c + 1);
        }
        for (std::uint32_t i = 0; i < frames && d.data != nullptr; ++i) {
            const std::int64_t f = e.heard_ + i;
            if (in[2 * i] == 0.0f)
                continue;
            std::size_t k = e.onsets_.load();
            if (f - e.lastLoud_ > kQuiet && k < kOnsets) {
                e.onset_[k] = f;
                e.onsets_.store(++k);
            }
            if (k > 0)
                e.loud_[k - 1].fetch_add(1);
            e.lastLoud_ = f;
        }
        e.heard_ += frames;
        e.quantum_.store(frames);
        pw_stream_queue_buffer(e.stream_, b);
    }

    struct Cycle {
        std::int64_t now;
        std::int64_t frame;
    };
    static constexpr std::size_t kCycles = 1 << 14;
    static constexpr std::size_t kOnsets = 64;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};
    bool ok_ = false;
    std::array<Cycle, kCycles> cycle_{};
    std::atomic<std::size_t> cycles_{0};
    std::array<std::int64_t, kOnsets> onset_{};
    std::array<std::atomic<long>, kOnsets> loud_{};
    std::atomic<std::size_t> onsets_{0};
    std::atomic<std::uint32_t> quantum_{0};
    std::int64_t heard_ = 0; // the data thread's
    std::int64_t lastLoud_ = -1'000'000;
};

// PipeWire changes its quantum while the program plays (another program
// asks for a shorter or longer one): every sound is heard whole and once,
// the same number of the sink's frames after the frame of its call whatever
// the quantum. Run under with-pipewire.sh; pw-metadata forces each quantum.
TEST(QuantumChange, MovesNoSound)
{
    ASSERT_NE(std::getenv("PIPEWIRE_RUNTIME_DIR"), nullptr) << "harness missed: run under with-pipewire.sh";
    Ear ear;
    ASSERT_TRUE(ear.Ok()) << "harness missed: the ear's stream did not connect";
    const auto force = [](int quantum) {
        char command[128];
        std::snprintf(command, sizeof command, "pw-metadata -n settings 0 clock.force-quantum %d >/dev/null", quantum);
        return std::system(command) == 0;
    };
    ASSERT_TRUE(Play()); // opens the output
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(HeardThrough(), "pipewire") << "program missed: the sound went through another output";
    const std::size_t base = ear.Onsets();
    struct Asked {
        int quantum;
        double frame; // the sink's at the call
    };
    std::vector<Asked> asked;
    for (int quantum : {256, 2048, 128, 1024, 512, 2048, 256}) {
        ASSERT_TRUE(force(quantum)) << "harness missed: pw-metadata did not set the quantum";
        ASSERT_TRUE(ear.HearsQuantum(static_cast<std::uint32_t>(quantum)))
            << "harness missed: the graph did not take the quantum " << quantum;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int k = 0; k < 3; ++k) {
            asked.push_back({quantum, ear.FrameAt(NowNs())});
            ASSERT_TRUE(Play());
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    force(0);
    ASSERT_EQ(ear.Onsets() - base, asked.size()) << "program missed: not every sound was heard once";
    double fewest = INT64_MAX, most = INT64_MIN;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(ear.Loud(base + i), kSoundFrames) << "program missed: sound " << i << " not heard whole";
        const double lag = static_cast<double>(ear.Onset(base + i)) - asked[i].frame;
        std::printf("quantum %4d: sound %2zu heard %7.1f frames after the frame of its call\n", asked[i].quantum, i,
                    lag);
        fewest = std::min(fewest, lag);
        most = std::max(most, lag);
    }
    // Well under the smallest step a delay that grew with the quantum would
    // make (from 128 frames to 1024), with room for the call's own time.
    EXPECT_LE(most - fewest, 88) << "program missed: a change of the quantum moved the sounds";
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--output=", 9) == 0)
            g_output = argv[i] + 9;
    return RUN_ALL_TESTS();
}
