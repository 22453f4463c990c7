#include "loudness/StartLoudness.h"

#include "platform/media/OpenDecoder.h"

#include <algorithm>
#include <vector>

namespace sonivane {

std::optional<StartLoudness> MeasureStart(const std::string& nativePath, double seconds,
                                          std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const OpenedDecoder opened = OpenDecoder(nativePath, DeviceType::Plain);
    if (opened.error || !opened.decoder)
        return std::nullopt;
    Decoder& decoder = *opened.decoder;
    const AudioFormat format = decoder.Format();
    LoudnessMeter meter(format.rate, format.channels);
    if (!meter.Valid())
        return std::nullopt;
    const auto limit = std::int64_t(seconds * format.rate);
    constexpr std::size_t kBlockFrames = 4096;
    std::vector<float> block(kBlockFrames * std::size_t(format.channels));
    std::int64_t done = 0;
    bool ended = false;
    while (done < limit) {
        const auto want = std::size_t(std::min<std::int64_t>(kBlockFrames, limit - done));
        const std::size_t got = decoder.ReadPlayable(block.data(), want);
        if (got == 0) {
            ended = true;
            break;
        }
        meter.Feed(block.data(), got);
        done += std::int64_t(got);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (!ended) // a file exactly as long as the limit is whole too
        ended = decoder.LengthExact() && decoder.LengthFrames() <= done;
    return StartLoudness{meter.Figures(), ended};
}

std::optional<StartLoudness> MeasureDecodedStart(const float* samples, std::size_t frames, int rate,
                                                 int channels, bool wholeFile) {
    LoudnessMeter meter(rate, channels);
    if (!meter.Valid())
        return std::nullopt;
    meter.Feed(samples, frames);
    return StartLoudness{meter.Figures(), wholeFile};
}

} // namespace sonivane
