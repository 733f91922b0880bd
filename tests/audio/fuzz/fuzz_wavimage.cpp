// libFuzzer target for the WAVE image reader. Each input becomes an image in
// a heap block that ends exactly where its RIFF header says the image ends,
// so AddressSanitizer catches any read past that end.
#include "wavimage.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::size_t length = size;
    std::uint32_t riff = 0;
    if (std::memcmp(data, "RIFF", 4) == 0) {
        riff = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<std::uint32_t>(data[7]) << 24);
        // A header that promises more than the input holds is made to tell the truth.
        if (std::size_t{8} + riff > size)
            riff = static_cast<std::uint32_t>(size - 8);
        length = std::size_t{8} + riff;
    }
    std::unique_ptr<unsigned char[]> image(new unsigned char[length]);
    std::memcpy(image.get(), data, length);
    if (std::memcmp(data, "RIFF", 4) == 0)
        for (int i = 0; i < 4; ++i)
            image[4 + i] = static_cast<unsigned char>((riff >> (8 * i)) & 0xFF);

    tpx::audio::PcmSound pcm;
    if (tpx::audio::DecodeWaveImage(image.get(), pcm)) {
        if (pcm.channels < 1 || pcm.rate < 1 || pcm.Frames() == 0 ||
            pcm.samples.size() != pcm.Frames() * static_cast<std::size_t>(pcm.channels))
            __builtin_trap();
        for (float v : pcm.samples)
            if (!(v >= -1.0f && v <= 1.0f))
                __builtin_trap();
    }
    return 0;
}
