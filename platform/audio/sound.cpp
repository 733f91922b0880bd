// The sound services: sndPlaySoundA for WAVE images in memory and Beep, both
// played through RtAudio on what the machine has (a JACK server, else
// PulseAudio or PipeWire's server for it, else ALSA). The output is opened
// when the first sound wants it; nothing is touched at program start.
#include "win32.h"

#include "convert.h"
#include "mixer.h"
#include "wavimage.h"

#include <rtaudio/RtAudio.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using tpx::audio::Clip;
using tpx::audio::Mixer;
using tpx::audio::PcmSound;

constexpr unsigned kBufferFrames = 256;
constexpr double kMarginSeconds = 0.00075; // beyond one buffer, for the handoff to the audio thread
constexpr std::int64_t kRetryNs = 2'000'000'000;
constexpr std::int64_t kFirstBufferWaitNs = 250'000'000;
constexpr std::int64_t kEndWaitNs = 250'000'000; // beyond a sound's end, should the stream stall
constexpr std::size_t kCachedImages = 8;

std::int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t ns)
{
    const std::int64_t d = ns - NowNs();
    if (d > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(d));
}

// The libraries under RtAudio print their complaints on stderr; a program
// without sound has nothing to complain about.
void QuietJack(const char*) {}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietRtAudio(RtAudioError::Type, const std::string&) {}

void QuietLibraries()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    snd_lib_error_set_handler(QuietAlsa);
}

int RenderCallback(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    const std::int64_t now = NowNs();
    static_cast<Mixer*>(user)->Render(static_cast<float*>(out), static_cast<int>(frames), now);
    return 0;
}

// A decoded image, known by its address and its bytes.
struct Image {
    const void* address = nullptr;
    std::vector<unsigned char> bytes;
    bool valid = false;
    PcmSound pcm;
    std::unique_ptr<Clip> clip; // for the output as it is now
    int clipChannels = 0;
    int clipRate = 0;
    std::uint64_t lastUse = 0;
};

struct Sound {
    std::mutex lock; // the callers' side
    std::unique_ptr<RtAudio> rt;
    std::shared_ptr<Mixer> mixer;
    std::int64_t nextTry = INT64_MIN;
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<Clip>> retired; // until the audio thread lets go
    std::uint64_t uses = 0;

    void Retire(std::unique_ptr<Clip> clip)
    {
        if (clip)
            retired.push_back(std::move(clip));
    }
    void Sweep()
    {
        std::erase_if(retired, [](const std::unique_ptr<Clip>& c) { return c->users.load() == 0; });
    }

    void Close()
    {
        if (rt) {
            try {
                if (rt->isStreamRunning())
                    rt->abortStream();
                if (rt->isStreamOpen())
                    rt->closeStream();
            } catch (const std::exception&) {
            }
            rt.reset();
        }
        if (mixer) {
            mixer->Reset(); // no audio thread any more
            mixer.reset();
        }
    }

