// Records the null sink's monitor of a PulseAudio server (or PipeWire's
// server for it) and writes the onset of every click, counted in the sink's
// own frames: the recording's sample count is the sink's clock.
//
// Usage: sink_rec OUT SECONDS LATENCY_MS [SOURCE]
//   LATENCY_MS  the latency the recorder asks for (desktop streams ask for
//               about 100 ms, low-latency ones 10 ms)
//   SOURCE      defaults to tpx_null.monitor
// OUT: "# rate R" and "# channels C", then "CHANNEL FRAME" a line: the
// first frame at or above a tenth of full scale after at least 40 ms below
// it, on each channel (a metronome a channel, where a test routes them so).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT SECONDS LATENCY_MS [SOURCE]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int latencyMs = std::atoi(argv[3]);
    const char* source = argc > 4 ? argv[4] : "tpx_null.monitor";
    constexpr unsigned kRate = 44100;
    constexpr int kChannels = 2;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kRate * latencyMs / 1000 * kChannels * sizeof(float));
    int error = 0;
    pa_simple* pa =
        pa_simple_new(nullptr, "tpx-sink-rec", PA_STREAM_RECORD, source, "record", &spec, nullptr, &attr, &error);
    if (pa == nullptr) {
        std::fprintf(stderr, "sink_rec: no recording of %s: %s\n", source, pa_strerror(error));
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "# rate %u\n# channels %d\n", kRate, kChannels);
    const long total = std::lround(seconds * kRate);
    const long quiet = kRate * 40 / 1000;
    std::vector<float> buf(441 * kChannels);
    long last[kChannels] = {-quiet - 1, -quiet - 1};
    for (long frame = 0; frame < total; frame += 441) {
        if (pa_simple_read(pa, buf.data(), buf.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "sink_rec: the recording broke off: %s\n", pa_strerror(error));
            break;
        }
        for (int i = 0; i < 441; ++i)
            for (int c = 0; c < kChannels; ++c)
                if (std::fabs(buf[i * kChannels + c]) >= 0.1f) {
                    if (frame + i - last[c] > quiet)
                        std::fprintf(out, "%d %ld\n", c, frame + i);
                    last[c] = frame + i;
                }
    }
    std::fclose(out);
    pa_simple_free(pa);
    return 0;
}
