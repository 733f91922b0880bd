// RIFF WAVE images from memory: the chunk structure is checked, and the
// integer PCM samples it holds are decoded where they lie.
#include "wavimage.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tpx::audio {
namespace {

std::uint32_t Le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}
std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool Tag(const unsigned char* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

constexpr std::uint32_t kFormatPcm = 1;
constexpr std::uint32_t kFormatExtensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of the basic formats; PCM has 1 in front.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Layout {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::size_t frames = 0;
    std::size_t formatAt = 0, formatSize = 0; // the bodies of the two chunks
    std::size_t dataAt = 0, dataSize = 0;
};

// Walks the chunks of the image; true if it is a complete PCM WAVE.
bool CheckLayout(const unsigned char* p, std::size_t length, Layout& lay)
{
    if (length < 12 || length > kMaxImageBytes || !Tag(p, "RIFF") || Le32(p + 4) != length - 8 || !Tag(p + 8, "WAVE"))
        return false;
    bool haveFormat = false;
    std::size_t blockAlign = 0;
    std::size_t pos = 12;
    while (length - pos >= 8) {
        const unsigned char* chunk = p + pos;
        const std::size_t size = Le32(chunk + 4);
        const std::size_t body = pos + 8;
        if (size > length - body)
            return false; // reaches past the end
        const unsigned char* b = p + body;
        if (Tag(chunk, "fmt ")) {
            if (haveFormat || size < 16)
                return false;
            std::uint32_t format = Le16(b);
            const std::uint32_t channels = Le16(b + 2);
            const std::uint32_t rate = Le32(b + 4);
            blockAlign = Le16(b + 12);
            const std::uint32_t bits = Le16(b + 14);
            if (format == kFormatExtensible) {
                if (size < 40 || Le16(b + 16) < 22 || Le16(b + 24) != kFormatPcm ||
                    std::memcmp(b + 26, kGuidTail, sizeof kGuidTail) != 0)
                    return false;
                format = kFormatPcm;
            }
            if (format != kFormatPcm || channels < 1 || channels > 8 || rate < 1000 || rate > 768000 ||
                (bits != 8 && bits != 16 && bits != 24 && bits != 32) || blockAlign != channels * bits / 8)
                return false;
            lay.channels = static_cast<int>(channels);
            lay.rate = static_cast<int>(rate);
            lay.bits = static_cast<int>(bits);
            lay.formatAt = body;
            lay.formatSize = size;
            haveFormat = true;
        } else if (Tag(chunk, "data")) {
            if (!haveFormat)
                return false;
            if (lay.dataSize != 0)
                return false; // a second data chunk
            lay.frames = size / blockAlign;
            lay.dataAt = body;
            lay.dataSize = lay.frames * blockAlign;
            if (lay.frames == 0)
                return false;
        }
        pos = body + size + (size & 1);
        if (pos > length) // an odd last chunk without its pad byte
            break;
    }
    // Every chunk lies inside the image; the format came before the data.
    return haveFormat && lay.frames > 0;
}

// One sample of `Bits` bits as a float in [-1, 1): a signed integer over
// 2^(Bits - 1), 8-bit samples unsigned around 128, as every reader of
// WAVE files scales them. A 24-bit sample goes through the top of a 32-bit
// integer; every step is exact in a float.
template <int Bits> float Sample(const unsigned char* p)
{
    if constexpr (Bits == 8) {
        return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    } else if constexpr (Bits == 16) {
        return static_cast<float>(static_cast<std::int16_t>(Le16(p))) * (1.0f / 32768.0f);
    } else if constexpr (Bits == 24) {
        const std::uint32_t top =
            (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
        return static_cast<float>(static_cast<std::int32_t>(top)) * (1.0f / 2147483648.0f);
    } else {
        return static_cast<float>(static_cast<std::int32_t>(Le32(p))) * (1.0f / 2147483648.0f);
    }
}

template <int Bits> void Samples(const unsigned char* from, std::vector<float>& to)
{
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] = Sample<Bits>(from + i * (Bits / 8));
}

} // namespace

std::size_t RiffImageLength(const void* image)
{
    if (image == nullptr)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(image);
    for (int i = 0; i < 4; ++i)
        if (p[i] != static_cast<unsigned char>("RIFF"[i]))
            return 0;
    return std::size_t{8} + Le32(p + 4);
}

bool DecodeWaveImage(const unsigned char* image, std::size_t length, PcmSound& out)
{
    Layout lay;
    if (image == nullptr || !CheckLayout(image, length, lay))
        return false;

    PcmSound sound;
    sound.channels = lay.channels;
    sound.rate = lay.rate;
    sound.samples.resize(lay.frames * static_cast<std::size_t>(lay.channels));
    const unsigned char* data = image + lay.dataAt;
    switch (lay.bits) {
    case 8:
        Samples<8>(data, sound.samples);
        break;
    case 16:
        Samples<16>(data, sound.samples);
        break;
    case 24:
        Samples<24>(data, sound.samples);
        break;
    default:
        Samples<32>(data, sound.samples);
        break;
    }
    out = std::move(sound);
    return true;
}

bool DecodeWaveImage(const void* image, PcmSound& out)
{
    const std::size_t length = RiffImageLength(image);
    if (length == 0 || length > kMaxImageBytes)
        return false;
    return DecodeWaveImage(static_cast<const unsigned char*>(image), length, out);
}

} // namespace tpx::audio
