#include "platform/media/SndfileDecoder.h"

#include <algorithm>
#include <cmath>

namespace sonivane {

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(UniqueFd fd) {
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd.Get(), SFM_READ, &info, SF_FALSE);
    if (!file)
        return nullptr;
    // Float and double data as it is stored (full scale at 1.0), integers scaled to
    // +-1.0. Both are libsndfile's defaults; set them so that no default can change the
    // level, and refuse a file for which the setting does not hold.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    if (sf_command(file, SFC_GET_NORM_FLOAT, nullptr, 0) != SF_TRUE) {
        sf_close(file);
        return nullptr;
    }
    return std::unique_ptr<SndfileDecoder>(new SndfileDecoder(std::move(fd), file, info));
}

SndfileDecoder::SndfileDecoder(UniqueFd fd, SNDFILE* file, const SF_INFO& info)
    : fd_(std::move(fd)), file_(file), info_(info) {}

SndfileDecoder::~SndfileDecoder() {
    sf_close(file_);
}

AudioFormat SndfileDecoder::Format() const {
    return {info_.samplerate, info_.channels};
}

std::size_t SndfileDecoder::Read(std::int16_t* out, std::size_t frames) {
    const std::size_t channels = std::size_t(info_.channels);
    if (channels == 0)
        return 0;
    samples_.resize(frames * channels);
    const sf_count_t n = sf_readf_float(file_, samples_.data(), sf_count_t(frames));
    if (n <= 0)
        return 0;
    const std::size_t count = std::size_t(n) * channels;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = samples_[i];
        // NaN or infinity has no level to play at: the sound ends here, as at damage.
        if (!std::isfinite(v))
            return i / channels;
        const float scaled = std::nearbyint(v * 32768.0f);
        out[i] = std::int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    return std::size_t(n);
}

bool SndfileDecoder::Seek(std::int64_t frame) {
    return sf_seek(file_, sf_count_t(frame), SEEK_SET) == frame;
}

} // namespace sonivane
