// The sound service's output on ALSA, through RtAudio. JACK and PulseAudio
// have outputs of their own (sound_jack.cpp, sound_pulse.cpp): RtAudio is
// never asked about them.
#include "backends.h"

#include "clock.h"
#include "immortal.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tpx::audio::Mixer;
using tpx::core::MonotonicNs;

constexpr unsigned kBufferFrames = 256;
constexpr double kMarginSeconds = 0.00075; // beyond one buffer, for the handoff to the audio thread
constexpr std::int64_t kFirstBufferWaitNs = 250'000'000;

// RtAudio itself writes some notes straight to std::cerr, past its error
// callback.
void QuietRtAudio(RtAudioError::Type, const std::string&) {}

int RenderCallback(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    const std::int64_t now = MonotonicNs();
    static_cast<Mixer*>(user)->Render(static_cast<float*>(out), static_cast<int>(frames), now);
    return 0;
}

class RtOutput final : public tpx::audio::Output {
public:
    explicit RtOutput(std::unique_ptr<RtAudio> rt) : rt_(std::move(rt)) {}

    bool Running() override { return rt_->isStreamOpen() && rt_->isStreamRunning(); }

    bool CloseStopped() override
    {
        try {
            if (rt_->isStreamOpen())
                rt_->closeStream();
        } catch (const std::exception&) {
        }
        return true;
    }

    void Close() override
    {
        try {
            if (rt_->isStreamOpen() && rt_->isStreamRunning())
                rt_->closeStream();
        } catch (const std::exception&) {
        }
    }

    // A stream that is open wakes its audio thread for every buffer: not
    // kept through a silence.
    bool ClosesWhenIdle() const override { return true; }

private:
    std::unique_ptr<RtAudio> rt_;
};

// The device the last output was opened on. Looking at the devices costs
// more than the open itself, so an output
// opened again, after a silence, goes to that device at once as long as it
// is there under its name.
struct Chosen {
    std::mutex lock;
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    unsigned device = 0;
    std::string name;
};

Chosen& TheChosen()
{
    static tpx::core::Immortal<Chosen> c;
    return *c;
}

void Remember(RtAudio::Api api, unsigned device, const std::string& name)
{
    Chosen& c = TheChosen();
    std::lock_guard<std::mutex> hold(c.lock);
    c.api = api;
    c.device = device;
    c.name = name;
}

// The device remembered for `api`, with what `audio` tells of it now; false
// if there is none, or it is not there any more under its name.
bool Remembered(RtAudio::Api api, RtAudio& audio, unsigned& device, RtAudio::DeviceInfo& info)
{
    {
        Chosen& c = TheChosen();
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.api != api || c.name.empty())
            return false;
        device = c.device;
        info.name = c.name;
    }
    const std::string name = info.name;
    try {
        info = audio.getDeviceInfo(device);
    } catch (const std::exception&) {
        return false; // no such device any more
    }
    return info.probed && info.outputChannels > 0 && info.name == name;
}

// Opens an output on `api`; null if there is none. Waits for the stream's
// first buffer, which sets the clock sounds are placed by.
std::unique_ptr<tpx::audio::Output> TryOpen(RtAudio::Api api)
{
    try {
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        unsigned device = 0;
        RtAudio::DeviceInfo info;
        if (!Remembered(api, *audio, device, info)) {
            const unsigned count = audio->getDeviceCount();
            if (count == 0)
                return nullptr;
            device = audio->getDefaultOutputDevice();
            if (device < count)
                info = audio->getDeviceInfo(device);
            for (unsigned d = 0; d < count && (!info.probed || info.outputChannels == 0); ++d) {
                device = d;
                info = audio->getDeviceInfo(d);
            }
            if (!info.probed || info.outputChannels == 0)
                return nullptr;
        }

        unsigned rate = 0;
        if (std::find(info.sampleRates.begin(), info.sampleRates.end(), 44100u) != info.sampleRates.end())
            rate = 44100;
        else if (info.preferredSampleRate != 0)
            rate = info.preferredSampleRate;
        else if (!info.sampleRates.empty())
            rate = info.sampleRates.back();
        else
            return nullptr;

        RtAudio::StreamParameters params;
        params.deviceId = device;
        params.nChannels = std::min(info.outputChannels, 2u);
        params.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = "tempix";
        const Mixer::Layout layout = Mixer::Layout::Interleaved;
        unsigned frames = kBufferFrames;
        const int margin = static_cast<int>(rate * kMarginSeconds + 0.5);
        // The latency depends on the buffer size the device grants; the
        // callback cannot run before the mixer exists, so make it with a
        // guess and replace it before the stream starts.
        auto mix = std::make_shared<Mixer>(static_cast<int>(params.nChannels), static_cast<int>(rate),
                                           static_cast<int>(frames) + margin, layout);
        audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, RenderCallback, mix.get(), &options,
                          QuietRtAudio);
        if (!audio->isStreamOpen())
            return nullptr;
        if (static_cast<int>(frames) + margin != mix->LatencyFrames()) {
            audio->closeStream();
            mix = std::make_shared<Mixer>(static_cast<int>(params.nChannels), static_cast<int>(rate),
                                          static_cast<int>(frames) + margin, layout);
            audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, RenderCallback, mix.get(), &options,
                              QuietRtAudio);
            if (!audio->isStreamOpen() || static_cast<int>(frames) + margin != mix->LatencyFrames())
                return nullptr;
        }
        audio->startStream();
        if (!audio->isStreamRunning()) {
            audio->closeStream();
            return nullptr;
        }
        const std::int64_t until = MonotonicNs() + kFirstBufferWaitNs;
        while (!mix->HasClock() && MonotonicNs() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        auto out = std::make_unique<RtOutput>(std::move(audio));
        out->mixer = std::move(mix);
        Remember(api, device, info.name);
        return out;
    } catch (const std::exception&) {
        // RtAudio closes what it opened when it is destroyed.
    }
    return nullptr;
}

} // namespace

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenAlsaOutput()
{
    return TryOpen(RtAudio::LINUX_ALSA);
}
