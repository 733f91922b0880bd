// Fitting a decoded sound to the output: its channel count and its rate.
#pragma once

#include "wavimage.h"

#include <vector>

namespace tpx::audio {

// Interleaved samples of `in` for an output of `channels` channels at `rate`:
// mono goes to every channel, two or more channels to a mono output as the
// mean of the first two, and otherwise channel by channel (missing ones
// silent); the rate is converted with libsamplerate. False if it cannot be.
bool ConvertSound(const PcmSound& in, int channels, int rate, std::vector<float>& out);

} // namespace tpx::audio
