/*
 * Channels are mapped at the input rate first, then the whole sound is resampled in one call
 * unless the rates already match. `out` is assigned only on success, so a failure leaves it as it
 * was.
 */
#include "convert.h"

#include <samplerate.h>

#include <cmath>

namespace tpx::audio {

bool ConvertSound(const PcmSound& in, int channels, int rate, std::vector<float>& out)
{
    const std::size_t frames = in.Frames();
    if (frames == 0 || channels < 1 || rate < 1)
        return false;
    std::vector<float> mapped(frames * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* src = in.samples.data() + f * in.channels;
        float* dst = mapped.data() + f * channels;
        if (in.channels == 1) {
            for (int c = 0; c < channels; ++c)
                dst[c] = src[0];
        } else if (channels == 1) {
            dst[0] = 0.5f * (src[0] + src[1]);
        } else {
            // Output channels beyond the input's keep the zeros from `mapped`; surplus input
            // channels are dropped.
            for (int c = 0; c < channels && c < in.channels; ++c)
                dst[c] = src[c];
        }
    }
    if (in.rate == rate) {
        out = std::move(mapped);
        return true;
    }

    const double ratio = static_cast<double>(rate) / in.rate;
    if (!src_is_valid_ratio(ratio))
        return false;
    // The rounded-up length plus 16 spare frames: 1000 frames from 22050 to 44100 Hz get room for
    // 2016.
    std::vector<float> converted(static_cast<std::size_t>(std::ceil(frames * ratio) + 16) * channels);
    SRC_DATA data{};
    data.data_in = mapped.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size() / channels);
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, channels) != 0 || data.output_frames_gen <= 0)
        return false;
    // Cuts the unused room, as the caller derives the clip's length from this size.
    converted.resize(static_cast<std::size_t>(data.output_frames_gen) * channels);
    out = std::move(converted);
    return true;
}

} // namespace tpx::audio
