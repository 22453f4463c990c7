#pragma once

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sonivane {

// The later part of a file, read on a decoder of its own from a frame on while the
// caller reads the part before it: the overview's later half, the later part of a start.
// One thread opens and reads; Cancel comes from any.
class LaterPartReader {
public:
    LaterPartReader() = default;
    ~LaterPartReader();
    LaterPartReader(const LaterPartReader&) = delete;
    LaterPartReader& operator=(const LaterPartReader&) = delete;

    // Opens `path` (native bytes) as `type`, named `logName` in the log, and seeks to
    // `from` by way of the preroll. `opened` is told of the decoder before the seek (a
    // cancel of the caller's that must reach it); `stop` is asked while it seeks. False
    // when the file does not open, decodes in another format than `format`, cannot get
    // there, or was stopped or cancelled.
    bool Open(const std::string& path, DeviceType type, const std::string& logName,
              const AudioFormat& format, std::int64_t from, const std::function<bool()>& stop,
              const std::function<void(Decoder&)>& opened = {});
    // The next frames (interleaved) up to the first one without a level; 0 at the end,
    // and once cancelled.
    std::size_t ReadPlayable(float* out, std::size_t frames);
    // Any thread: a read under way ends soon, and the reader gives nothing more.
    void Cancel();

private:
    std::mutex mutex_;
    bool cancelled_ = false;           // under mutex_
    std::unique_ptr<Decoder> decoder_; // set and cleared under mutex_; read by the owner
};

} // namespace sonivane
