// Reading WAVE images from memory: what plays, and what is refused without
// reading a byte past the end the image declares.
#include "clickwav.h"
#include "waves.h"
#include "wavimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using tpx::audio::DecodeWaveImage;
using tpx::audio::PcmSound;
using waves::Bytes;
using waves::Format;

// A fresh copy each time, so a test can patch or cut it without changing the shared array.
Bytes Click()
{
    return Bytes(reinterpret_cast<const unsigned char*>(clickwav),
                 reinterpret_cast<const unsigned char*>(clickwav) + CLICKWAV_BYTES);
}

// Every accepted width and layout decodes to the same levels.
TEST(WavImage, DecodesEveryPcmWidthAndLayout)
{
    const Format cases[] = {
        {1, 1, 8000, 8},   {1, 2, 22050, 16},       {1, 1, 48000, 24},
        {1, 2, 96000, 32}, {1, 2, 44100, 16, true}, {1, 4, 11025, 16},
    };
    // Each level is exact even in 8 bits. Full scale upwards is left out because 1.0 would become
    // 128 there, one more than fits; -1.0 becomes -128 and fits.
    const double levels[] = {0.5, -0.5, 0.25, 0.0, -1.0};
    for (const Format& f : cases) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.channels << " channels, " << f.rate);
        std::vector<std::int32_t> values;
        // Every channel of a frame gets the same level, scaled by half the range: 0.5 is 64 in 8
        // bits and 16384 in 16.
        for (double v : levels)
            for (unsigned ch = 0; ch < f.channels; ++ch)
                values.push_back(static_cast<std::int32_t>(std::llround(v * std::ldexp(1.0, f.bits - 1))));
        const Bytes image = waves::Wave(f, values);
        // Good images are guarded too: decoding one must not run over its end either.
        waves::Guarded g(image);
        PcmSound pcm;
        ASSERT_TRUE(DecodeWaveImage(g.data(), pcm));
        EXPECT_EQ(pcm.channels, static_cast<int>(f.channels));
        EXPECT_EQ(pcm.rate, static_cast<int>(f.rate));
        // Frames, not samples: five levels give five whatever the number of channels.
        ASSERT_EQ(pcm.Frames(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            for (unsigned ch = 0; ch < f.channels; ++ch)
                EXPECT_NEAR(pcm.samples[i * f.channels + ch], levels[i], 1e-6) << "frame " << i;
    }
}

TEST(WavImage, ChunksBeforeAndAfterTheSamplesAreSkipped)
{
    const Format f{1, 1, 44100, 16};
    // The odd bodies of 7 and 3 bytes carry a pad byte. A reader that forgot it after the list
    // would look for "fmt " one byte too early.
    const Bytes image =
        waves::Riff({waves::Chunk("LIST", Bytes(7, 'x')), waves::FmtChunk(f), waves::Chunk("fact", Bytes(4, 0)),
                     waves::Chunk("data", waves::Samples(f, {16384})), waves::Chunk("cue ", Bytes(3, 0))});
    waves::Guarded g(image);
    PcmSound pcm;
    ASSERT_TRUE(DecodeWaveImage(g.data(), pcm));
    ASSERT_EQ(pcm.Frames(), 1u);
    // 16384 of 32768.
    EXPECT_FLOAT_EQ(pcm.samples[0], 0.5f);
}

