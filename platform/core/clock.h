// The layer's monotonic clock: CLOCK_MONOTONIC on Linux, the clock of
// GetTickCount, of the multimedia timers and of every wait and time stamp of
// the layer. One clock, so that times taken by different services compare.
// Header-only, for every service.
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

// The time point of std::chrono's steady clock (the same clock) at `ns`, for
// the waits of the standard library.
inline std::chrono::steady_clock::time_point MonotonicAt(std::int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// How long a call waits for a sound or MIDI server's answer: an open or a
// count takes no longer unless its server hangs, and one that has not
// answered by then counts as absent.
inline constexpr std::chrono::milliseconds kServerWait{400};

} // namespace tpx::core
