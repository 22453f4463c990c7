#include "analysis/Analysis.h"

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace sonivane {
namespace {

// Frames per read: large enough that the decoders' per-call costs vanish, small enough
// to stay in the processor's cache and to notice a cancel soon.
constexpr std::size_t kReadFrames = 16384;

AnalysisFailure OpenFailure(const std::string& path, std::uint32_t error) {
    AnalysisError kind = AnalysisError::Damaged;
    std::string cause = "damaged file";
    switch (error) {
    case MCIERR_FILE_NOT_FOUND:
        kind = AnalysisError::NotFound;
        cause = "no such file";
        break;
    case MCIERR_FILE_READ:
        kind = AnalysisError::Unreadable;
        cause = "cannot be read";
        break;
    case MCIERR_UNSUPPORTED_FILE:
        kind = AnalysisError::Unsupported;
        cause = "not a sound file we read";
        break;
    default:
        break;
    }
    return {kind, "cannot analyse " + LogQuoted(path) + ": " + cause};
}

// The frames up to the first sample without a level (NaN, infinity), where playback
// ends too (Decoder::ReadPlayable). The common case, all finite, is one pass that the
// compiler vectorises: an OR of the samples' exponents being all ones.
std::size_t PlayablePart(const float* samples, std::size_t frames, std::size_t channels) {
    const std::size_t count = frames * channels;
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bad |= std::uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (!bad)
        return frames;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return i / channels;
    return frames;
}

AnalysisFailure Cancelled(const std::string& path) {
    return {AnalysisError::Cancelled, "analysis of " + LogQuoted(path) + " cancelled"};
}

} // namespace

void AnalysisCancel::Cancel() {
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (decoder_)
        decoder_->Cancel();
}

void AnalysisCancel::HoldUntil(std::chrono::steady_clock::time_point until) {
    const auto ticks = until.time_since_epoch().count();
    auto held = heldUntil_.load();
    while (held < ticks && !heldUntil_.compare_exchange_weak(held, ticks)) {
    }
}

void AnalysisCancel::WaitWhileHeld() const {
    using Clock = std::chrono::steady_clock;
    // In short naps, so that a cancel (a new folder, the close) is seen soon.
    constexpr Clock::duration kNap = std::chrono::milliseconds(5);
    for (;;) {
        const Clock::time_point until{Clock::duration(heldUntil_.load())};
        const Clock::time_point now = Clock::now();
        if (now >= until || Cancelled())
            return;
        std::this_thread::sleep_for(std::min(until - now, kNap));
    }
}

void AnalysisCancel::Attach(Decoder* decoder) {
    std::lock_guard lock(mutex_);
    decoder_ = decoder;
    if (cancelled_ && decoder_)
        decoder_->Cancel();
}

void AnalysisCancel::Detach() {
    std::lock_guard lock(mutex_);
    decoder_ = nullptr;
}

namespace {

// Opens path and hands each read's playable frames to take; false when cancelled.
template <typename Take>
AnalysisResult<AudioFormat> DecodeAll(const std::string& path, AnalysisCancel& cancel,
                                      const std::function<bool(const Decoder&)>& beforeFirstRead,
                                      Take take) {
    // One pass from start to end finds the length: no scan beside it.
    OpenedDecoder opened = OpenDecoder(path, DeviceType::Plain, LengthScan::None);
    if (!opened.decoder)
        return OpenFailure(path, opened.error);
    Decoder& decoder = *opened.decoder;
    decoder.SetLogName(path);
    struct Detacher {
        AnalysisCancel& c;
        ~Detacher() { c.Detach(); }
    } detacher{cancel};
    cancel.Attach(&decoder);
    const AudioFormat format = decoder.Format();
    if (beforeFirstRead && !beforeFirstRead(decoder))
        return format;
    std::vector<float> buffer(kReadFrames * std::size_t(std::max(format.channels, 1)));
    for (;;) {
        cancel.WaitWhileHeld();
        if (cancel.Cancelled())
            return Cancelled(path);
        const std::size_t n =
            PlayablePart(buffer.data(), decoder.ReadFloat(buffer.data(), kReadFrames),
                         std::size_t(format.channels));
        if (n == 0)
            break;
        take(buffer.data(), n);
    }
    if (cancel.Cancelled())
        return Cancelled(path);
    return format;
}

} // namespace

AnalysisResult<Analysis> AnalyseFile(const std::string& path, AnalysisCancel& cancel,
                                     AnalysisPass pass) {
    if (cancel.Cancelled())
        return Cancelled(path);
    AnalysisResult<FileFacts> facts = ReadFileFacts(path);
    Analysis a;
    std::optional<LoudnessMeter> meter;
    const auto start = [&](const Decoder& decoder) {
        const AudioFormat format = decoder.Format();
        a.overview = Overview(format.rate, format.channels);
        const bool loudness =
            pass == AnalysisPass::Whole ||
            decoder.LengthFrames() <= std::int64_t(kLoudnessInlineSeconds) * format.rate;
        if (loudness)
            meter.emplace(format.rate, format.channels);
        return true;
    };
    AnalysisResult<AudioFormat> format =
        DecodeAll(path, cancel, start, [&](const float* frames, std::size_t n) {
            a.overview.Add(frames, n);
            if (meter)
                meter->Feed(frames, n);
        });
    if (!format) {
        if (!facts && format.kind() != AnalysisError::Cancelled)
            return facts.failure();
        return format.failure();
    }
    if (facts)
        a.facts = std::move(facts.value());
    // What the decoder hands out is what plays: its rate and channels (a file of many
    // channels is mixed down).
    a.facts.rate = format->rate;
    if (a.facts.channels == 0)
        a.facts.channels = format->channels;
    if (a.facts.format.empty())
        a.facts.format = "audio";
    a.overview.Finish();
    a.facts.frames = a.overview.Frames();
    if (meter) {
        a.loudness = meter->Figures();
    } else {
        a.loudness.samplePeak = a.overview.Peak();
        a.loudness.seconds = format->rate > 0 ? double(a.overview.Frames()) / format->rate : 0;
    }
    return a;
}

AnalysisResult<LoudnessFigures> MeasureLoudness(const std::string& path, AnalysisCancel& cancel) {
    std::optional<LoudnessMeter> meter;
    const auto start = [&](const Decoder& decoder) {
        meter.emplace(decoder.Format().rate, decoder.Format().channels);
        return true;
    };
    AnalysisResult<AudioFormat> format = DecodeAll(
        path, cancel, start, [&](const float* frames, std::size_t n) { meter->Feed(frames, n); });
    if (!format)
        return format.failure();
    return meter->Figures();
}

AnalysisResult<Analysis> AnalyseFile(const std::string& path, const std::atomic<bool>& cancel) {
    AnalysisCancel token(&cancel);
    return AnalyseFile(path, token, AnalysisPass::Whole);
}

} // namespace sonivane
