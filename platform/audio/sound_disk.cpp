// The sound service's disk output, for test builds: the mixed output goes to
// a WAVE file instead of a sound card, tempix-sound.wav (32-bit float, the
// mixer's rate and channels) in the current folder, frame n being the
// monotonic time start + n / rate (clocked.h). Beside it, tempix-sound.txt
// tells that start: "start MS rate RATE channels CHANNELS latency FRAMES",
// MS the monotonic clock in milliseconds, which the MIDI disk output stamps
// its messages with as well.
//
// The file is a valid WAVE file after every buffer, also when the program
// does not end in order.
#include "clocked.h"

#include <cstdio>

namespace {

using tpx::audio::ClockedOutput;

constexpr char kWaveName[] = "tempix-sound.wav";
constexpr char kInfoName[] = "tempix-sound.txt";
constexpr long kHeaderBytes = 44;

void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

class WaveFile final : public tpx::audio::Sink {
public:
    explicit WaveFile(std::FILE* f) : f_(f) { Header(); }
    ~WaveFile() override { Finish(); }

    void Write(const float* samples, int frames, int channels) override
    {
        if (f_ == nullptr)
            return;
        const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        // A WAVE file ends at 4 GiB (some 3 hours here): the rest is dropped.
        if (bytes_ + n * sizeof(float) > 0xFFFFFFFFu - 36 || std::fwrite(samples, sizeof(float), n, f_) != n)
            return;
        bytes_ += static_cast<std::uint32_t>(n * sizeof(float));
        Header();
    }

    void Finish() override
    {
        if (f_ != nullptr)
            std::fclose(f_);
        f_ = nullptr;
    }

private:
    // The header for what has been written so far, the file left at its end.
    void Header()
    {
        unsigned char h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        Put32(h + 4, 36 + bytes_);
        Put32(h + 16, 16);
        Put16(h + 20, 3); // IEEE float
        Put16(h + 22, ClockedOutput::kChannels);
        Put32(h + 24, ClockedOutput::kRate);
        Put32(h + 28, ClockedOutput::kRate * ClockedOutput::kChannels * 4);
        Put16(h + 32, ClockedOutput::kChannels * 4);
        Put16(h + 34, 32);
        h[36] = 'd';
        h[37] = 'a';
        h[38] = 't';
        h[39] = 'a';
        Put32(h + 40, bytes_);
        std::fseek(f_, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, f_);
        std::fseek(f_, 0, SEEK_END);
        std::fflush(f_);
    }

    std::FILE* f_;
    std::uint32_t bytes_ = 0;
};

} // namespace

void tpx::audio::PrepareOutputs() {}

void tpx::audio::OpenOutputAhead() {}

// A file that cannot be written leaves the output silent, as the null one.
std::unique_ptr<tpx::audio::Output> tpx::audio::OpenOutput()
{
    std::FILE* f = std::fopen(kWaveName, "wb");
    auto out = std::make_unique<ClockedOutput>(f != nullptr ? std::make_unique<WaveFile>(f) : nullptr);
    if (std::FILE* info = std::fopen(kInfoName, "w")) {
        std::fprintf(info, "start %.6f rate %d channels %d latency %d\n", static_cast<double>(out->StartNs()) / 1e6,
                     ClockedOutput::kRate, ClockedOutput::kChannels, ClockedOutput::kLatencyFrames);
        std::fclose(info);
    }
    return out;
}
