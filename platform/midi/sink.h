// What the MIDI test backends (midi_double.cpp) hand on: the null backend
// (midi_null.cpp) drops it, the disk backend (midi_disk.cpp) writes it to a
// file. Times are the monotonic clock in nanoseconds, taken in the call.
#pragma once

#include <cstdint>

namespace tpx::midi {

// The one device there is was opened as handle `handle`.
void SinkOpened(unsigned handle, std::int64_t ns);
// A short message of `count` bytes was sent on `handle`.
void SinkSent(unsigned handle, const unsigned char* bytes, int count, std::int64_t ns);
// Handle `handle` was closed.
void SinkClosed(unsigned handle, std::int64_t ns);

} // namespace tpx::midi