    bool TryOpen(RtAudio::Api api)
    {
        try {
            auto audio = std::make_unique<RtAudio>(api);
            audio->showWarnings(false);
            const unsigned count = audio->getDeviceCount();
            if (count == 0)
                return false;
            unsigned device = audio->getDefaultOutputDevice();
            RtAudio::DeviceInfo info;
            if (device < count)
                info = audio->getDeviceInfo(device);
            for (unsigned d = 0; d < count && (!info.probed || info.outputChannels == 0); ++d) {
                device = d;
                info = audio->getDeviceInfo(d);
            }
            if (!info.probed || info.outputChannels == 0)
                return false;

            unsigned rate = 0;
            if (std::find(info.sampleRates.begin(), info.sampleRates.end(), 44100u) != info.sampleRates.end())
                rate = 44100;
            else if (info.preferredSampleRate != 0)
                rate = info.preferredSampleRate;
            else if (!info.sampleRates.empty())
                rate = info.sampleRates.back();
            else
                return false;

            RtAudio::StreamParameters params;
            params.deviceId = device;
            params.nChannels = std::min(info.outputChannels, 2u);
            params.firstChannel = 0;
            RtAudio::StreamOptions options;
            options.streamName = "tempix";
            unsigned frames = kBufferFrames;
            const int margin = static_cast<int>(rate * kMarginSeconds + 0.5);
            // The latency depends on the buffer size the device grants; the
            // callback cannot run before the mixer exists, so make it with a
            // guess and replace it before the stream starts.
            auto mix = std::make_shared<Mixer>(static_cast<int>(params.nChannels), static_cast<int>(rate),
                                               static_cast<int>(frames) + margin);
            audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, RenderCallback, mix.get(), &options,
                              QuietRtAudio);
            if (!audio->isStreamOpen())
                return false;
            if (static_cast<int>(frames) + margin != mix->LatencyFrames()) {
                audio->closeStream();
                mix = std::make_shared<Mixer>(static_cast<int>(params.nChannels), static_cast<int>(rate),
                                              static_cast<int>(frames) + margin);
                audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, RenderCallback, mix.get(), &options,
                                  QuietRtAudio);
                if (!audio->isStreamOpen() || static_cast<int>(frames) + margin != mix->LatencyFrames())
                    return false;
            }
            audio->startStream();
            if (!audio->isStreamRunning()) {
                audio->closeStream();
                return false;
            }
            rt = std::move(audio);
            mixer = std::move(mix);
            // Sounds are placed by the stream's clock, which the first buffer sets.
            const std::int64_t until = NowNs() + kFirstBufferWaitNs;
            while (!mixer->HasClock() && NowNs() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            return true;
        } catch (const std::exception&) {
            Close();
            return false;
        }
    }

    // The output, opened if need be; null when there is none.
    Mixer* Output()
    {
        if (rt && rt->isStreamOpen() && rt->isStreamRunning())
            return mixer.get();
        Close();
        const std::int64_t now = NowNs();
        if (now < nextTry)
            return nullptr;
        nextTry = now + kRetryNs;
        QuietLibraries();
        std::vector<RtAudio::Api> compiled;
        RtAudio::getCompiledApi(compiled);
        for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
            if (std::find(compiled.begin(), compiled.end(), api) != compiled.end() && TryOpen(api))
                return mixer.get();
        }
        return nullptr;
    }

    Image& Find(const void* address, std::size_t length)
    {
        const unsigned char* p = static_cast<const unsigned char*>(address);
        for (auto& im : images) {
            if (im->address == address && im->bytes.size() == length && std::memcmp(im->bytes.data(), p, length) == 0) {
                im->lastUse = ++uses;
                return *im;
            }
        }
        if (images.size() >= kCachedImages) {
            auto oldest = std::min_element(images.begin(), images.end(),
                                           [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
            Retire(std::move((*oldest)->clip));
            images.erase(oldest);
        }
        auto im = std::make_unique<Image>();
        im->address = address;
        im->bytes.assign(p, p + length);
        im->valid = tpx::audio::DecodeWaveImage(im->bytes.data(), length, im->pcm);
        im->lastUse = ++uses;
        images.push_back(std::move(im));
        return *images.back();
    }

    Clip* ClipFor(Image& im, const Mixer& m)
    {
        if (im.clip && im.clipChannels == m.Channels() && im.clipRate == m.Rate())
            return im.clip.get();
        Retire(std::move(im.clip));
        auto clip = std::make_unique<Clip>();
        if (!tpx::audio::ConvertSound(im.pcm, m.Channels(), m.Rate(), clip->samples))
            return nullptr;
        clip->frames = static_cast<std::int64_t>(clip->samples.size()) / m.Channels();
        im.clip = std::move(clip);
        im.clipChannels = m.Channels();
        im.clipRate = m.Rate();
        return im.clip.get();
    }
};

Sound& TheSound()
{
    static Sound* s = new Sound; // lives to the end of the process, with the audio thread
    return *s;
}

// Waits until the stream has played a request out.
void WaitForEnd(const std::shared_ptr<Mixer>& mixer, std::uint64_t request, std::int64_t endNs)
{
    SleepUntil(endNs);
    const std::int64_t give_up = std::max(endNs, NowNs()) + kEndWaitNs;
    while (!mixer->Ended(request) && NowNs() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

BOOL WINAPI sndPlaySoundA(LPCSTR pszSound, UINT fuSound)
{
    const std::int64_t now = NowNs();
    if ((fuSound & SND_MEMORY) == 0 && pszSound != nullptr)
        return FALSE; // no files or named system sounds here
    Sound& s = TheSound();
    std::unique_lock<std::mutex> lock(s.lock);
    s.Sweep();
    if (pszSound == nullptr) {
        if (s.mixer)
            s.mixer->Stop(now);
        return TRUE;
    }
    const std::size_t length = tpx::audio::RiffImageLength(pszSound);
    if (length == 0 || length > tpx::audio::kMaxImageBytes)
        return FALSE;
    Image& im = s.Find(pszSound, length);
    if (!im.valid)
        return FALSE;
    Mixer* m = s.Output();
    if (m == nullptr)
        return FALSE;
    Clip* clip = s.ClipFor(im, *m);
    if (clip == nullptr)
        return FALSE;
    const std::uint64_t request = m->Play(clip, now);
    if (request == 0)
        return FALSE;
    if ((fuSound & SND_ASYNC) == 0) {
        std::shared_ptr<Mixer> keep = s.mixer;
        const std::int64_t endNs = keep->TimeOfFrame(std::max<std::int64_t>(keep->StartFrame(now), 0) + clip->frames);
        lock.unlock();
        WaitForEnd(keep, request, endNs);
    }
    return TRUE;
}

BOOL WINAPI Beep(DWORD dwFreq, DWORD dwDuration)
{
    const std::int64_t now = NowNs();
    if (dwFreq < 37 || dwFreq > 32767)
        return FALSE;
    Sound& s = TheSound();
    std::unique_lock<std::mutex> lock(s.lock);
    s.Sweep();
    Mixer* m = s.Output();
    if (m == nullptr)
        return FALSE;
    const std::int64_t frames = (static_cast<std::int64_t>(dwDuration) * m->Rate() + 500) / 1000;
    if (frames == 0)
        return TRUE;
    const std::uint64_t request = m->Tone(dwFreq, frames, now);
    if (request == 0)
        return FALSE;
    std::shared_ptr<Mixer> keep = s.mixer;
    const std::int64_t endNs = keep->TimeOfFrame(std::max<std::int64_t>(keep->StartFrame(now), 0) + frames);
    lock.unlock();
    WaitForEnd(keep, request, endNs);
    return TRUE;
}