// Images that must be refused. Each lies in memory that ends exactly where
// the image says it does, so reading one byte further crashes the test.
TEST(WavImage, MalformedImagesAreRefusedWithinTheirBounds)
{
    const Format pcm16{1, 2, 44100, 16};
    // 52 bytes in all. The cases below patch it by offset: RIFF size at 4, fmt size at 16, block
    // size at 32, data size at 40, samples from 44.
    const Bytes good = waves::Wave(pcm16, {1, 2, 3, 4});
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    // The sizes are derived from the format given, so the image is consistent and the format
    // itself is the reason to refuse it.
    auto withFormat = [](Format f) { return waves::Wave(f, {1, 2, 3, 4}); };
    // Takes its image by value, so `good` stays whole for the next case. With fixRiff the declared
    // end moves to the cut, which puts the guard page right behind it; n must be at least 8 for
    // the size field to exist.
    auto cutTo = [](Bytes b, std::size_t n, bool fixRiff) {
        b.resize(n);
        if (fixRiff)
            waves::SetLe32(b, 4, static_cast<std::uint32_t>(n - 8));
        return b;
    };
    const Case cases[] = {
        {"not RIFF",
         [&] {
             Bytes b = good;
             b[3] = 'X';
             return b;
         }},
        {"not WAVE",
         [&] {
             Bytes b = good;
             b[11] = 'X';
             return b;
         }},
        {"RIFF size 0", [&] { return cutTo(good, 8, true); }},
        {"RIFF size 3", [&] { return cutTo(good, 11, true); }},
        {"only the header", [&] { return cutTo(good, 12, true); }},
        {"truncated in fmt", [&] { return cutTo(good, 30, true); }},
        {"truncated click",
         [] {
             return [](Bytes b) {
                 b.resize(8000);
                 // 8000 less the 8 bytes of tag and size: the header agrees with the cut, but the
                 // chunks inside were written for the whole click.
                 waves::SetLe32(b, 4, 7992);
                 return b;
             }(Click());
         }},
        {"RIFF size smaller than the click",
         [] {
             Bytes b = Click();
             waves::SetLe32(b, 4, 100);
             // Cut to 8 + 100, so that going by the chunk sizes instead of the RIFF size hits the
             // guard page.
             b.resize(108);
             return b;
         }},
        {"data size past the end",
         [&] {
             Bytes b = good;
             // Only 8 bytes of samples follow.
             waves::SetLe32(b, 40, 1000);
             return b;
         }},
        {"fmt size past the end",
         [&] {
             Bytes b = good;
             // The body starts at offset 20, and 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so a
             // bounds check done in that width would let it pass.
             waves::SetLe32(b, 16, 0xFFFFFFF0u);
             return b;
         }},
        {"fmt too short",
         [&] {
             // Two bytes short of the 16 that the plain fields take.
             return waves::Riff({waves::Chunk("fmt ", Bytes(14, 1)), waves::Chunk("data", Bytes(4, 0))});
         }},
        {"no fmt", [&] { return waves::Riff({waves::Chunk("data", Bytes(4, 0))}); }},
        {"data before fmt",
         [&] {
             // Both chunks are sound in themselves; only their order is wrong.
             return waves::Riff({waves::Chunk("data", Bytes(4, 0)), waves::FmtChunk(pcm16)});
         }},
        {"no data", [&] { return waves::Riff({waves::FmtChunk(pcm16)}); }},
        {"no samples",
         [&] {
             return waves::Riff({waves::FmtChunk(pcm16), waves::Chunk("data", {})});
         }},
        {"less than a frame",
         [&] {
             // A frame is 4 bytes here. The pad byte brings the chunk to 4, so counting it would
             // make a frame out of three bytes.
             return waves::Riff({waves::FmtChunk(pcm16), waves::Chunk("data", Bytes(3, 0))});
         }},
        {"IEEE float",
         [&] {
             // 32 bits is an accepted width for integers, so only the tag tells these apart.
             return withFormat({3, 1, 44100, 32});
         }},
        {"A-law",
         [&] {
             return withFormat({6, 1, 8000, 8});
         }},
        {"MPEG layer 3",
         [&] {
             return withFormat({0x55, 2, 44100, 16});
         }},
        {"extensible float",
         [&] {
             // The tag of 1 is not written for an extensible format; the 3 in the sub-format is
             // what marks it as float.
             return withFormat({1, 2, 44100, 32, true, 3});
         }},
        {"12 bits",
         [&] {
             return withFormat({1, 1, 44100, 12});
         }},
        {"no channels",
         [&] {
             // This makes the block size 0 as well, which must not end up as a divisor.
             return withFormat({1, 0, 44100, 16});
         }},
        {"rate 0",
         [&] {
             return withFormat({1, 2, 0, 16});
         }},
        {"block size off",
         [&] {
             Bytes b = good;
             // Two channels of 16 bits need 4.
             b[32] = 3;
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = c.make();
        waves::Guarded g(image);
        PcmSound pcm;
        // No case has seven channels, so a decoder that reset or filled the result before refusing
        // would show.
        pcm.channels = 7;
        EXPECT_FALSE(DecodeWaveImage(g.data(), pcm));
        EXPECT_EQ(pcm.channels, 7) << "left untouched";
    }
}

TEST(WavImage, LengthComesFromTheRiffHeaderOnly)
{
    Bytes b = Click();
    EXPECT_EQ(tpx::audio::RiffImageLength(b.data()), 15126u);
    waves::SetLe32(b, 4, 0xFFFFFFFFu);
    // Added as size_t: in 32 bits the sum would wrap to 7 and look like a tiny image.
    EXPECT_EQ(tpx::audio::RiffImageLength(b.data()), std::size_t{8} + 0xFFFFFFFFu);
    PcmSound pcm;
    // The vector still holds just the click's 15126 bytes, so the refusal has to come from the
    // declared length alone.
    EXPECT_FALSE(DecodeWaveImage(b.data(), pcm)) << "larger than any image is refused unread";
    // A short text is not read past its end.
    for (const char* text : {"", "R", "RI", "RIF", "wave"}) {
        // The terminator is included, so the guard page begins right after it and the comparison
        // with "RIFF" must stop at the first difference.
        waves::Guarded g(text, std::strlen(text) + 1);
        EXPECT_EQ(tpx::audio::RiffImageLength(g.data()), 0u) << text;
    }
    EXPECT_EQ(tpx::audio::RiffImageLength(nullptr), 0u);
}

} // namespace
