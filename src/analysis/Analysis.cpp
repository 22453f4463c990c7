#include "analysis/Analysis.h"

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"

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

AnalysisResult<Analysis> AnalyseFile(const std::string& path, AnalysisCancel& cancel) {
    if (cancel.Cancelled())
        return Cancelled(path);
    AnalysisResult<FileFacts> facts = ReadFileFacts(path);
    OpenedDecoder opened = OpenDecoder(path, DeviceType::Plain);
    if (!opened.decoder) {
        if (!facts)
            return facts.failure();
        return OpenFailure(path, opened.error);
    }
    Decoder& decoder = *opened.decoder;
    decoder.SetLogName(path);
    struct Detacher {
        AnalysisCancel& c;
        ~Detacher() { c.Detach(); }
    } detacher{cancel};
    cancel.Attach(&decoder);

    const AudioFormat format = decoder.Format();
    Analysis a;
    if (facts)
        a.facts = std::move(facts.value());
    // What the decoder hands out is what plays: its rate and channels (a file of many
    // channels is mixed down).
    a.facts.rate = format.rate;
    if (a.facts.channels == 0)
        a.facts.channels = format.channels;
    if (a.facts.format.empty())
        a.facts.format = "audio";
    a.overview = Overview(format.rate, format.channels);
    LoudnessMeter meter(format.rate, format.channels);
    std::vector<float> buffer(kReadFrames * std::size_t(std::max(format.channels, 1)));
    for (;;) {
        if (cancel.Cancelled())
            return Cancelled(path);
        const std::size_t n = decoder.ReadPlayable(buffer.data(), kReadFrames);
        if (n == 0)
            break;
        a.overview.Add(buffer.data(), n);
        meter.Feed(buffer.data(), n);
    }
    if (cancel.Cancelled())
        return Cancelled(path);
    a.overview.Finish();
    a.loudness = meter.Figures();
    a.facts.frames = a.overview.Frames();
    return a;
}

AnalysisResult<Analysis> AnalyseFile(const std::string& path, const std::atomic<bool>& cancel) {
    AnalysisCancel token(&cancel);
    return AnalyseFile(path, token);
}

} // namespace sonivane
