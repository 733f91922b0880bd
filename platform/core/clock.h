// The layer's monotonic clock: CLOCK_MONOTONIC on Linux, the clock of
// GetTickCount and of every wait and time stamp of the layer. One clock, so
// that times taken by different services compare.
#pragma once

#include <chrono>
#include <cstdint>

namespace tpx::core {

// Nanoseconds since an arbitrary start (the system's boot on Linux).
inline std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace tpx::core
