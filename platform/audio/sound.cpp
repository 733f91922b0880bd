// The sound services: sndPlaySoundA for WAVE images in memory and Beep, both
// played through the output of the backend linked in (output.h). The output
// is opened when the first sound wants it; nothing is touched at program
// start. After some seconds of silence it is closed again, where the backend
// asks for that, so that a program that has stopped clicking costs nothing
// (an open stream's audio thread wakes for every buffer), and the next sound
// opens it anew.
//
// No call here waits long on a server: one that does not answer (a JACK
// server that was stopped) counts as absent. The output is opened on a
// thread of its own and waited for only briefly; a stream that renders no
// more buffers is not waited for; at exit, a server that hangs is left alone.
#include "win32.h"

#include "ahead.h"
#include "convert.h"
#include "output.h"
#include "wavimage.h"

#include "clock.h"
#include "immortal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tpx::audio::Clip;
using tpx::audio::Mixer;
using tpx::audio::PcmSound;

using tpx::core::kServerWait; // for an open: it takes no longer unless its server hangs
using tpx::core::MonotonicNs;

constexpr std::int64_t kRetryNs = 2'000'000'000;
constexpr std::int64_t kEndWaitNs = 250'000'000; // beyond a sound's end, should the stream lag
constexpr std::int64_t kStallNs = 200'000'000;   // without a buffer: the stream has stalled
// Silence after which the output is closed. Longer than the beat at the
// slowest tempo (5 s at 12 BPM), with room for a busy machine: a click that
// sounds at all keeps the output open, and each beat is placed as exactly
// as the one before.
constexpr std::int64_t kIdleCloseNs = 6'500'000'000;
constexpr std::size_t kCachedImages = 8;

