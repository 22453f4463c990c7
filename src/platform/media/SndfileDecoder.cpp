#include "platform/media/SndfileDecoder.h"

namespace sonivane {

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(UniqueFd fd) {
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd.Get(), SFM_READ, &info, SF_FALSE);
    if (!file)
        return nullptr;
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
    const sf_count_t n = sf_readf_short(file_, out, sf_count_t(frames));
    return n > 0 ? std::size_t(n) : 0;
}

bool SndfileDecoder::Seek(std::int64_t frame) {
    return sf_seek(file_, sf_count_t(frame), SEEK_SET) == frame;
}

} // namespace sonivane
