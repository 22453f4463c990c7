/*
 * Measures the loudness of a file's start for the gain chosen before playback. MeasureStart opens
 * its own decoder, decodes up to a time limit or a wall-clock deadline, decides whether what it
 * got is the whole file, and passes the samples to MeasureDecodedStart. That function feeds them
 * to a LoudnessMeter and wraps its figures with the whole-file flag.
 */
#include "loudness/StartLoudness.h"

#include "platform/media/OpenDecoder.h"
#include "platform/media/SideThread.h"
#include "platform/media/StartDecode.h"

#include <algorithm>

namespace sonivane {

std::optional<StartLoudness> MeasureStart(const std::string& nativePath, double seconds,
                                          std::chrono::milliseconds budget, SideThread* side) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const OpenedDecoder opened = OpenDecoder(nativePath, DeviceType::Plain);
    if (opened.error || !opened.decoder)
        return std::nullopt;
    Decoder& decoder = *opened.decoder;
    const AudioFormat format = decoder.Format();
    // The time limit in frames: 3 s at 48000 Hz gives 144000 frames, and a negative seconds value
    // gives 0.
    const auto limit = std::size_t(std::max(0.0, seconds) * format.rate);
    constexpr std::size_t kReadFrames = 4096; // the budget is looked at after each
    const DecodedStartFrames start =
        DecodeStart(decoder, nativePath, DeviceType::Plain, limit, kReadFrames, deadline, side);
    // A file exactly as long as the limit is whole too.
    const bool whole = start.ended || (decoder.LengthExact() &&
                                       decoder.LengthFrames() <= std::int64_t(start.frames));
    return MeasureDecodedStart(start.samples.data(), start.frames, format.rate, format.channels,
                               whole, side);
}

std::optional<StartLoudness> MeasureDecodedStart(const float* samples, std::size_t frames, int rate,
                                                 int channels, bool wholeFile, SideThread* side) {
    LoudnessMeter meter(rate, channels);
    // A rate or channel count the meter cannot take gives no figures instead of wrong ones.
    if (!meter.Valid())
        return std::nullopt;
    meter.FeedHeld(samples, frames, side);
    return StartLoudness{meter.Figures(), wholeFile};
}

} // namespace sonivane
