// The kernel32 services that need nothing of the system: arithmetic, the
// clock.
#include "win32.h"

#include <climits>
#include <cstdint>

#include "clock.h"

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
    const auto ms = static_cast<std::uint64_t>(tpx::core::MonotonicNs()) / 1000000u;
    return static_cast<DWORD>(ms); // wraps at 2^32 as on Windows
}
