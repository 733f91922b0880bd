// Whether the program offers MIDI: the "MIDI" button at start, with and
// without a MIDI input on the JACK server and with a server that does not
// answer, counted ahead (as the process entry does) or by the dialog alone.
// The real program and layer under Qt's offscreen platform, on a JACK
// server of its own (with-jackd.sh), or on PipeWire's JACK (pw-jack inside
// with-pipewire.sh, the PipeWire daemon the server that stops); one case per
// process. The synthesizer
// is a process of its own (jack_midi_dump), so that this process has no
// JACK client before the count. Afterwards no client of the count is left
// on the server.
#include "harness.h"
#include "service.h"
#include "resource.h"
#include "sequencer_hook.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

pid_t ServerPid()
{
    const char* pid = std::getenv("TPX_JACKD_PID");
    if (!pid)
        pid = std::getenv("TPX_PIPEWIRE_PID");
    return pid ? static_cast<pid_t>(std::atol(pid)) : 0;
}

// What jack_lsp lists now.
std::string Ports()
{
    std::string out;
    if (std::FILE* p = popen("jack_lsp 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    return out;
}

// A synthesizer with one MIDI input, "tpx-synth:input", in a process of its
// own. A busy JACK server now and then refuses a new client for a moment
// (jack_midi_dump then ends at once): it is started again.
class Synth {
public:
    ~Synth() { Stop(); }
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            Spawn();
            for (int i = 0; pid_ > 0 && i < 250; ++i) {
                if (Ports().find("tpx-synth:input") != std::string::npos)
                    return true;
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    std::printf("the synthesizer could not join the server; starting it again\n");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            Stop();
        }
        return false;
    }

private:
    void Spawn()
    {
        char prog[] = "jack_midi_dump";
        char name[] = "tpx-synth";
        char* argv[] = {prog, name, nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, prog, &fa, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

// Whether a client named "Tempix" (the service's look at the
// server) is on the server; waits up to `ms` for it to go.
bool MonitorGoneWithin(int ms)
{
    jack_client_t* me = jack_client_open("tpx-radio-look", JackNoStartServer, nullptr);
    if (me == nullptr) {
        ADD_FAILURE() << "harness missed: no JACK client for the look at the server";
        return false;
    }
    bool gone = false;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!gone) {
        char* uuid = jack_get_uuid_for_client_name(me, "Tempix");
        gone = uuid == nullptr;
        jack_free(uuid);
        if (gone || Clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_client_close(me);
    return gone;
}

struct Case {
    bool synth;   // a MIDI input on the server
    bool stuck;   // the server stopped (SIGSTOP) from before the count until the dialog is shown
    bool ahead;   // counted ahead, as the process entry does
    bool enabled; // the "MIDI" button
};

void StartWith(const Case& c)
{
    ASSERT_GT(ServerPid(), 0) << "harness missed: no server's pid: run under with-jackd.sh or with-pipewire.sh";
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is
    std::optional<Synth> synth;
    if (c.synth) {
        synth.emplace();
        ASSERT_TRUE(synth->Start()) << "harness missed: the synthesizer's port did not appear";
    }
    if (c.stuck)
        kill(ServerPid(), SIGSTOP);
    const auto t0 = Clock::now();
    if (c.ahead)
        tpx::midi::CountAhead();
    bool shown = false, enabled = false;
    double ms = 0;
    RunTempix([&](HWND dlg) {
        ms = Ms(Clock::now() - t0);
        shown = true;
        enabled = IsWindowEnabled(GetDlgItem(dlg, RAD_MIDI)) != FALSE;
    });
    if (c.stuck)
        kill(ServerPid(), SIGCONT);
    std::printf("the dialog was shown %.0f ms after the count began\n", ms);
    ASSERT_TRUE(shown);
    EXPECT_EQ(enabled, c.enabled) << "program missed: the MIDI button";
    // The bound for a server that does not answer is 0.5 s; a
    // second leaves room for a busy machine.
    if (c.stuck) {
        EXPECT_LT(ms, 1000) << "program missed: the window waited for the stopped server";
    }
    // The count keeps no client on the server; one that waited for the
    // stopped server leaves once it answers again.
    EXPECT_TRUE(MonitorGoneWithin(c.stuck ? 8000 : 3000)) << "program missed: the count's JACK client stayed";
}

// clang-format off
TEST(MidiAtStart, AnOutputCountedAhead)          { StartWith({true, false, true, true}); }
TEST(MidiAtStart, AnOutputCountedByTheDialog)    { StartWith({true, false, false, true}); }
TEST(MidiAtStart, NoOutputs)                     { StartWith({false, false, true, false}); }
TEST(MidiAtStart, AStoppedServerCountedAhead)    { StartWith({true, true, true, false}); }
TEST(MidiAtStart, AStoppedServerCountedByTheDialog) { StartWith({true, true, false, false}); }
// clang-format on

} // namespace
