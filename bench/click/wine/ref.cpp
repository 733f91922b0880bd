// A reference metronome for the Windows build's click benchmark: a Windows
// program that plays the program's click sound (sndPlaySoundA from memory,
// as Tempix does) on an exact grid of its own, waking a millisecond early
// with Sleep at a 1 ms timer resolution and waiting out the rest on the
// performance counter. What its clicks scatter is what the platform (under
// Wine: its timers, its sound path down to the ALSA JACK plugin) adds to a
// call made at the right moment.
// Usage: ref.exe TEMPO SECONDS
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

#include "clickwav.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ref TEMPO SECONDS\n");
        return 2;
    }
    const double tempo = std::atof(argv[1]);
    const double seconds = std::atof(argv[2]);
    if (tempo < 12 || tempo > 300 || seconds <= 0)
        return 2;
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    timeBeginPeriod(1);
    // The grid starts a second from now, the recorder listening by then.
    QueryPerformanceCounter(&start);
    start.QuadPart += freq.QuadPart;
    const double beat = 60.0 / tempo;
    for (long k = 0; k * beat < seconds - 1; ++k) {
        const double due = k * beat;
        for (;;) {
            QueryPerformanceCounter(&now);
            const double t = static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
            if (t >= due)
                break;
            if (due - t > 0.002)
                Sleep(1);
        }
        sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
    }
    Sleep(500);
    timeEndPeriod(1);
    return 0;
}
