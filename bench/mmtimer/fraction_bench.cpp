// What the click thread's wait through the fraction of a millisecond costs
// and buys: on a time-critical thread, as the click does, COUNT waits of a
// random fraction of a millisecond, each first on a high-resolution
// waitable timer for all but the last SPIN microseconds (default 100, the
// program's), then on the performance counter. Prints how far past its due
// time the timer's wait ended, how long the thread then spun (CPU a click
// pays), and how often the timer's wait alone ended past the whole
// fraction (a click that comes late whatever the spin), with the machine's
// load.
// Usage: mmtimer_fraction_bench [COUNT [SPIN_US]]
#include "win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Args {
    int count;
    LONGLONG spinNs;
    std::vector<double> over, spun, late;
};

LONGLONG Counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart; // ns: the layer's counter runs at 1 GHz
}

double At(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

DWORD WINAPI Run(LPVOID param)
{
    Args& a = *static_cast<Args*>(param);
    typedef HANDLE(WINAPI * CreateTimerProc)(LPSECURITY_ATTRIBUTES, const void*, DWORD, DWORD);
    FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateWaitableTimerExW");
    if (proc == nullptr)
        return 1;
    CreateTimerProc create = reinterpret_cast<CreateTimerProc>(reinterpret_cast<void (*)(void)>(proc));
    HANDLE timer = create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    std::mt19937 random(7);
    for (int i = 0; i < a.count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 20)); // asleep, as between clicks
        const LONGLONG wait = 200'000 + random() % 800'000;
        const LONGLONG start = Counter();
        LARGE_INTEGER due;
        due.QuadPart = -((wait - a.spinNs) / 100);
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer, INFINITE);
        const LONGLONG woke = Counter();
        LONGLONG now = woke;
        while (now - start < wait)
            now = Counter();
        a.over.push_back(static_cast<double>(woke - start - (wait - a.spinNs)) / 1000.0);
        a.spun.push_back(static_cast<double>(now - woke) / 1000.0);
        a.late.push_back(woke - start > wait ? 1.0 : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Args a;
    a.count = argc > 1 ? std::atoi(argv[1]) : 500;
    a.spinNs = (argc > 2 ? std::atoll(argv[2]) : 100) * 1000;
    if (a.count <= 0)
        return 2;
    double load1 = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load1) != 1)
            load1 = 0;
        std::fclose(f);
    }
    HANDLE thread = CreateThread(nullptr, 0, Run, &a, 0, nullptr);
    if (thread == nullptr)
        return 1;
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    WaitForSingleObject(thread, INFINITE);
    if (a.over.empty())
        return 1;
    double late = 0, spun = 0;
    for (std::size_t i = 0; i < a.late.size(); ++i) {
        late += a.late[i];
        spun += a.spun[i];
    }
    std::printf("%zu waits, spin %lld us (load average %.2f on %u cores)\n", a.over.size(), a.spinNs / 1000, load1,
                std::thread::hardware_concurrency());
    std::printf("timer's wait past its due time: median %.1f us, 99th percentile %.1f us, largest %.1f us\n",
                At(a.over, 0.5), At(a.over, 0.99), *std::max_element(a.over.begin(), a.over.end()));
    std::printf("spun after it: mean %.1f us, median %.1f us\n", spun / static_cast<double>(a.spun.size()),
                At(a.spun, 0.5));
    std::printf("timer's wait past the whole fraction: %.1f %% of waits\n",
                100.0 * late / static_cast<double>(a.late.size()));
    return 0;
}
