#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/UniqueFd.h"

#include <memory>
#include <sndfile.h>
#include <vector>

namespace sonivane {

// WAV in all its encodings and the other formats libsndfile reads. Samples are read as
// normalised floats and converted here: libsndfile's own conversion of float and double
// files to 16 bits does not scale them, which turns a full-scale tone into silence.
class SndfileDecoder : public Decoder {
public:
    // Takes the descriptor; nullptr when libsndfile does not read the file.
    static std::unique_ptr<SndfileDecoder> Open(UniqueFd fd);
    ~SndfileDecoder() override;

    AudioFormat Format() const override;
    std::size_t Read(std::int16_t* out, std::size_t frames) override;
    bool Seek(std::int64_t frame) override;
    std::int64_t LengthFrames() const override { return info_.frames; }
    bool LengthExact() const override { return true; }

private:
    SndfileDecoder(UniqueFd fd, SNDFILE* file, const SF_INFO& info);
    UniqueFd fd_;
    SNDFILE* file_;
    SF_INFO info_;
    std::vector<float> samples_; // one read's worth, reused
};

} // namespace sonivane
