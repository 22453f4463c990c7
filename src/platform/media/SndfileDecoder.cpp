#include "platform/media/SndfileDecoder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sonivane {
namespace {

using Source = SndfileDecoder::Source;

// The scan decodes this many frames at a time.
constexpr sf_count_t kScanFrames = 4096;
// Frames decoded at the open of a file without a count, for an estimate of its length.
constexpr sf_count_t kProbeFrames = 4096;
constexpr int kProbeBlocks = 4;
// More blocks, while the probe still decodes only what the open read ahead.
constexpr int kMaxProbeBlocks = 16;
// The scan's estimate of the length is trusted once it has read this many bytes.
constexpr sf_count_t kEstimateBytes = 64 * 1024;

sf_count_t FileLength(void* user) {
    return static_cast<Source*>(user)->Size();
}

sf_count_t SeekSource(sf_count_t offset, int whence, void* user) {
    return static_cast<Source*>(user)->Seek(offset, whence);
}

// libsndfile takes a short count as the end of the file, so this reads the whole count.
sf_count_t ReadSource(void* buf, sf_count_t count, void* user) {
    auto* s = static_cast<Source*>(user);
    auto* bytes = static_cast<char*>(buf);
    sf_count_t got = 0;
    while (got < count) {
        if (s->Cancelled())
            break;
        const ssize_t n = s->Pread(bytes + got, size_t(count - got), s->offset);
        if (n <= 0)
            break;
        got += n;
        s->offset += n;
    }
    return got;
}

sf_count_t WriteSource(const void*, sf_count_t, void*) {
    return 0; // read only
}

sf_count_t TellSource(void* user) {
    return static_cast<Source*>(user)->offset;
}

bool CountKnown(const SF_INFO& info) {
    return info.frames > 0 && info.frames != SF_COUNT_MAX;
}

} // namespace

SndfileDecoder::File SndfileDecoder::OpenFile(Source* source, SF_INFO* info, int* libError) {
    *info = SF_INFO{};
    SF_VIRTUAL_IO io{FileLength, SeekSource, ReadSource, WriteSource, TellSource}; // copied
    File file(sf_open_virtual(&io, SFM_READ, info, source));
    if (!file) {
        if (libError)
            *libError = sf_error(nullptr);
        return nullptr;
    }
    // Float and double data as it is stored (full scale at 1.0), integers scaled to
    // +-1.0. Both are libsndfile's defaults; set them so that no default can change the
    // level, and refuse a file for which the setting does not hold.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    if (sf_command(file.get(), SFC_GET_NORM_FLOAT, nullptr, 0) != SF_TRUE || info->channels < 1 ||
        info->samplerate < 1) {
        if (libError)
            *libError = SF_ERR_MALFORMED_FILE;
        return nullptr;
    }
    return file;
}

