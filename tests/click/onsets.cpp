// Prints the onset time of every click in a recording, in milliseconds from
// its start, one a line: the first sample whose level exceeds the threshold
// after at least `gap` ms below it.
// Usage: onsets FILE.wav [THRESHOLD=0.05] [GAP_MS=40]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.wav [THRESHOLD] [GAP_MS]\n", argv[0]);
        return 2;
    }
    double threshold = argc > 2 ? std::atof(argv[2]) : 0.05;
    double gapMs = argc > 3 ? std::atof(argv[3]) : 40;
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "onsets: %s\n", sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frame(static_cast<size_t>(info.channels));
    long gap = std::lround(gapMs * info.samplerate / 1000.0);
    long quiet = gap; // samples since the level was last above the threshold
    for (long n = 0; sf_readf_float(f, frame.data(), 1) == 1; ++n) {
        float level = 0;
        for (float s : frame)
            level = std::fmax(level, std::fabs(s));
        if (level > threshold) {
            if (quiet >= gap)
                std::printf("%.3f\n", n * 1000.0 / info.samplerate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    sf_close(f);
    return 0;
}
