#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/DecoderSource.h"

#include <atomic>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <sys/types.h>
#include <vector>

namespace sonivane {

// Every format libsndfile reads: WAV in all its shapes (RF64 and W64 beyond 4 GiB
// too), AIFF, CAF, FLAC, Ogg Vorbis, Opus and the rest. Samples come as floats,
// normalised to full scale at 1.0 for integer files and as stored for float files.
// Files of more than 8 channels are mixed down to stereo.
//
// Where the file gives no frame count (an Ogg stream whose end cannot be found), the
// exact length comes from a decode of the whole file on a second handle in the
// background, at the lowest priority, so that opening stays fast; it is never waited
// for, and Cancel stops it at its next read.
class SndfileDecoder : public Decoder {
public:
    // Takes the descriptor. nullptr when libsndfile does not read the file; then
    // *libError (when given) holds libsndfile's reason (sf_error's codes). LengthScan::None:
    // no scan, a missing count stays an estimate until the decoder's own end.
    static std::unique_ptr<SndfileDecoder> Open(UniqueFd fd, int* libError = nullptr,
                                                LengthScan scan = LengthScan::Background);
    // Cancels the scan without waiting for it.
    ~SndfileDecoder() override;

    AudioFormat Format() const override;
    std::size_t ReadFloat(float* out, std::size_t frames) override;
    bool Seek(std::int64_t frame) override;
    std::int64_t LengthFrames() const override { return shared_->length.load(); }
    bool LengthExact() const override { return shared_->exact.load(); }
    void Cancel() override { shared_->cancel = true; }

    // The channels of the file itself (Format() gives 2 for a file mixed down).
    int FileChannels() const { return info_.channels; }
    // A file of more channels than this is mixed down to stereo.
    static constexpr int kMaxOutputChannels = 8;

    using Shared = SharedFile;

    // libsndfile reads through pread on the shared descriptor, each handle at its own
    // offset, so the scan and playback never move each other's place.
    using Source = FileSource;

private:
    struct FileCloser {
        void operator()(SNDFILE* f) const { sf_close(f); }
    };
    using File = std::unique_ptr<SNDFILE, FileCloser>;

    explicit SndfileDecoder(UniqueFd fd);
    static File OpenFile(Source* source, SF_INFO* info, int* libError);
    static void Scan(const std::shared_ptr<Shared>& shared);
    // A read gave fewer frames than asked for: the end, or damage (logged).
    void CheckEnd();

    std::shared_ptr<Shared> shared_;
    Source source_; // libsndfile holds its address: the decoder never moves
    File file_;
    SF_INFO info_{};
    std::vector<float> wide_;                  // one read of a file mixed down, reused
    std::optional<std::int64_t> position_ = 0; // the next frame; unknown after a failed seek
};

} // namespace sonivane
