// Linked only into the benchmark's own build of the program (tempix_traced):
// the program's SetTimer calls come here (the linker's --wrap), and each
// callback of a timer started that way is written to the file named by
// TPX_TIMER_TRACE, as "<monotonic ns> <callback time ms>", before the
// program's own callback runs. The shipped program has none of this.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "win32.h"

// The layer's SetTimer and this one, under the names --wrap gives them.
UINT_PTR WINAPI RealSetTimer(HWND, UINT_PTR, UINT, TIMERPROC) __asm__(TPX_REAL_SETTIMER);
UINT_PTR WINAPI TracedSetTimer(HWND, UINT_PTR, UINT, TIMERPROC) __asm__(TPX_WRAP_SETTIMER);

namespace {

std::FILE* Trace()
{
    static std::FILE* trace = [] {
        const char* path = std::getenv("TPX_TIMER_TRACE");
        return path != nullptr && *path != '\0' ? std::fopen(path, "w") : nullptr;
    }();
    return trace;
}

std::map<UINT_PTR, TIMERPROC>& Procs()
{
    static auto& procs = *new std::map<UINT_PTR, TIMERPROC>;
    return procs;
}

void CALLBACK Traced(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    if (std::FILE* trace = Trace()) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(trace, "%lld %u\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, time);
        std::fflush(trace);
    }
    auto it = Procs().find(id);
    if (it != Procs().end())
        it->second(hwnd, msg, id, time);
}

} // namespace

UINT_PTR WINAPI TracedSetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (lpTimerFunc == nullptr)
        return RealSetTimer(hWnd, nIDEvent, uElapse, lpTimerFunc);
    UINT_PTR id = RealSetTimer(hWnd, nIDEvent, uElapse, Traced);
    if (id != 0)
        Procs()[id] = lpTimerFunc;
    return id;
}
