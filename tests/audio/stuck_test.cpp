// The sound service with a JACK server that stops answering (SIGSTOP) and
// answers again (SIGCONT), run under with-jackd.sh, which names the server's
// process. One case per process: the output opens only once.
//   BeforeTheOutputOpens  the server stopped before the first sound
//   WhenTheStreamStalls   the server stopped while the output plays
//   ExitWhileStopped      a process with an open output ends at once
//   ThroughTheSilence     the server stopped while the output is silent, past
//                         the time it is closed after
// No call may wait long for the stopped server; once it answers again, the
// sounds play. How long the calls took is printed.
#include "clickwav.h"
#include "jack_recorder.h"
#include "stopped_server.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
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

using namespace tpxtest; // NOLINT(google-build-using-namespace): the stopped server's and the ports' helpers

constexpr UINT kAsync = SND_MEMORY | SND_ASYNC;

// Counts the frames with sound on the program's first output port, from
// the moment it can be connected.
class Listener {
public:
    Listener()
    {
        client_ = jack_client_open("tpx-listener", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, Process, this);
        jack_activate(client_);
    }
    ~Listener()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }
    bool Connect(int ms) { return ConnectFirstOutput(client_, "^tempix:", JACK_DEFAULT_AUDIO_TYPE, in_, ms); }
    long Loud() const { return loud_.load(); }
    // Whether the program has an output port now.
    bool PortThere() const { return OutputThere(client_, "^tempix:"); }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        auto* l = static_cast<Listener*>(self);
        const float* in = static_cast<const float*>(jack_port_get_buffer(l->in_, n));
        long count = 0;
        for (jack_nframes_t i = 0; i < n; ++i)
            count += in[i] != 0.0f;
        l->loud_.fetch_add(count);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<long> loud_{0};
};

// Plays the click every 100 ms until the listener hears it; false if it
// did not within `ms`.
bool ClickHeard(Listener& ear, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ear.Loud() > 0)
            return true;
    }
    return false;
}

TEST(StoppedServer, BeforeTheOutputOpens)
{
    ASSERT_GT(ServerPid(), 0) << "TPX_JACKD_PID not set: run under with-jackd.sh";
    Stopped stopped(ServerPid());
    double ms = 0, longest = 0;
    // The first sound starts the open and is kept for it.
    Timed([] { return sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync); }, ms);
    longest = std::max(longest, ms);
    // Beeps wait for the open only while it is young, then not at all.
    double first = 0;
    EXPECT_FALSE(Timed([] { return Beep(2160, 4); }, first)) << "no output, no tone";
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(Timed([] { return Beep(2160, 4); }, ms));
        longest = std::max(longest, ms);
        Timed([] { return sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync); }, ms);
        longest = std::max(longest, ms);
    }
    std::printf("stopped, opening: first beep %.1f ms, longest call after it %.2f ms\n", first, longest);
    EXPECT_LT(first, kBoundMs);
    EXPECT_LT(longest, kBoundMs);

    // Once the server answers, the open ends and the sounds play.
    stopped.Resume();
    Listener ear;
    ASSERT_TRUE(ear.Ok()) << "the harness: no JACK client for listening";
    ASSERT_TRUE(ear.Connect(5000)) << "no output port once the server answers again";
    EXPECT_TRUE(ClickHeard(ear, 3000)) << "no sound once the server answers again";
    EXPECT_TRUE(Beep(2160, 4));
}

// Opens the output with a beep and connects `ear` to it.
void OpenAndListen(Listener& ear)
{
    ASSERT_GT(ServerPid(), 0) << "TPX_JACKD_PID not set: run under with-jackd.sh";
    ASSERT_TRUE(ear.Ok()) << "the harness: no JACK client for listening";
    for (int i = 0; i < 50 && !Beep(2160, 4); ++i) // the output opens
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ear.Connect(2000)) << "no output port";
}

TEST(StoppedServer, WhenTheStreamStalls)
{
    Listener ear;
    OpenAndListen(ear);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(ClickHeard(ear, 2000));

    Stopped stopped(ServerPid());
    double ms = 0, longest = 0, beeps = 0;
    for (int i = 0; i < 10; ++i) {
        Timed([] { return Beep(2160, 4); }, ms);
        beeps = std::max(beeps, ms);
        Timed([] { return sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync); }, ms);
        longest = std::max(longest, ms);
        Timed([] { return sndPlaySoundA(nullptr, kAsync); }, ms);
        longest = std::max(longest, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("stopped, stream open: longest beep %.1f ms, longest other call %.2f ms\n", beeps, longest);
    EXPECT_LT(beeps, kBoundMs);
    EXPECT_LT(longest, kBoundMs);

    stopped.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = ear.Loud();
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        heard = ear.Loud() > before;
    }
    EXPECT_TRUE(heard) << "no sound once the server answers again";
}

TEST(StoppedServer, ThroughTheSilence)
{
    Listener ear;
    OpenAndListen(ear);
    if (HasFatalFailure())
        return;

    // Silent, with the server stopped for longer than the output is kept
    // open when silent: a close would wait for the server, and none is
    // tried; the calls do not wait for it either.
    {
        Stopped stopped(ServerPid());
        std::this_thread::sleep_for(std::chrono::seconds(8));
        double ms = 0, longest = 0;
        Timed([] { return Beep(2160, 4); }, ms);
        longest = std::max(longest, ms);
        Timed([] { return sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync); }, ms);
        longest = std::max(longest, ms);
        std::printf("stopped through the silence: longest call %.1f ms\n", longest);
        EXPECT_LT(longest, kBoundMs);
    }
    // Once the server answers again, the silent output closes, and the next
    // sound opens it again.
    const auto resumed = Clock::now();
    while (ear.PortThere() && Clock::now() - resumed < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("resumed: the output closed after %.1f s\n", Ms(Clock::now() - resumed) / 1000);
    EXPECT_FALSE(ear.PortThere()) << "the silent output was not closed once the server answered again";
    sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), kAsync);
    ASSERT_TRUE(ear.Connect(5000)) << "no output port for the sound after the close";
    EXPECT_TRUE(ClickHeard(ear, 3000)) << "no sound after the close";
}

// The child of ExitWhileStopped: opens the output, says so, and ends when
// told to, as a program ends: by returning from main.
int ExitChild()
{
    for (int i = 0; i < 100 && !Beep(2160, 4); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::puts("open");
    std::fflush(stdout);
    char line[8];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 3;
    return 0;
}

TEST(StoppedServer, ExitWhileStopped)
{
    ASSERT_GT(ServerPid(), 0) << "TPX_JACKD_PID not set: run under with-jackd.sh";
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    char exe[4096] = {};
    ASSERT_GT(readlink(self.c_str(), exe, sizeof exe - 1), 0);
    char child[] = "--exit-child";
    char* argv[] = {exe, child, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    char said[16] = {};
    ASSERT_GT(read(out[0], said, sizeof said - 1), 0);
    ASSERT_EQ(std::string(said), "open\n");

    Stopped stopped(ServerPid());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the stream stalls
    const auto t0 = Clock::now();
    ASSERT_EQ(write(in[1], "\n", 1), 1);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double ms = Ms(Clock::now() - t0);
    std::printf("stopped: the process ended %.1f ms after it was told to\n", ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the process did not end within 10 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_LT(ms, kBoundMs);
    close(in[1]);
    close(out[0]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--exit-child") == 0)
        return ExitChild();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
