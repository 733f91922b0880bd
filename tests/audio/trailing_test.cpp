// Chunks after the samples are checked like all others, and only the format
// and the samples are read: a broken list after the data once made the
// reader of the time spin for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "wavimage.h"

namespace {

void Put32(std::vector<unsigned char>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
void Put(std::vector<unsigned char>& v, const char* s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(static_cast<unsigned char>(s[i]));
}

// 16-bit stereo at 44100 Hz, four frames, then `tail`.
std::vector<unsigned char> Image(const std::vector<unsigned char>& tail)
{
    std::vector<unsigned char> v;
    Put(v, "RIFF\0\0\0\0WAVEfmt ", 16);
    Put32(v, 16);
    const unsigned char fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    v.insert(v.end(), fmt, fmt + 16);
    Put(v, "data", 4);
    Put32(v, 16);
    for (int i = 0; i < 16; ++i)
        v.push_back(static_cast<unsigned char>(i * 7));
    v.insert(v.end(), tail.begin(), tail.end());
    std::uint32_t riff = static_cast<std::uint32_t>(v.size() - 8);
    std::memcpy(v.data() + 4, &riff, 4); // little-endian machine
    return v;
}

} // namespace

TEST(WavImage, TrailingChunks)
{
    tpx::audio::PcmSound pcm;
    // A list that claims more than the image holds: refused, and at once.
    std::vector<unsigned char> broken;
    Put(broken, "LIST", 4);
    Put32(broken, 0xFFFFFFFF);
    Put(broken, "INFOICRD\xff\xff\xff\xff", 12);
    EXPECT_FALSE(tpx::audio::DecodeWaveImage(Image(broken).data(), pcm));

    // A list whose own entries are broken but which fits: the samples play.
    std::vector<unsigned char> inner;
    Put(inner, "LIST", 4);
    Put32(inner, 12);
    Put(inner, "INFOICRD\xf0\xff\xff\x7f", 12);
    ASSERT_TRUE(tpx::audio::DecodeWaveImage(Image(inner).data(), pcm));
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.samples.size(), 8u);

    // A second data chunk is not a wave image.
    std::vector<unsigned char> twice;
    Put(twice, "data", 4);
    Put32(twice, 4);
    Put(twice, "\1\2\3\4", 4);
    EXPECT_FALSE(tpx::audio::DecodeWaveImage(Image(twice).data(), pcm));
}
