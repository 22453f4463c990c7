#include "platform/media/Mpg123Decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace sonivane {
namespace {

// Junk before the first frame is skipped up to this many bytes.
constexpr long kResyncLimit = 256 * 1024;

// A short read is fine: libmpg123 reads again for the rest.
ssize_t ReadSource(void* handle, void* buf, size_t count) {
    using Source = Mpg123Decoder::Source;
    auto* s = static_cast<Source*>(handle);
    if (s->Cancelled())
        return -1;
    if (count == 0)
        return 0;
    const off_t bufferEnd = s->bufferStart + off_t(s->bufferFill);
    if (s->offset < s->bufferStart || s->offset >= bufferEnd) {
        const bool sequential = s->bufferFill > 0 && s->offset == bufferEnd;
        s->readAhead =
            sequential ? std::min(s->readAhead * 2, Source::kMaxReadAhead) : Source::kMinReadAhead;
        if (count >= s->readAhead) {
            const ssize_t n = s->Pread(buf, count, s->offset);
            if (n > 0)
                s->offset += n;
            return n;
        }
        s->buffer.resize(s->readAhead);
        const ssize_t n = s->Pread(s->buffer.data(), s->readAhead, s->offset);
        s->bufferFill = n > 0 ? size_t(n) : 0;
        s->bufferStart = s->offset;
        if (n <= 0)
            return n;
    }
    const size_t at = size_t(s->offset - s->bufferStart);
    const size_t n = std::min(count, s->bufferFill - at);
    std::memcpy(buf, s->buffer.data() + at, n);
    s->offset += off_t(n);
    return ssize_t(n);
}

off_t SeekSource(void* handle, off_t offset, int whence) {
    return off_t(static_cast<Mpg123Decoder::Source*>(handle)->Seek(offset, whence));
}

} // namespace

Mpg123Decoder::Handle Mpg123Decoder::NewHandle(Source* source) {
    int err = MPG123_OK;
    Handle h(mpg123_new(nullptr, &err));
    if (!h)
        return nullptr;
    mpg123_handle* mh = h.get();
    if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN,
                     0) != MPG123_OK ||
        mpg123_param(mh, MPG123_RESYNC_LIMIT, kResyncLimit, 0) != MPG123_OK ||
        mpg123_format_none(mh) != MPG123_OK)
        return nullptr;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        if (mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
            MPG123_OK)
            return nullptr;
    if (mpg123_replace_reader_handle(mh, ReadSource, SeekSource, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, source) != MPG123_OK)
        return nullptr;
    return h;
}

Mpg123Decoder::Mpg123Decoder(UniqueFd fd) : shared_(std::make_shared<Shared>(std::move(fd))) {
    source_.Attach(*shared_);
}

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Open(UniqueFd fd, LengthScan scan) {
    std::unique_ptr<Mpg123Decoder> d(new Mpg123Decoder(std::move(fd)));
    d->handle_ = NewHandle(&d->source_);
    if (!d->handle_)
        return nullptr;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(d->handle_.get(), &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32)
        return nullptr;
    d->format_ = {int(rate), channels};
    const off_t estimate = mpg123_length(d->handle_.get());
    d->shared_->length = estimate > 0 ? estimate : 0;
    // An encoder delay is known only from a LAME Info tag, which counts the frames too.
    long encoderDelay = -1;
    if (estimate > 0 &&
        mpg123_getstate(d->handle_.get(), MPG123_ENC_DELAY, &encoderDelay, nullptr) == MPG123_OK &&
        encoderDelay >= 0)
        d->taggedLength_ = estimate;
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

Mpg123Decoder::~Mpg123Decoder() {
    shared_->cancel = true;
}

void Mpg123Decoder::Scan(const std::shared_ptr<Shared>& shared) {
    LowerThisThreadForScan();
    Source source;
    source.Attach(*shared);
    Handle h = NewHandle(&source);
    if (!h || mpg123_scan(h.get()) != MPG123_OK || shared->cancel.load())
        return; // the decoder's own end fixes the length then
    const off_t exact = mpg123_length(h.get());
    off_t* offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    if (mpg123_index(h.get(), &offsets, &step, &fill) == MPG123_OK && fill > 0) {
        std::lock_guard lock(shared->indexMutex);
        shared->index.assign(offsets, offsets + fill);
        shared->indexStep = step;
        shared->indexReady = true;
    }
    if (exact >= 0) {
        shared->length = exact;
        shared->exact = true;
    }
}

void Mpg123Decoder::InstallIndex() {
    if (indexInstalled_ || !shared_->indexReady.load())
        return;
    std::lock_guard lock(shared_->indexMutex);
    indexInstalled_ = true;
    // Best effort: without it seeking still works, only slower.
    mpg123_set_index(handle_.get(), shared_->index.data(), shared_->indexStep,
                     shared_->index.size());
}

std::size_t Mpg123Decoder::ReadFloat(float* out, std::size_t frames) {
    InstallIndex();
    const std::size_t frameBytes = sizeof(float) * std::size_t(format_.channels);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::size_t got = 0;
    int rc = MPG123_OK;
    bool formatChanged = false;
    // Bounded: each round either yields sound or ends.
    for (int round = 0; round < 64 && got < frames * frameBytes; ++round) {
        size_t done = 0;
        rc = mpg123_read(handle_.get(), bytes + got, frames * frameBytes - got, &done);
        got += done;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            formatChanged =
                mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK ||
                AudioFormat{int(rate), channels} != format_;
            if (formatChanged)
                break; // a stream that changes its format ends here
            continue;
        }
        if (rc != MPG123_OK)
            break;
        if (done == 0)
            break;
    }
    const std::size_t n = got / frameBytes;
    if (position_)
        *position_ += std::int64_t(n);
    if (n < frames)
        CheckEnd(rc, formatChanged);
    return n;
}

void Mpg123Decoder::CheckEnd(int rc, bool formatChanged) {
    if (shared_->cancel.load())
        return; // a cancelled read fails as it should
    if (source_.readError != 0)
        ReportEarlyEnd(position_, "read error: " + ErrnoText(source_.readError));
    else if (formatChanged)
        ReportEarlyEnd(position_, "the stream changes its sample rate or channels");
    else if (rc != MPG123_OK && rc != MPG123_DONE && rc != MPG123_NEW_FORMAT)
        ReportEarlyEnd(position_, mpg123_strerror(handle_.get()));
    else if (taggedLength_ && position_ && *position_ < *taggedLength_)
        // libmpg123 skips what it cannot decode and ends quietly where it loses the stream.
        ReportEarlyEnd(position_, "the sound ends before the " +
                                      SecondsText(*taggedLength_, format_.rate) +
                                      " its Info tag gives");
}

bool Mpg123Decoder::Seek(std::int64_t frame) {
    // Without the scan's index a far seek reads every frame header up to the target. That
    // is slow on a slow file system, but it runs on the playback thread and a close
    // cancels it; waiting for the scan instead would take longer still.
    InstallIndex();
    const bool moved = mpg123_seek(handle_.get(), off_t(frame), SEEK_SET) == off_t(frame);
    position_ = moved ? std::optional(frame) : std::nullopt;
    return moved;
}

} // namespace sonivane
