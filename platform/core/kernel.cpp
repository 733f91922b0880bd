// The kernel32 services: program path, arithmetic, clock.
#include "win32.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <unistd.h>

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0)
        return 0;
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it. A failure is turned into an
    // empty path and a return of 0.
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len < 0)
        len = 0;
    path[len] = '\0';
    DWORD n = static_cast<DWORD>(len);
    // With nSize 5 and a longer path, 4 characters and the terminator are stored and 4 is
    // returned.
    if (n >= nSize)
        n = nSize - 1; // cut, and always terminated
    std::memcpy(lpFilename, path, n);
    lpFilename[n] = '\0';
    return n;
}

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    // The product of two ints always fits in 64 bits, with room for the half divisor added below.
    std::int64_t p = static_cast<std::int64_t>(nNumber) * nNumerator;
    std::int64_t d = nDenominator;
    // Round half away from zero.
    std::int64_t q = ((p < 0) != (d < 0)) ? (p - d / 2) / d : (p + d / 2) / d;
    // Checked before narrowing to int; -1 can also be a true quotient.
    if (q > INT_MAX || q < INT_MIN)
        return -1;
    return static_cast<int>(q);
}

DWORD WINAPI GetTickCount(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms); // wraps at 2^32 like the platform's
}