SndfileDecoder::SndfileDecoder(UniqueFd fd) : shared_(std::make_shared<Shared>(std::move(fd))) {
    source_.Attach(*shared_);
}

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(UniqueFd fd, int* libError, LengthScan scan) {
    std::unique_ptr<SndfileDecoder> d(new SndfileDecoder(std::move(fd)));
    d->file_ = OpenFile(&d->source_, &d->info_, libError);
    if (!d->file_)
        return nullptr;
    if (CountKnown(d->info_)) {
        d->shared_->length = d->info_.frames;
        d->shared_->exact = true;
        return d;
    }
    // No count in the file. A short file is decoded whole here, which gives its length;
    // a longer one gets an estimate from the bytes its first blocks took, until the scan
    // finds the exact length. (libsndfile's own byte rate divides by zero on some broken
    // files.)
    const sf_count_t start = d->source_.offset;
    std::vector<float> probe(std::size_t(kProbeFrames) * std::size_t(d->info_.channels));
    sf_count_t got = 0;
    bool ended = false;
    for (int i = 0;
         !ended && (i < kProbeBlocks || (i < kMaxProbeBlocks && d->source_.offset == start)); ++i) {
        const sf_count_t n = sf_readf_float(d->file_.get(), probe.data(), kProbeFrames);
        got += std::max<sf_count_t>(n, 0);
        ended = n < kProbeFrames;
    }
    const sf_count_t probed = d->source_.offset;
    const sf_count_t size = FileLength(&d->source_);
    if (sf_seek(d->file_.get(), 0, SEEK_SET) != 0) {
        if (libError)
            *libError = SF_ERR_MALFORMED_FILE;
        return nullptr;
    }
    d->shared_->length = got;
    if (ended || d->shared_->cancel.load()) {
        d->shared_->exact = true;
        return d;
    }
    // The probe may have decoded only what the open had already read (Ogg reads pages
    // ahead): then the bytes from the file's start, headers and all, give the rate.
    const sf_count_t from = probed > start ? start : 0;
    if (probed > from && size > from)
        d->shared_->length = std::max<std::int64_t>(
            got, std::int64_t(double(got) * double(size - from) / double(probed - from)));
    if (scan == LengthScan::None)
        return d;
    // Detached: a close must not wait for a scan on a slow file system. The scan holds
    // its own reference to what it uses and ends at its next read once cancelled.
    try {
        std::thread([shared = d->shared_] { Scan(shared); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the length stays an estimate until the decoder's own end.
    }
    return d;
}

SndfileDecoder::~SndfileDecoder() {
    shared_->cancel = true;
}

void SndfileDecoder::Scan(const std::shared_ptr<Shared>& shared) {
    LowerThisThreadForScan();
    Source source;
    source.Attach(*shared);
    SF_INFO info{};
    const File file = OpenFile(&source, &info, nullptr);
    if (!file)
        return; // the decoder's own end fixes the length then
    std::vector<float> buffer(std::size_t(kScanFrames) * std::size_t(info.channels));
    const sf_count_t start = source.offset;
    const sf_count_t size = FileLength(&source);
    std::int64_t frames = 0;
    for (;;) {
        const sf_count_t n = sf_readf_float(file.get(), buffer.data(), kScanFrames);
        if (n <= 0)
            break;
        frames += n;
        // Meanwhile a better estimate from the part read so far.
        const sf_count_t read = source.offset - start;
        if (read >= kEstimateBytes && size > start)
            shared->length = std::max<std::int64_t>(
                frames, std::int64_t(double(frames) * double(size - start) / double(read)));
    }
    if (shared->cancel.load())
        return; // a cancelled read looks like the end
    shared->length = frames;
    shared->exact = true;
}

AudioFormat SndfileDecoder::Format() const {
    return {info_.samplerate, info_.channels > kMaxOutputChannels ? 2 : info_.channels};
}

std::size_t SndfileDecoder::ReadFloat(float* out, std::size_t frames) {
    if (shared_->cancel.load() || frames == 0)
        return 0;
    const std::size_t channels = std::size_t(info_.channels);
    const bool mixDown = info_.channels > kMaxOutputChannels;
    if (mixDown)
        wide_.resize(frames * channels);
    const sf_count_t got =
        sf_readf_float(file_.get(), mixDown ? wide_.data() : out, sf_count_t(frames));
    const std::size_t n = got > 0 ? std::size_t(got) : 0;
    if (position_)
        *position_ += std::int64_t(n);
    if (n < frames)
        CheckEnd();
    if (!mixDown || n == 0)
        return n;
    // Mixed down: even channels to the left, odd ones to the right, each side the mean
    // of its channels so that the mix never exceeds the loudest channel.
    const float leftScale = 1.0f / float((channels + 1) / 2);
    const float rightScale = 1.0f / float(channels / 2);
    for (std::size_t f = 0; f < n; ++f) {
        const float* in = wide_.data() + f * channels;
        float left = 0, right = 0;
        for (std::size_t c = 0; c < channels; c += 2)
            left += in[c];
        for (std::size_t c = 1; c < channels; c += 2)
            right += in[c];
        out[2 * f] = left * leftScale;
        out[2 * f + 1] = right * rightScale;
    }
    return n;
}

void SndfileDecoder::CheckEnd() {
    if (shared_->cancel.load())
        return; // a cancelled read looks like the end
    if (source_.readError != 0) {
        ReportEarlyEnd(position_, "read error: " + ErrnoText(source_.readError));
    } else if (const int e = sf_error(file_.get()); e != SF_ERR_NO_ERROR) {
        ReportEarlyEnd(position_, sf_strerror(file_.get()));
    } else if (CountKnown(info_) && position_ && *position_ < info_.frames) {
        // libsndfile ends quietly where the file or its decodable part does.
        ReportEarlyEnd(position_, "the sound ends before the " +
                                      SecondsText(info_.frames, info_.samplerate) +
                                      " its header gives");
    }
}

bool SndfileDecoder::Seek(std::int64_t frame) {
    if (shared_->cancel.load())
        return false;
    const bool moved = sf_seek(file_.get(), sf_count_t(frame), SEEK_SET) == frame;
    position_ = moved ? std::optional(frame) : std::nullopt;
    return moved;
}

} // namespace sonivane
