#pragma once

#include "platform/media/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sonivane {

// Where the playback thread's frames go: interleaved 32-bit floats (full scale at 1.0) of
// one format; the sound server or ALSA's plug layer converts them for the device.
// Used by the playback thread only; no call blocks on the sound server or the device,
// except Open, which a wake of the thread can cut short.
class SoundOutput {
public:
    enum class OpenResult {
        Opened,
        Refused,   // nothing answers there; another output may be tried
        Cancelled, // cancelled() said so
        Failed,
    };

    virtual ~SoundOutput() = default;

    // Opens for format, or keeps an open output of that format. While it waits, the
    // thread's wake descriptor ends the wait whenever cancelled() is true.
    virtual OpenResult Open(AudioFormat format, const std::function<bool()>& cancelled) = 0;
    virtual void Close() = 0;
    // Why the last Open failed, in a few words.
    virtual std::string Error() const = 0;
    virtual bool IsOpen() const = 0;
    virtual AudioFormat Format() const = 0;
    // The output went away (the server closed the connection). Close it, open again later.
    virtual bool Lost() = 0;

    // Frames that can be written now without waiting; < 0: the output is lost.
    virtual std::int64_t Writable() = 0;
    // Takes up to frames frames; how many it took (0: try again later), < 0: lost.
    virtual std::int64_t Write(const float* data, std::size_t frames) = 0;
    // Makes queued frames sound even when fewer than the start threshold (the first
    // write of a run, the end of a file).
    virtual bool Start() = 0;
    // Halts and drops every queued frame; the next write starts sound at once.
    virtual bool Drop() = 0;
    // Frames written but not yet heard, or nothing while the output does not know yet.
    virtual std::optional<std::int64_t> Delay() = 0;

    // Sleeps until the thread's wake descriptor is readable, the output needs the thread
    // (it can take frames again, or went away), or timeoutMs passes (-1: no timeout).
    virtual void Wait(int timeoutMs) = 0;
    // How long to sleep while Writable() is 0; -1 when the output itself wakes the
    // thread once it can take frames.
    virtual int RetryMs() const = 0;
    // A good number of frames to decode at once for this output.
    virtual std::size_t BlockFrames() const = 0;
};

} // namespace sonivane
