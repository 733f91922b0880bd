// What the outputs on PipeWire (its JACK, sound_jack.cpp, and its own
// stream, sound_pipewire.cpp) know of its graph's periods.
#pragma once

#include <cstdint>

namespace tpx::audio {

// PipeWire changes its quantum whenever the graph asks for another (a
// low-latency program starting, or ending), up to its largest quantum
// (default.clock.max-quantum: 2048 frames unless configured otherwise).
// There the sounds' delay covers that quantum from the start, so that a
// change does not move the clicks: a delay that grew with the period would
// put every later click that much late.
inline constexpr std::uint32_t kPipeWireLargestQuantum = 2048;

} // namespace tpx::audio
