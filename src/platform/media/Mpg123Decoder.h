#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/DecoderSource.h"

#include <atomic>
#include <memory>
#include <mpg123.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonivane {

// MPEG audio with libmpg123, whatever the container around it, decoded to floats. The exact length
// comes from a scan of the whole file on a second handle in the background, so that opening stays
// fast; the scan's frame index then makes seeking fast as well. Until the index exists a seek reads
// its way to the target; it never waits for the scan.
class Mpg123Decoder : public Decoder {
public:
    // Takes the descriptor; nullptr when no MPEG audio is found. LengthScan::None: no scan,
    // the length stays an estimate until the decoder's own end.
    static std::unique_ptr<Mpg123Decoder> Open(UniqueFd fd,
                                               LengthScan scan = LengthScan::Background);
    // Cancels the scan without waiting for it; the scan lets go of the file on its next read.
    ~Mpg123Decoder() override;

    AudioFormat Format() const override { return format_; }
    std::size_t ReadFloat(float* out, std::size_t frames) override;
    bool Seek(std::int64_t frame) override;
    std::int64_t LengthFrames() const override { return shared_->length.load(); }
    bool LengthExact() const override { return shared_->exact.load(); }
    void Cancel() override { shared_->cancel = true; }

    // What the decoder and its scan share; the scan thread keeps it alive as long as it runs.
    struct Shared : SharedFile {
        using SharedFile::SharedFile;
        std::mutex indexMutex; // index and indexStep
        std::vector<off_t> index;
        off_t indexStep = 0;
        std::atomic<bool> indexReady{false};
    };

    // Reads through pread so that both handles can share one descriptor. libmpg123 reads
    // a frame's header and then its body, a few hundred bytes at a time; on a slow file
    // system (FUSE, a network share) each read costs a round trip. So reads go through a
    // buffer that starts small (an open reads little) and doubles while reading goes on
    // where the last read ended, up to a hundred frames at a time.
    struct Source : FileSource {
        static constexpr std::size_t kMinReadAhead = 4 * 1024;
        static constexpr std::size_t kMaxReadAhead = 64 * 1024;
        std::vector<unsigned char> buffer; // bufferFill bytes of the file from bufferStart
        off_t bufferStart = 0;
        std::size_t bufferFill = 0;
        std::size_t readAhead = kMinReadAhead;
    };

private:
    struct HandleDeleter {
        void operator()(mpg123_handle* h) const { mpg123_delete(h); }
    };
    using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

    explicit Mpg123Decoder(UniqueFd fd);
    static Handle NewHandle(Source* source);
    static void Scan(const std::shared_ptr<Shared>& shared);
    void InstallIndex();
    // A read gave fewer frames than asked for, its last call to libmpg123 answering rc:
    // the end, or damage (logged).
    void CheckEnd(int rc, bool formatChanged);

    std::shared_ptr<Shared> shared_;
    Source source_;
    Handle handle_;
    AudioFormat format_;
    bool indexInstalled_ = false;
    std::optional<std::int64_t> position_ = 0; // the next frame; unknown after a failed seek
    // The length the file's Info tag gives, if it has one: sound that ends before it
    // ends early. (Without the tag the length is an estimate from the file's size.)
    std::optional<std::int64_t> taggedLength_;
};

} // namespace sonivane
