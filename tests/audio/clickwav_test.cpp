// The click sound held in the program: its RIFF layout and the shape of the click.
#include "clickwav.h"
#include "wavimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The image is stored as an array of words; the helpers below index it by byte, so their offsets
// are file offsets.
const unsigned char* Image()
{
    return reinterpret_cast<const unsigned char*>(clickwav);
}
// Little-endian, lowest byte first. The top byte is widened to unsigned before the shift, because
// 128 or more shifted by 24 does not fit an int.
std::uint32_t At32(std::size_t off)
{
    const unsigned char* p = Image() + off;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t At16(std::size_t off)
{
    return Image()[off] | (Image()[off + 1] << 8);
}
std::string Text(std::size_t off, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(Image()) + off, n);
}

// The data chunk's 15012 bytes divided by 4 bytes per stereo frame.
constexpr int kFrames = 3753;
constexpr double kFramesPerMs = 44.1;

// Left and right samples of the click.
struct Samples {
    std::vector<int> left, right;
    // Samples start at 58, after the data chunk's tag at 50 and its 4-byte size. The cast to 16
    // bits restores the sign: 65036 read from the image becomes -500.
    Samples()
    {
        for (int n = 0; n < kFrames; ++n) {
            left.push_back(static_cast<std::int16_t>(At16(58 + 4 * n)));
            right.push_back(static_cast<std::int16_t>(At16(58 + 4 * n + 2)));
        }
    }
    // The end frame is excluded: Max(0, 0.9) looks at frames 0 to 38. The range must hold at least
    // one frame, since the result is dereferenced.
    int Max(double fromMs, double toMs) const
    {
        return *std::max_element(left.begin() + Frame(fromMs), left.begin() + Frame(toMs));
    }
    int Min(double fromMs, double toMs) const
    {
        return *std::min_element(left.begin() + Frame(fromMs), left.begin() + Frame(toMs));
    }
    // The clamp lets a range run past the click: 86 ms would be frame 3792 and becomes 3753, the
    // end of the vectors.
    static int Frame(double ms) { return std::min(kFrames, static_cast<int>(ms * kFramesPerMs)); }
};

TEST(ClickWav, HeaderFieldsAsLaidOut)
{
    struct Tag {
        std::size_t offset;
        const char* text;
    };
    for (const Tag& t : {Tag{0, "RIFF"}, Tag{8, "WAVE"}, Tag{12, "fmt "}, Tag{38, "fact"}, Tag{50, "data"},
                         Tag{15070, "LIST"}, Tag{15078, "INFO"}, Tag{15082, "ICRD"}, Tag{15102, "ISFT"}})
        EXPECT_EQ(Text(t.offset, 4), t.text) << "at " << t.offset;

    struct Field {
        std::size_t offset, size;
        std::uint32_t value;
    };
    // The sizes depend on each other: 15118 is the 15126-byte file less its first 8 bytes, 176400
    // is 44100 * 4, and 48 is the INFO tag plus two chunks of 8 + 12 and 8 + 16 bytes.
    for (const Field& f :
         {Field{4, 4, 15118}, Field{16, 4, 18}, Field{20, 2, 1}, Field{22, 2, 2}, Field{24, 4, 44100},
          Field{28, 4, 176400}, Field{32, 2, 4}, Field{34, 2, 16}, Field{36, 2, 0}, Field{42, 4, 4}, Field{46, 4, 3753},
          Field{54, 4, 15012}, Field{15074, 4, 48}, Field{15086, 4, 11}, Field{15106, 4, 16}})
        EXPECT_EQ(f.size == 4 ? At32(f.offset) : At16(f.offset), f.value) << "at " << f.offset;

    // The chunk's size is 11, an odd number, so a pad byte follows and the next tag starts at
    // 15102.
    EXPECT_EQ(std::memcmp(Image() + 15090, "1999-04-20\0\0", 12), 0);
    const std::string software = Text(15110, 16);
    EXPECT_EQ(software.back(), '\0');
    EXPECT_NE(software.find("Tempix"), std::string::npos) << "names our own generator";
    // 15126 bytes in 3782 words: the last two bytes are 0.
    EXPECT_EQ(sizeof clickwav, 15128u);
    EXPECT_EQ(Image()[15126], 0);
    EXPECT_EQ(Image()[15127], 0);
}

TEST(ClickWav, DecodesAsTheStereoClick)
{
    tpx::audio::PcmSound pcm;
    ASSERT_TRUE(tpx::audio::DecodeWaveImage(clickwav, pcm));
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.Frames(), 3753u);
    // Samples are interleaved, so frame 79 of the left channel is at index 79 * 2; 79 / 44.1 is
    // the peak's 1.8 ms.
    EXPECT_FLOAT_EQ(pcm.samples[79 * 2], 21786 / 32768.0f);
}

TEST(ClickWav, ShapeOfAPercussiveClick)
{
    const Samples s;
    // Everything below looks at the left channel alone and holds for the right one through this
    // equality.
    EXPECT_EQ(s.left, s.right) << "both channels the same";

    // Near silence for about a millisecond.
    EXPECT_LE(s.Max(0, 0.9), 50);
    EXPECT_GE(s.Min(0, 0.9), -50);

    // The loudest sample: 21786 at 1.8 ms.
    const auto peak = std::max_element(s.left.begin(), s.left.end());
    EXPECT_EQ(*peak, 21786);
    EXPECT_NEAR((peak - s.left.begin()) / kFramesPerMs, 1.8, 0.1);

    // Narrow positive pulses every 20 or 21 frames up to 12 ms.
    std::vector<int> pulses;
    // A pulse is a local maximum above 1500. With >= on one side and > on the other, a flat top
    // counts once, at its last frame.
    for (int n = 1; n + 1 < Samples::Frame(12.5); ++n)
        if (s.left[n] > 1500 && s.left[n] >= s.left[n - 1] && s.left[n] > s.left[n + 1])
            pulses.push_back(n);
    // Fatal on failure, because pulses[3] is read below.
    ASSERT_GE(pulses.size(), 20u);
    for (std::size_t i = 1; i < pulses.size(); ++i) {
        const int gap = pulses[i] - pulses[i - 1];
        EXPECT_TRUE(gap == 20 || gap == 21) << "gap " << gap << " after frame " << pulses[i - 1];
    }
    // Ten frames on is about midway to the next pulse.
    EXPECT_LT(s.left[pulses[3] + 10], s.left[pulses[3]] / 4) << "narrow";

    // About a fifth of the peak by 12 ms, while the level between pulses sinks below zero.
    EXPECT_GT(s.Max(11, 13), 21786 / 10);
    EXPECT_LT(s.Max(11, 13), 21786 * 3 / 10);
    EXPECT_LT(s.Min(8, 12), -100);

    // From 20 ms on: below zero, deepest about -2500 near 28 ms, back to zero at the end.
    EXPECT_LE(s.Max(20, 86), 0);
    const auto deepest = std::min_element(s.left.begin(), s.left.end());
    EXPECT_NEAR(*deepest, -2500, 200);
    EXPECT_NEAR((deepest - s.left.begin()) / kFramesPerMs, 28, 2);
    // The minimum is deeper at 40 ms than at 60 ms, so the level is still rising towards zero.
    EXPECT_LT(s.Min(40, 45), s.Min(60, 65)) << "returns steadily";
    EXPECT_GE(s.left.back(), -10);
}

} // namespace
