// clickgen: makes the program's click sound, a complete RIFF WAVE image, and
// writes it as the C++ source of src/clickwav.cpp (default) or as a .wav file.
//
// The sound is a percussive click of 3753 stereo frames at 44100 Hz, both
// channels the same: a millisecond of near silence, then a burst of narrow
// positive pulses about 2.1 kHz apart (every 20 or 21 frames) that is loudest
// at once, 21786 at 1.8 ms, falls to about a fifth by 12 ms and is gone by
// 20 ms, riding on a smooth negative swing that starts under the burst, is
// deepest (about -2500) near 28 ms and comes back to zero at the end.
//
// Usage: clickgen [--wav FILE]
// The output is the same on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 3753;
constexpr int kPeakFrame = 79; // 1.79 ms
constexpr int kPeakValue = 21786;
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kSoftware = "Tempix clickgen"; // 15 characters and a zero: 16 bytes
constexpr const char* kCreated = "1999-04-20";

double Ms(int frame)
{
    return frame * 1000.0 / kRate;
}

// Height of the pulse centred on a frame, before scaling; 0 outside the burst.
double PulseEnvelope(double ms)
{
    if (ms < 1.0 || ms >= 20.0)
        return 0.0;
    const double peakMs = Ms(kPeakFrame);
    if (ms < peakMs) { // a short rise to the loudest pulse
        double x = (ms - 1.0) / (peakMs - 1.0);
        return 0.35 + 0.65 * x * x;
    }
    double env = std::exp(-(ms - peakMs) / 6.6); // about a fifth at 12 ms
    if (ms > 12.0)                               // and gone at 20 ms
        env *= 0.5 * (1.0 + std::cos(kPi * (ms - 12.0) / 8.0));
    return env;
}

// The slow negative swing: 0 before 2 ms, -1 at 28 ms, 0 again at 85 ms.
double Swing(double ms)
{
    if (ms <= 2.0 || ms >= 85.0)
        return 0.0;
    if (ms <= 28.0)
        return -0.5 * (1.0 - std::cos(kPi * (ms - 2.0) / 26.0));
    return -0.5 * (1.0 + std::cos(kPi * (ms - 28.0) / 57.0));
}

std::vector<std::int16_t> MakeSamples()
{
    // Pulse centres: every 20.5 frames on average, one of them on the peak frame.
    std::vector<int> centres;
    for (int k = -1;; ++k) {
        int c = kPeakFrame + static_cast<int>(std::floor(20.5 * k + 0.5));
        if (Ms(c) >= 20.0)
            break;
        centres.push_back(c);
    }
    std::vector<double> s(kFrames, 0.0);
    const double sigma = 1.0; // frames: narrow pulses
    for (int n = 0; n < kFrames; ++n) {
        double v = 0.0;
        for (int c : centres) {
            double d = n - c;
            if (d > -8 && d < 8)
                v += PulseEnvelope(Ms(c)) * std::exp(-d * d / (2 * sigma * sigma));
        }
        s[n] = v;
    }
    // Scale the pulses so that the peak frame lands on the peak value exactly
    // (the swing is still 0 there), then add the swing.
    const double scale = kPeakValue / s[kPeakFrame];
    std::vector<std::int16_t> out(static_cast<size_t>(kFrames) * kChannels);
    std::uint32_t noise = 0x2545F491u; // the hiss of the first millisecond
    for (int n = 0; n < kFrames; ++n) {
        double v = s[n] * scale + 2500.0 * Swing(Ms(n));
        if (Ms(n) < 1.0) {
            noise = noise * 1664525u + 1013904223u;
            v += static_cast<int>(noise >> 30) - 1; // -1, 0, 1 or 2
        }
        long r = std::lround(v);
        if (Ms(n) >= 20.0 && r > 0)
            r = 0;
        for (int ch = 0; ch < kChannels; ++ch)
            out[static_cast<size_t>(n) * kChannels + ch] = static_cast<std::int16_t>(r);
    }
    return out;
}

void Put16(std::vector<unsigned char>& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(std::vector<unsigned char>& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutTag(std::vector<unsigned char>& b, const char* tag)
{
    b.insert(b.end(), tag, tag + 4);
}
void PutText(std::vector<unsigned char>& b, const char* text, size_t size)
{
    size_t n = std::strlen(text);
    for (size_t i = 0; i < size; ++i)
        b.push_back(i < n ? static_cast<unsigned char>(text[i]) : 0);
}

std::vector<unsigned char> MakeImage()
{
    const std::vector<std::int16_t> samples = MakeSamples();
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<unsigned char> b;
    PutTag(b, "RIFF");
    Put32(b, 0); // patched below
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 18);
    Put16(b, 1); // PCM
    Put16(b, kChannels);
    Put32(b, kRate);
    Put32(b, kRate * kChannels * 2);
    Put16(b, kChannels * 2);
    Put16(b, 16);
    Put16(b, 0); // no extra format bytes
    PutTag(b, "fact");
    Put32(b, 4);
    Put32(b, kFrames);
    PutTag(b, "data");
    Put32(b, dataBytes);
    for (std::int16_t v : samples)
        Put16(b, static_cast<std::uint16_t>(v));
    PutTag(b, "LIST");
    Put32(b, 48);
    PutTag(b, "INFO");
    PutTag(b, "ICRD");
    Put32(b, static_cast<std::uint32_t>(std::strlen(kCreated) + 1));
    PutText(b, kCreated, 12); // text, zero and pad byte
    PutTag(b, "ISFT");
    Put32(b, 16);
    PutText(b, kSoftware, 16);
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<unsigned char>((riff >> (8 * i)) & 0xFF);
    return b;
}

int WriteSource(const std::vector<unsigned char>& image)
{
    std::vector<unsigned char> padded = image;
    while (padded.size() % 4 != 0)
        padded.push_back(0);
    const size_t words = padded.size() / 4;
    std::printf("// The click sound. Generated by tools/clickwav/clickgen; do not edit.\n");
    std::printf("#include \"clickwav.h\"\n\n");
    std::printf("static_assert(CLICKWAV_BYTES == %zu && CLICKWAV_WORDS == %zu, \"image size\");\n\n", image.size(),
                words);
    std::printf("const DWORD clickwav[CLICKWAV_WORDS] = {\n");
    for (size_t i = 0; i < words; ++i) {
        std::uint32_t w = padded[4 * i] | (padded[4 * i + 1] << 8) | (padded[4 * i + 2] << 16) |
                          (static_cast<std::uint32_t>(padded[4 * i + 3]) << 24);
        const bool lineEnd = i % 9 == 8 || i + 1 == words;
        std::printf("%s0x%08X,%s", i % 9 == 0 ? "    " : "", static_cast<unsigned>(w), lineEnd ? "\n" : " ");
    }
    std::printf("};\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<unsigned char> image = MakeImage();
    if (argc == 3 && std::string(argv[1]) == "--wav") {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: clickgen [--wav FILE]\n");
        return 2;
    }
    return WriteSource(image);
}
