// How long the calls that reach a healthy JACK server take, against the
// 0.4 s their callers wait before they take the server as absent: counting
// the MIDI devices, opening and closing one, and opening the sound output
// (from the first sound until a beep plays). Each run is a fresh process, as
// a program start is; MIDI goes to a JACK MIDI input of the bench's own.
//
// Run it on a JACK server, e.g.:
//   tests/support/with-jackd.sh build/bench/audio/audio_open_bench [RUNS]
// Compare the figures with a busy machine (other processes keeping the
// cores busy).
#include "clickwav.h"
#include "sequencer_hook.h"
#include "win32.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One run: prints "count open close output" in milliseconds.
int Child()
{
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK MIDI even where ALSA is
    auto t = Clock::now();
    const UINT devices = midiOutGetNumDevs();
    const double count = Ms(t);
    HMIDIOUT h = nullptr;
    t = Clock::now();
    const MMRESULT opened = midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL);
    const double open = Ms(t);
    midiOutShortMsg(h, 0x00004B99);
    t = Clock::now();
    midiOutClose(h);
    const double close = Ms(t);
    t = Clock::now();
    sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC);
    while (!Beep(2160, 4) && Ms(t) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double output = Ms(t);
    if (devices != 1 || opened != MMSYSERR_NOERROR) {
        std::printf("failed: %u devices in %.1f ms, open gave %u in %.1f ms\n", devices, count, opened, open);
        return 2;
    }
    std::printf("%.1f %.1f %.1f %.1f\n", count, open, close, output);
    return 0;
}

struct Figures {
    std::vector<double> v;
    void Print(const char* what)
    {
        std::sort(v.begin(), v.end());
        if (v.empty())
            return;
        const int over = static_cast<int>(std::count_if(v.begin(), v.end(), [](double x) { return x > 400; }));
        std::printf("%-22s median %7.1f ms   max %7.1f ms   over 400 ms: %d of %zu\n", what, v[v.size() / 2], v.back(),
                    over, v.size());
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return Child();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    jack_client_t* synth = jack_client_open("Synth", JackNoStartServer, nullptr);
    if (!synth) {
        std::fprintf(stderr, "no JACK server: run under tests/support/with-jackd.sh\n");
        return 1;
    }
    jack_port_register(synth, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_activate(synth);

    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return 1;
    Figures counts, opens, closes, outputs;
    for (int i = 0; i < runs; ++i) {
        int out[2];
        if (pipe(out) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char child[] = "--child";
        char* args[] = {exe, child, nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, exe, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0)
            return 1;
        char line[128] = {};
        const ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        double a = 0, b = 0, c = 0, d = 0;
        if (n <= 0 || std::sscanf(line, "%lf %lf %lf %lf", &a, &b, &c, &d) != 4) {
            std::printf("run %d %s", i, n > 0 ? line : "failed\n");
            continue;
        }
        counts.v.push_back(a);
        opens.v.push_back(b);
        closes.v.push_back(c);
        outputs.v.push_back(d);
    }
    counts.Print("MIDI: count devices");
    opens.Print("MIDI: open device");
    closes.Print("MIDI: close device");
    outputs.Print("sound output: open");
    jack_client_close(synth);
    return 0;
}
