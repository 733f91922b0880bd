// How late the layer's one-shot multimedia timers start their callbacks:
// COUNT one-shots (default 500), each set at a random moment for 20 to 120
// ms, the time from the start of its due millisecond to the callback's first
// reading of the performance counter; and, as the click does, the callback
// then waits for a random fraction of a millisecond on the counter: how far
// past that target it gets. Prints median, 99th percentile and largest of
// both, and the machine's load meanwhile.
// Usage: mmtimer_wake_bench [COUNT]
#include "win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Shot {
    std::int64_t dueNs = 0;
    std::int64_t fractionNs = 0;
    std::atomic<std::int64_t> wakeNs{0};
    std::atomic<std::int64_t> doneNs{0};
};

std::int64_t Counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

void CALLBACK Fire(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Shot* s = reinterpret_cast<Shot*>(user);
    const std::int64_t wake = Counter();
    std::int64_t now = wake;
    while (now - wake < s->fractionNs)
        now = Counter();
    s->doneNs = now;
    s->wakeNs = wake;
}

double At(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    std::mt19937 random(14);
    std::vector<Shot> shots(static_cast<std::size_t>(count));
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    double load1 = 0;
    if (load != nullptr) {
        if (std::fscanf(load, "%lf", &load1) != 1)
            load1 = 0;
        std::fclose(load);
    }
    timeBeginPeriod(1);
    for (Shot& s : shots) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const UINT delay = 20 + random() % 100;
        s.fractionNs = random() % 1000000;
        const std::int64_t before = Counter();
        const DWORD t0 = timeGetTime();
        const UINT id = timeSetEvent(delay, 1, Fire, reinterpret_cast<DWORD_PTR>(&s), TIME_ONESHOT);
        if (id == 0 || timeGetTime() != t0 || before / 1000000 % 0x100000000 != t0) {
            if (id != 0)
                timeKillEvent(id);
            s.dueNs = -1; // the millisecond turned while it was set: left out
            continue;
        }
        s.dueNs = (before / 1000000 + delay) * 1000000;
        while (s.doneNs.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timeEndPeriod(1);
    std::vector<double> wake, past;
    for (const Shot& s : shots) {
        if (s.dueNs < 0)
            continue;
        wake.push_back(static_cast<double>(s.wakeNs.load() - s.dueNs) / 1000.0);
        past.push_back(static_cast<double>(s.doneNs.load() - s.wakeNs.load() - s.fractionNs) / 1000.0);
    }
    if (wake.empty())
        return 1;
    std::printf("%zu one-shots (load average %.2f on %u cores)\n", wake.size(), load1,
                std::thread::hardware_concurrency());
    std::printf("callback after its millisecond: median %.1f us, 99th percentile %.1f us, largest %.1f us\n",
                At(wake, 0.5), At(wake, 0.99), *std::max_element(wake.begin(), wake.end()));
    std::printf("past the fraction waited out:   median %.2f us, 99th percentile %.2f us, largest %.2f us\n",
                At(past, 0.5), At(past, 0.99), *std::max_element(past.begin(), past.end()));
    return 0;
}
