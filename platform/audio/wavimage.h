// Reading RIFF WAVE images held in memory.
#pragma once

#include <cstddef>
#include <vector>

namespace tpx::audio {

// A decoded sound: interleaved samples in [-1, 1].
struct PcmSound {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;

    std::size_t Frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Images longer than this are refused.
constexpr std::size_t kMaxImageBytes = std::size_t{64} << 20;

// The length its RIFF header gives the image (8 + RIFF size), or 0 if the
// memory does not start with "RIFF". Reads at most 8 bytes, and nothing after
// the first byte that differs from "RIFF", so a short text is not overrun.
std::size_t RiffImageLength(const void* image);

// Decodes a RIFF WAVE image of exactly `length` bytes holding integer PCM of
// 8, 16, 24 or 32 bits, 1 to 8 channels, any rate. Reads nothing outside
// those bytes. False, and `out` untouched, for anything else: truncated
// images, chunks reaching past the end, other formats, no samples.
bool DecodeWaveImage(const unsigned char* image, std::size_t length, PcmSound& out);

// Both steps: the length from the image's own header.
bool DecodeWaveImage(const void* image, PcmSound& out);

} // namespace tpx::audio
