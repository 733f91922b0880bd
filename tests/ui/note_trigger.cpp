// A MIDI input on JACK for the end-to-end signal tests (the shared recorder,
// jack_recorder.h): it records the click's notes and, on the first note-on after it is armed, sends a signal
// to a process at once, while that note still sounds.
//   note_trigger CLIENT PIDFILE SIGNAL
// Prints "ready" when its port is there. It is armed once PIDFILE holds a
// process id; PIDFILE.sent appears when the signal has gone. On SIGTERM or SIGINT, or 30 s after the start, it prints
// what arrived, one line each: "on", "off", "other", and "signal" where it sent the signal, and ends.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "jack_recorder.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void Stop(int)
{
    g_stop = true;
}

pid_t ReadPid(const char* path)
{
    pid_t pid = 0;
    if (FILE* f = std::fopen(path, "r")) {
        long value = 0;
        if (std::fscanf(f, "%ld", &value) == 1)
            pid = static_cast<pid_t>(value);
        std::fclose(f);
    }
    return pid;
}

// Room for the 30 s it runs, and more.
constexpr double kSeconds = 40;

const char* Kind(const tpxtest::MidiEvent& ev)
{
    if (ev.size == 3 && ev.bytes[0] == 0x99 && ev.bytes[1] == 75)
        return ev.bytes[2] != 0 ? "on" : "off";
    return "other";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: note_trigger CLIENT PIDFILE SIGNAL\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int sig = std::atoi(argv[3]);

    tpxtest::JackRecorder receiver(argv[1], tpxtest::JackRecorder::Kind::Midi, kSeconds);
    if (!receiver.Ok()) {
        std::fprintf(stderr, "note_trigger: no JACK server\n");
        return 1;
    }
    receiver.Start();
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<tpxtest::MidiEvent> events;
    size_t signalAt = 0; // events before the signal; 0 while none was sent
    bool sent = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        events = receiver.Events();
        // Only a note-on that is the newest event: its own note-off has not
        // come yet.
        if (!sent && !events.empty() && std::string(Kind(events.back())) == "on") {
            if (pid_t pid = ReadPid(argv[2]); pid > 0) {
                kill(pid, sig);
                sent = true;
                signalAt = events.size();
                if (FILE* f = std::fopen((std::string(argv[2]) + ".sent").c_str(), "w"))
                    std::fclose(f);
            }
        }
    }
    events = receiver.Events();
    for (size_t i = 0; i < events.size(); ++i) {
        if (sent && i == signalAt)
            std::printf("signal\n");
        std::printf("%s\n", Kind(events[i]));
    }
    if (sent && signalAt == events.size())
        std::printf("signal\n");
    return 0;
}
