// What the sound output costs while clicking: CPU time of every thread but
// the caller's over SECONDS (default 20) with a click every 500 ms, and how
// long the first sound call keeps its caller; then what it costs once it is
// silent: CPU time and wake-ups (voluntary context switches) of every
// thread over SECONDS from 7 s after the last click, when the output has
// closed.
//
// Run it on a JACK server, e.g.:
//   tests/support/with-jackd.sh build/bench/audio/audio_cpu_bench [SECONDS]
// Thread times come from /proc/self/task/*/schedstat (nanoseconds on the
// CPU), the process's from CLOCK_PROCESS_CPUTIME_ID.
#include "clickwav.h"
#include "win32.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double CpuMs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Task {
    std::string name;
    double cpuMs = 0;
    long wakeups = 0; // voluntary context switches
};

// Every thread of this process: id, name and time on the CPU so far.
std::map<int, Task> Tasks()
{
    std::map<int, Task> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return tasks;
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0)
            continue;
        char path[64];
        Task t;
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        if (std::FILE* f = std::fopen(path, "r")) {
            char name[64] = "";
            if (std::fgets(name, sizeof name, f))
                name[std::strcspn(name, "\n")] = '\0';
            t.name = name;
            std::fclose(f);
        }
        std::snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
        if (std::FILE* f = std::fopen(path, "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &t.wakeups) == 1)
                    break;
            std::fclose(f);
        }
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
        if (std::FILE* f = std::fopen(path, "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                t.cpuMs = ns / 1e6;
            std::fclose(f);
        }
        tasks[tid] = t;
    }
    closedir(dir);
    return tasks;
}

const LPCSTR kClick = reinterpret_cast<LPCSTR>(clickwav);

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int self = static_cast<int>(gettid());

    // The first call opens the output; how long it holds the caller, and
    // when the output is there (the next call is then played at once).
    const double t0 = NowMs();
    const BOOL first = sndPlaySoundA(kClick, SND_MEMORY | SND_ASYNC);
    const double firstMs = NowMs() - t0;
    const BOOL beep = Beep(2160, 4); // waits for the output, then the tone
    const double readyMs = NowMs() - t0;
    std::printf("first sndPlaySoundA: %s after %.2f ms; a Beep right after it returned %s %.1f ms after the first "
                "call\n",
                first ? "TRUE" : "FALSE", firstMs, beep ? "TRUE" : "FALSE", readyMs);
    if (!beep) {
        std::fprintf(stderr, "no output (run under tests/support/with-jackd.sh)\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::map<int, Task> before = Tasks();
    const double proc0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID), main0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double start = NowMs();
    int clicks = 0;
    double callMs = 0, callMax = 0;
    for (double next = start; next < start + seconds * 1000; next += 500) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next - NowMs()));
        const double c = NowMs();
        sndPlaySoundA(kClick, SND_MEMORY | SND_ASYNC);
        const double d = NowMs() - c;
        callMs += d;
        callMax = std::max(callMax, d);
        ++clicks;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(start + seconds * 1000 - NowMs()));
    const double wall = NowMs() - start;
    const double proc = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - proc0, mainCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - main0;
    const std::map<int, Task> after = Tasks();

    std::printf("%d clicks over %.1f s; sndPlaySoundA mean %.3f ms, max %.3f ms\n", clicks, wall / 1000,
                callMs / clicks, callMax);
    std::printf("process: %.1f ms CPU = %.3f %% of a core; calling thread %.1f ms; all other threads %.1f ms = "
                "%.3f %%\n",
                proc, 100 * proc / wall, mainCpu, proc - mainCpu, 100 * (proc - mainCpu) / wall);
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double used = t.cpuMs - (b == before.end() ? 0 : b->second.cpuMs);
        std::printf("  thread %d %-16s %s%8.1f ms = %.3f %%\n", tid, t.name.c_str(), tid == self ? "(caller) " : "",
                    used, 100 * used / wall);
    }

    // Silent: the output closes some seconds after the last sound.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    const std::map<int, Task> quiet0 = Tasks();
    const double q0 = NowMs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double quietWall = NowMs() - q0;
    const std::map<int, Task> quiet1 = Tasks();
    double quietCpu = 0;
    long quietWakeups = 0;
    for (const auto& [tid, t] : quiet1) {
        const auto b = quiet0.find(tid);
        quietCpu += t.cpuMs - (b == quiet0.end() ? 0 : b->second.cpuMs);
        quietWakeups += t.wakeups - (b == quiet0.end() ? 0 : b->second.wakeups);
    }
    std::printf("silent, from 7 s after the last click on, over %.1f s: %zu threads, %.2f ms CPU = %.4f %% of a core, "
                "%.1f wake-ups/s\n",
                quietWall / 1000, quiet1.size(), quietCpu, 100 * quietCpu / quietWall,
                quietWakeups * 1000.0 / quietWall);
    // The output opens again for the next sound: a Beep waits for that.
    const double r0 = NowMs();
    const BOOL again = Beep(2160, 4);
    std::printf("a Beep on the closed output returned %s after %.1f ms (the open, then the 4 ms tone)\n",
                again ? "TRUE" : "FALSE", NowMs() - r0);
    return 0;
}
