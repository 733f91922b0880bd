// The program's side of the MIDI chaos test (chaos.sh): clicks on the MIDI
// service as the program does (a note-on and its note-off each beat; a
// failed message closes the device, the next beat opens it again), while a
// JACK output of its own opens through the process's JACK owner and opens
// again whenever its server has gone, as the sound output does. Shutdown
// callbacks are held back now and then (shutdown_hold.cpp), as a busy
// machine delays them. No other JACK client runs in this process: every
// open goes through the owner. Runs until SIGTERM or SIGINT, then closes
// what it has open and prints what it did:
//   "beats B sent S failed F opened O sound-opens P"
// and before that a line for each open and failure of the device, with its
// time in seconds since the start: "T opened", "T failed CODE".
#include "hub_jack.h"
#include "sequencer_hook.h"
#include "service.h"
#include "shutdown_hold.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

std::atomic<bool> g_soundStop{false};
std::atomic<int> g_soundOpens{0};

int SoundProcess(void* handle, std::uint32_t frames, void* user)
{
    auto* port = static_cast<std::atomic<jack_port_t*>*>(user)->load();
    if (port) {
        auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = 0;
    }
    (void)handle;
    return 0;
}

// The sound output: open, a port, kept for a while or until its server has
// gone, closed, open again.
void Sound()
{
    std::mt19937 random(7);
    std::atomic<jack_port_t*> port{nullptr};
    while (!g_soundStop.load()) {
        tpx::jack::Callbacks callbacks;
        callbacks.process = SoundProcess;
        callbacks.user = &port;
        std::shared_ptr<tpx::jack::Client> client = tpx::jack::Open("Chaos Sound", callbacks);
        if (client) {
            g_soundOpens.fetch_add(1);
            tpx::jack::With(*client, [&](jack_client_t* c) {
                port.store(jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + random() % 900);
            while (!g_soundStop.load() && tpx::jack::Alive(*client) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            client.reset(); // the process callback ends with the client
            port.store(nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    }
}

} // namespace

int main()
{
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is
    std::thread sound(Sound);
    std::mt19937 random(11);
    long beats = 0, sent = 0, failed = 0, opened = 0;
    HMIDIOUT h = nullptr;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (!g_stop) {
        // Now and then the shutdown callbacks come late.
        if (beats % 40 == 0)
            TpxHoldShutdownCallbacks(static_cast<int>(random() % 3) * 150);
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
        ++beats;
        if (!h) {
            if (midiOutGetNumDevs() == 0 || midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
                h = nullptr;
                continue;
            }
            ++opened;
            std::printf("%.2f opened\n", since());
        }
        const MMRESULT on = midiOutShortMsg(h, 0x00404B99);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const MMRESULT off = midiOutShortMsg(h, 0x00004B99);
        if (on == MMSYSERR_NOERROR && off == MMSYSERR_NOERROR) {
            ++sent;
        } else {
            ++failed;
            std::printf("%.2f failed %u %u\n", since(), on, off);
            midiOutClose(h);
            h = nullptr;
        }
    }
    if (h)
        midiOutClose(h);
    TpxHoldShutdownCallbacks(0);
    g_soundStop.store(true);
    sound.join();
    std::printf("beats %ld sent %ld failed %ld opened %ld sound-opens %d\n", beats, sent, failed, opened,
                g_soundOpens.load());
    return 0;
}
