// Reading WAVE images from memory: what plays, and what is refused without
// reading a byte past the end the image declares.
#include "clickwav.h"
#include "waves.h"
#include "wavimage.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

using tpx::audio::DecodeWaveImage;
using tpx::audio::PcmSound;
using waves::Bytes;
using waves::Format;

// Hands each caller its own copy of the click image, so a test can patch or cut the bytes without
// touching the array the others read.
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
    // Each level is exact even in 8 bits, where 0.25 is 32 of 128. Full scale +1.0 is left out
    // because it would need 128, one more than the largest signed 8-bit value.
    const double levels[] = {0.5, -0.5, 0.25, 0.0, -1.0};
    for (const Format& f : cases) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.channels << " channels, " << f.rate);
        std::vector<std::int32_t> values;
        // A level is scaled by 2^(bits-1) and repeated for each channel, so frame i holds
        // levels[i] throughout: 0.5 in 16 bits becomes 16384, and -1.0 in 32 bits is exactly the
        // smallest int32.
        for (double v : levels)
            for (unsigned ch = 0; ch < f.channels; ++ch)
                values.push_back(static_cast<std::int32_t>(std::llround(v * std::ldexp(1.0, f.bits - 1))));
        const Bytes image = waves::Wave(f, values);
        waves::Guarded g(image);
        PcmSound pcm;
        ASSERT_TRUE(DecodeWaveImage(g.data(), pcm));
        EXPECT_EQ(pcm.channels, static_cast<int>(f.channels));
        EXPECT_EQ(pcm.rate, static_cast<int>(f.rate));
        // Must stop the test on a mismatch, since the loop below indexes five whole frames of
        // samples.
        ASSERT_EQ(pcm.Frames(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            for (unsigned ch = 0; ch < f.channels; ++ch)
                EXPECT_NEAR(pcm.samples[i * f.channels + ch], levels[i], 1e-6) << "frame " << i;
    }
}

