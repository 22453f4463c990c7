/*
 * Opens a second decoder on a file, seeks it to a frame and hands out its playable frames, while
 * Cancel from any thread can end it. The mutex guards the cancelled flag and the decoder pointer,
 * so a Cancel that comes before the decoder is installed makes Open fail, and one that comes after
 * reaches the decoder.
 */
#include "platform/media/LaterPartReader.h"

#include "platform/media/OpenDecoder.h"

namespace sonivane {

LaterPartReader::~LaterPartReader() {
    // Not while a Cancel reaches it.
    std::lock_guard lock(mutex_);
    decoder_.reset();
}

bool LaterPartReader::Open(const std::string& path, DeviceType type, const std::string& logName,
                           const AudioFormat& format, std::int64_t from,
                           const std::function<bool()>& stop,
                           const std::function<void(Decoder&)>& opened) {
    // The start's read finds the length: no scan here.
    OpenedDecoder d = OpenDecoder(path, type, LengthScan::None);
    if (!d.decoder)
        return false;
    d.decoder->SetLogName(logName);
    {
        std::lock_guard lock(mutex_);
        // A reader that is already cancelled, or already opened, refuses, and the new decoder is
        // dropped here.
        if (cancelled_ || decoder_)
            return false;
        decoder_ = std::move(d.decoder);
    }
    if (opened)
        opened(*decoder_);
    // The format is compared first, so a mismatch returns false without seeking. The seek's stop
    // check takes the lock, so a Cancel during the seek ends it.
    return decoder_->Format() == format && SeekSettled(*decoder_, from, [&] {
               std::lock_guard lock(mutex_);
               return cancelled_ || (stop && stop());
           });
}

std::size_t LaterPartReader::ReadPlayable(float* out, std::size_t frames) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !decoder_)
            return 0;
    }
    // The read runs outside the lock, so Cancel can take the lock and interrupt a read that is
    // under way.
    return decoder_->ReadPlayable(out, frames);
}

void LaterPartReader::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (decoder_)
        decoder_->Cancel();
}

} // namespace sonivane