void SleepUntil(std::int64_t ns)
{
    if (ns == Mixer::kNoClock)
        return; // no moment: the stream's clock is not known yet
    const std::int64_t d = ns - MonotonicNs();
    if (d > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(d));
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

// The output is opened on a thread of its own, so that the first sound does
// not hold its caller (opening a JACK client takes a good part of a second).
// A sound asked for meanwhile waits for the output and is played as soon as
// it is there, unless a later request or a stop replaces it; Beep and
// synchronous sounds wait for the output themselves, but only while the open
// is young: one that takes longer waits for a server that does not answer,
// and may never end (it is left to itself, and ends when the server answers
// again).
struct Sound {
    enum class State { Closed, Opening, Open };

    std::mutex lock;                 // the callers' side
    std::condition_variable settled; // an open ended
    std::condition_variable idle;    // for the idle closer: the output opened, or the program exits
    std::condition_variable closed;  // an idle close ended
    State state = State::Closed;
    bool closing = false;          // an idle close is under way (the output is Closed meanwhile)
    bool closerStarted = false;    // the idle closer's thread runs
    std::int64_t soundEnd = 0;     // when the last sound asked of the open output ends
    std::uint64_t lastRequest = 0; // the open mixer's number of the last request made of it
    std::unique_ptr<tpx::audio::Output> out;
    std::int64_t nextTry = INT64_MIN;
    std::int64_t openStarted = 0;
    Image* waiting = nullptr;   // to play once the output is open
    std::int64_t waitingAt = 0; // when it was asked for
    std::uint64_t requests = 0; // counts requests: a caller waiting for the output sees whether a later one came
    bool exiting = false;
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<Clip>> retired;                 // until the audio thread lets go
    std::vector<std::unique_ptr<tpx::audio::Output>> abandoned; // outputs of a JACK server that has gone, never closed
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

    // A request `request` made of the open output at `at`, `frames` long (0
    // for a stop): the output stays open until some seconds after its end.
    // Called with `lock` held.
    void Heard(std::uint64_t request, std::int64_t at, std::int64_t frames)
    {
        if (request == 0)
            return;
        lastRequest = request;
        const Mixer& m = *out->mixer;
        std::int64_t end = m.TimeOfFrame(std::max<std::int64_t>(m.StartFrame(at), 0) + frames);
        if (end == Mixer::kNoClock)
            end = at + (frames + m.LatencyFrames()) * 1'000'000'000LL / m.Rate();
        soundEnd = std::max(soundEnd, end);
    }

    // The idle closer: closes the output once it has been silent for
    // kIdleCloseNs. It sleeps until that moment and looks again when it
    // comes: while sounds are played it wakes once in that time, and not at
    // all while the output is closed or is one that stays open.
    void CloseWhenIdle()
    {
        std::unique_lock<std::mutex> held(lock);
        while (!exiting) {
            if (state != State::Open || !out->ClosesWhenIdle()) {
                idle.wait(held);
                continue;
            }
            const std::int64_t now = MonotonicNs();
            const std::int64_t due = soundEnd + kIdleCloseNs;
            if (now < due) {
                idle.wait_for(held, std::chrono::nanoseconds(due - now));
                continue;
            }
            if (!out->Running()) {
                Drop(); // stopped on its own
                continue;
            }
            // Still sounding after all (a stream that fell behind), or a
            // server that does not answer, whose client a close would wait
            // for: looked at again later.
            if (!out->mixer->Ended(lastRequest) || Stalled(now)) {
                soundEnd = now;
                continue;
            }
            // Closed without the lock: the callers go on meanwhile, and a
            // sound asked for now opens the output anew once this close
            // has ended.
            std::unique_ptr<tpx::audio::Output> old = std::move(out);
            state = State::Closed;
            closing = true;
            held.unlock();
            old->Close();
            old->mixer->Reset(); // its audio thread has gone
            old.reset();
            held.lock();
            closing = false;
            closed.notify_all();
        }
    }

    // The output if it is open; otherwise starts opening it, unless the last
    // attempt failed only a moment ago. Called with `lock` held.
    Mixer* Output()
    {
        if (state == State::Open) {
            if (out->Running())
                return out->mixer.get();
            Drop();
        }
        if (state == State::Closed && !exiting && MonotonicNs() >= nextTry)
            StartOpening();
        return nullptr;
    }

    // A stream that stopped on its own: closed, or left alone where the
    // backend says so (with its mixer, which its callback may still see).
    void Drop()
    {
        if (out->CloseStopped())
            out->mixer->Reset(); // no audio thread any more
        else
            abandoned.push_back(std::move(out));
        out.reset();
        state = State::Closed;
    }

    void StartOpening()
    {
        tpx::audio::PrepareOutputs();
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            std::atexit(AtExit);
        }
        try {
            if (!closerStarted) {
                std::thread(&Sound::CloseWhenIdle, this).detach();
                closerStarted = true;
            }
            std::thread(&Sound::OpenInBackground, this).detach();
            state = State::Opening;
            openStarted = MonotonicNs();
        } catch (const std::exception&) {
            nextTry = MonotonicNs() + kRetryNs;
        }
    }

    void OpenInBackground()
    {
        {
            // An idle close still under way ends first: the output's client
            // is then gone before the new one comes.
            std::unique_lock<std::mutex> held(lock);
            closed.wait(held, [&] { return !closing; });
        }
        // A JACK server that refuses a new client for a moment is asked
        // again by the JACK owner (jack/hub.h), as for every client of the
        // process.
        std::unique_ptr<tpx::audio::Output> opened = tpx::audio::OpenOutput();
        std::lock_guard<std::mutex> hold(lock);
        if (opened) {
            out = std::move(opened);
            state = State::Open;
            lastRequest = 0;
            soundEnd = MonotonicNs();
            // Placed by the time it was asked for, as every later sound:
            // where the output opened within the output's delay (a JACK
            // client kept from before only activated), it sounds on time.
            if (waiting != nullptr) {
                if (Clip* clip = ClipFor(*waiting, *out->mixer))
                    Heard(out->mixer->Play(clip, waitingAt), waitingAt, clip->frames);
            }
            idle.notify_all();
        } else {
            state = State::Closed;
            nextTry = MonotonicNs() + kRetryNs;
        }
        waiting = nullptr;
        settled.notify_all();
    }

    // For a caller that waits for the output: the output once the open has
    // ended, null if there is none, the open takes too long, or a later
    // request has replaced this one.
    Mixer* AwaitOutput(std::unique_lock<std::mutex>& held)
    {
        Mixer* m = Output();
        if (m != nullptr || state != State::Opening)
            return m;
        waiting = nullptr;
        const std::uint64_t mine = ++requests;
        const auto left = std::chrono::nanoseconds(openStarted - MonotonicNs()) + kServerWait;
        if (left.count() > 0)
            settled.wait_for(held, left, [&] { return state != State::Opening; });
        if (requests != mine || state != State::Open)
            return nullptr;
        return Output();
    }

    // Whether the open stream has rendered nothing for a while: its server
    // does not answer. Called with `lock` held.
    bool Stalled(std::int64_t now) const
    {
        const std::int64_t last = out ? out->mixer->LastRenderNs() : Mixer::kNoClock;
        return last != Mixer::kNoClock && now - last > kStallNs;
    }

    // At exit, the stream is closed before the libraries under it go: its
    // thread must not run into them. An open still under way is waited for
    // as briefly as by Beep. A stream whose server does not answer is left
    // open (its thread waits for the server), and so is one whose close does
    // not end in time.
    static void AtExit()
    {
        Sound& s = TheSound();
        std::unique_lock<std::mutex> held(s.lock);
        s.exiting = true;
        s.waiting = nullptr;
        s.idle.notify_all();
        const auto left = std::chrono::nanoseconds(s.openStarted - MonotonicNs()) + kServerWait;
        if (s.state == State::Opening && left.count() > 0)
            s.settled.wait_for(held, left, [&] { return s.state != State::Opening; });
        // An idle close under way ends before the libraries go, unless its
        // server hangs.
        if (s.closing)
            s.closed.wait_for(held, tpx::audio::kCloseAtExitWait, [&] { return !s.closing; });
        if (s.state != State::Open || s.Stalled(MonotonicNs()))
            return;
        tpx::audio::Output* output = s.out.get(); // the Sound is never destroyed, nor its open output
        auto closed = std::make_shared<std::promise<void>>();
        std::future<void> done = closed->get_future();
        try {
            std::thread([output, closed] {
                output->Close();
                closed->set_value();
            }).detach();
        } catch (const std::exception&) {
            return;
        }
        held.unlock();
        done.wait_for(tpx::audio::kCloseAtExitWait);
    }

    static Sound& TheSound();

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
            if (oldest->get() == waiting)
                waiting = nullptr;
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

Sound& Sound::TheSound()
{
    static tpx::core::Immortal<Sound> s; // lives to the end of the process, with the audio thread
    return *s;
}

// Waits until the stream has played a request out, unless it stalls.
void WaitForEnd(const std::shared_ptr<Mixer>& mixer, std::uint64_t request, std::int64_t endNs)
{
    if (endNs == Mixer::kNoClock)
        endNs = MonotonicNs(); // before the stream's first buffer: its end is not known
    SleepUntil(endNs);
    const std::int64_t give_up = std::max(endNs, MonotonicNs()) + kEndWaitNs;
    for (std::int64_t now = MonotonicNs(); !mixer->Ended(request) && now < give_up; now = MonotonicNs()) {
        const std::int64_t last = mixer->LastRenderNs(); // kNoClock: none rendered yet
        if (last == Mixer::kNoClock || now - last > kStallNs)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

void tpx::audio::OpenAhead(void (*first)())
{
    try {
        std::thread([first] {
            PrepareOutputs();
            if (first != nullptr)
                first();
            OpenOutputAhead();
        }).detach();
    } catch (const std::exception&) {
        // no thread: the first sound opens the output as ever
    }
}

BOOL WINAPI sndPlaySoundA(LPCSTR pszSound, UINT fuSound)
{
    const std::int64_t now = MonotonicNs();
    if ((fuSound & SND_MEMORY) == 0 && pszSound != nullptr)
        return FALSE; // no files or named system sounds here
    Sound& s = Sound::TheSound();
    std::unique_lock<std::mutex> lock(s.lock);
    s.Sweep();
    if (pszSound == nullptr) {
        ++s.requests;
        s.waiting = nullptr;
        if (s.state == Sound::State::Open) {
            s.Heard(s.out->mixer->Stop(now), now, 0);
            s.out->Withdraw();
        }
        return TRUE;
    }
    const std::size_t length = tpx::audio::RiffImageLength(pszSound);
    if (length == 0 || length > tpx::audio::kMaxImageBytes)
        return FALSE;
    Image& im = s.Find(pszSound, length);
    if (!im.valid)
        return FALSE;
    const bool async = (fuSound & SND_ASYNC) != 0;
    Mixer* m = s.Output();
    if (m == nullptr && s.state == Sound::State::Opening && async) {
        ++s.requests;
        s.waiting = &im;
        s.waitingAt = now;
        return TRUE; // played once the output is open
    }
    if (m == nullptr && !async)
        m = s.AwaitOutput(lock);
    if (m == nullptr)
        return s.state == Sound::State::Open; // replaced by a later request, or no output
    ++s.requests;
    s.waiting = nullptr;
    Clip* clip = s.ClipFor(im, *m);
    if (clip == nullptr)
        return FALSE;
    const std::int64_t at = async ? now : MonotonicNs();
    const std::uint64_t request = m->Play(clip, at);
    if (request == 0)
        return FALSE;
    s.Heard(request, at, clip->frames);
    if (!async) {
        std::shared_ptr<Mixer> keep = s.out->mixer;
        const std::int64_t endNs = keep->TimeOfFrame(std::max<std::int64_t>(keep->StartFrame(at), 0) + clip->frames);
        lock.unlock();
        WaitForEnd(keep, request, endNs);
    }
    return TRUE;
}

BOOL WINAPI Beep(DWORD dwFreq, DWORD dwDuration)
{
    if (dwFreq < 37 || dwFreq > 32767)
        return FALSE;
    Sound& s = Sound::TheSound();
    std::unique_lock<std::mutex> lock(s.lock);
    s.Sweep();
    Mixer* m = s.AwaitOutput(lock);
    if (m == nullptr)
        return s.state == Sound::State::Open; // replaced by a later request, or no output
    ++s.requests;
    s.waiting = nullptr;
    const std::int64_t now = MonotonicNs();
    if (s.Stalled(now))
        return FALSE; // its server does not answer: no tone, and no waiting for one
    const std::int64_t frames = (static_cast<std::int64_t>(dwDuration) * m->Rate() + 500) / 1000;
    if (frames == 0)
        return TRUE;
    const std::uint64_t request = m->Tone(dwFreq, frames, now);
    if (request == 0)
        return FALSE;
    s.Heard(request, now, frames);
    std::shared_ptr<Mixer> keep = s.out->mixer;
    const std::int64_t endNs = keep->TimeOfFrame(std::max<std::int64_t>(keep->StartFrame(now), 0) + frames);
    lock.unlock();
    WaitForEnd(keep, request, endNs);
    return TRUE;
}