// libsndfile reading the same image from memory: the reference for the
// samples' scale, rounding and sign.
struct Memory {
    // Borrowed: the image has to outlive every callback, which holds in ReadBySndfile because the
    // file is closed before it returns.
    const Bytes* bytes;
    // Offset of the next byte to read. MemSeek and MemRead keep it between 0 and the image's
    // length.
    sf_count_t pos = 0;
};
sf_count_t MemLength(void* m)
{
    return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes->size());
}
sf_count_t MemSeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? MemLength(m) : 0;
    // The end itself is a valid position, from which MemRead then returns 0. A refused seek leaves
    // pos where it was.
    if (base + offset < 0 || base + offset > MemLength(m))
        return -1;
    return m->pos = base + offset;
}
sf_count_t MemRead(void* to, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    // Cuts the request to what is left: with 10 bytes, pos 8 and a count of 4, it copies 2 and
    // reports 2.
    sf_count_t n = std::clamp<sf_count_t>(MemLength(m) - m->pos, 0, count);
    std::memcpy(to, m->bytes->data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}
// Fills the write slot of SF_VIRTUAL_IO; the image is opened with SFM_READ, so nothing is to be
// written.
sf_count_t MemWrite(const void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t MemTell(void* m)
{
    return static_cast<Memory*>(m)->pos;
}

// Returns interleaved floats at libsndfile's default scale of -1 to 1, or an empty vector if the
// image cannot be opened, which the caller notices by comparing sizes.
std::vector<float> ReadBySndfile(const Bytes& image)
{
    Memory mem{&image};
    // The order is fixed by libsndfile. MemLength and MemTell have the same signature, so swapping
    // them would still compile.
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (f == nullptr)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// Every sample value the widths can hold decodes to the very float that
// libsndfile reads for it: the extremes, zero, and random ones between.
TEST(WavImage, SamplesAreLibsndfilesToTheBit)
{
    const Format cases[] = {
        {1, 1, 8000, 8}, {1, 2, 44100, 16}, {1, 3, 48000, 24}, {1, 2, 96000, 32}, {1, 2, 44100, 24, true},
    };
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 random(20270102);
    for (const Format& f : cases) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.channels << " channels"
                                        << (f.extensible ? ", extensible" : ""));
        // Held in 64 bits because for 32-bit samples top is 2147483648, which an int32 cannot
        // hold; -top and top - 1 both fit again.
        const std::int64_t top = std::int64_t{1} << (f.bits - 1);
        std::vector<std::int32_t> values = {static_cast<std::int32_t>(-top), static_cast<std::int32_t>(top - 1), 0, -1,
                                            1};
        std::uniform_int_distribution<std::int64_t> any(-top, top - 1);
        // Fills up to at least 3000 values and on to a whole number of frames. One, two and three
        // channels all stop at 3000; seven would go on to 3003.
        while (values.size() % f.channels != 0 || values.size() < 3000)
            values.push_back(static_cast<std::int32_t>(any(random)));
        const Bytes image = waves::Wave(f, values);
        const std::vector<float> expected = ReadBySndfile(image);
        ASSERT_EQ(expected.size(), values.size()) << "harness: libsndfile did not read the test's image";
        waves::Guarded g(image);
        PcmSound pcm;
        ASSERT_TRUE(DecodeWaveImage(g.data(), pcm));
        ASSERT_EQ(pcm.samples.size(), expected.size());
        // Compared without tolerance: a 32-bit sample has more digits than a float's 24-bit
        // mantissa, so a different rounding shows here too.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(pcm.samples[i], expected[i]) << "sample " << i << ", value " << values[i];
    }
}

TEST(WavImage, ChunksBeforeAndAfterTheSamplesAreSkipped)
{
    const Format f{1, 1, 44100, 16};
    // The lengths 7 and 3 are odd on purpose: RIFF pads such chunks to an even length, and a
    // reader that forgot the pad byte would look for the next chunk one byte early.
    const Bytes image =
        waves::Riff({waves::Chunk("LIST", Bytes(7, 'x')), waves::FmtChunk(f), waves::Chunk("fact", Bytes(4, 0)),
                     waves::Chunk("data", waves::Samples(f, {16384})), waves::Chunk("cue ", Bytes(3, 0))});
    waves::Guarded g(image);
    PcmSound pcm;
    ASSERT_TRUE(DecodeWaveImage(g.data(), pcm));
    ASSERT_EQ(pcm.Frames(), 1u);
    EXPECT_FLOAT_EQ(pcm.samples[0], 0.5f);
}

// Images that must be refused. Each lies in memory that ends exactly where
// the image says it does, so reading one byte further crashes the test.
TEST(WavImage, MalformedImagesAreRefusedWithinTheirBounds)
{
    const Format pcm16{1, 2, 44100, 16};
    // The cases below patch this image at fixed offsets: 4 is the RIFF size, 16 the fmt size, 32
    // the block size and 40 the data size. They hold only for a plain 16-byte fmt chunk directly
    // followed by data.
    const Bytes good = waves::Wave(pcm16, {1, 2, 3, 4});
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    auto withFormat = [](Format f) { return waves::Wave(f, {1, 2, 3, 4}); };
    auto cutTo = [](Bytes b, std::size_t n, bool fixRiff) {
        b.resize(n);
        // The RIFF size does not count the first 8 bytes, so an image cut to 12 bytes declares 4.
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
                 waves::SetLe32(b, 4, 7992);
                 return b;
             }(Click());
         }},
        {"RIFF size smaller than the click",
         [] {
             Bytes b = Click();
             waves::SetLe32(b, 4, 100);
             b.resize(108);
             return b;
         }},
        {"data size past the end",
         [&] {
             Bytes b = good;
             waves::SetLe32(b, 40, 1000);
             return b;
         }},
        {"fmt size past the end",
         [&] {
             Bytes b = good;
             // The chunk's body starts at 20, and 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so an end
             // computed in that width would seem to lie inside the image.
             waves::SetLe32(b, 16, 0xFFFFFFF0u);
             return b;
         }},
        {"fmt too short",
         [&] {
             return waves::Riff({waves::Chunk("fmt ", Bytes(14, 1)), waves::Chunk("data", Bytes(4, 0))});
         }},
        {"no fmt", [&] { return waves::Riff({waves::Chunk("data", Bytes(4, 0))}); }},
        {"data before fmt",
         [&] {
             return waves::Riff({waves::Chunk("data", Bytes(4, 0)), waves::FmtChunk(pcm16)});
         }},
        {"no data", [&] { return waves::Riff({waves::FmtChunk(pcm16)}); }},
        {"no samples",
         [&] {
             return waves::Riff({waves::FmtChunk(pcm16), waves::Chunk("data", {})});
         }},
        {"less than a frame",
         [&] {
             // A frame of 16-bit stereo takes 4 bytes, so 3 bytes hold no complete one.
             return waves::Riff({waves::FmtChunk(pcm16), waves::Chunk("data", Bytes(3, 0))});
         }},
        {"IEEE float",
         [&] {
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
             // The last field, 3, is the code for IEEE float inside the extensible header, so the
             // refusal has to come from the inner format and not from the outer tag.
             return withFormat({1, 2, 44100, 32, true, 3});
         }},
        {"12 bits",
         [&] {
             return withFormat({1, 1, 44100, 12});
         }},
        {"no channels",
         [&] {
             return withFormat({1, 0, 44100, 16});
         }},
        {"rate 0",
         [&] {
             return withFormat({1, 2, 0, 16});
         }},
        {"block size off",
         [&] {
             Bytes b = good;
             // Two channels of 2 bytes make a block of 4, which 3 contradicts.
             b[32] = 3;
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = c.make();
        waves::Guarded g(image);
        PcmSound pcm;
        // A marker that none of the formats above uses as its channel count, so a write to the
        // field before the refusal shows.
        pcm.channels = 7;
        EXPECT_FALSE(DecodeWaveImage(g.data(), pcm));
        EXPECT_EQ(pcm.channels, 7) << "left untouched";
    }
}

TEST(WavImage, LengthComesFromTheRiffHeaderOnly)
{
    Bytes b = Click();
    // The header holds 15118, and the 8 bytes before the counted part are added.
    EXPECT_EQ(tpx::audio::RiffImageLength(b.data()), 15126u);
    waves::SetLe32(b, 4, 0xFFFFFFFFu);
    // The sum has to be made in size_t: in 32 bits, 8 + 0xFFFFFFFF would wrap to 7.
    EXPECT_EQ(tpx::audio::RiffImageLength(b.data()), std::size_t{8} + 0xFFFFFFFFu);
    PcmSound pcm;
    EXPECT_FALSE(DecodeWaveImage(b.data(), pcm)) << "larger than any image is refused unread";
    // A short text is not read past its end.
    for (const char* text : {"", "R", "RI", "RIF", "wave"}) {
        // The guarded bytes include the terminating zero, so the comparison with RIFF must stop at
        // the first difference: for "RIF" that is the zero itself.
        waves::Guarded g(text, std::strlen(text) + 1);
        EXPECT_EQ(tpx::audio::RiffImageLength(g.data()), 0u) << text;
    }
    EXPECT_EQ(tpx::audio::RiffImageLength(nullptr), 0u);
}

} // namespace
