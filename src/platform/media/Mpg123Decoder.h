#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/UniqueFd.h"

#include <atomic>
#include <memory>
#include <mpg123.h>
#include <mutex>
#include <thread>
#include <vector>

namespace sonivane {

// MPEG audio with libmpg123, whatever the container around it. The exact length comes
// from a scan of the whole file on a second handle in the background, so that opening
// stays fast; the scan's frame index then makes seeking fast as well.
class Mpg123Decoder : public Decoder {
public:
    // Takes the descriptor; nullptr when no MPEG audio is found.
    static std::unique_ptr<Mpg123Decoder> Open(UniqueFd fd);
    ~Mpg123Decoder() override;

    AudioFormat Format() const override { return format_; }
    std::size_t Read(std::int16_t* out, std::size_t frames) override;
    bool Seek(std::int64_t frame) override;
    std::int64_t LengthFrames() const override { return length_.load(); }
    bool LengthExact() const override { return exact_.load(); }

    // Reads through pread so that both handles can share one descriptor.
    struct Source {
        int fd = -1;
        off_t offset = 0;
        const std::atomic<bool>* cancel = nullptr;
    };

private:
    struct HandleDeleter {
        void operator()(mpg123_handle* h) const { mpg123_delete(h); }
    };
    using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

    explicit Mpg123Decoder(UniqueFd fd);
    static Handle NewHandle(Source* source);
    void Scan();
    void InstallIndex();

    UniqueFd fd_;
    Source source_;
    Handle handle_;
    AudioFormat format_;
    std::atomic<std::int64_t> length_{0};
    std::atomic<bool> exact_{false};

    std::atomic<bool> cancelScan_{false};
    std::mutex indexMutex_;
    std::vector<off_t> index_;
    off_t indexStep_ = 0;
    std::atomic<bool> indexReady_{false};
    bool indexInstalled_ = false;
    std::thread scanner_;
};

} // namespace sonivane
