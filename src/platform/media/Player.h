#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/GainStage.h"
#include "platform/media/StreamLink.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace sonivane {

class PlaybackLoop;

// A stretch of a file played over and over, frames [start, end); no end: the file's end.
// At the end the next frame written is the start's, in the same stream.
struct LoopSpan {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    bool operator==(const LoopSpan&) const = default;
};

// Plays one decoder at a time from a thread of its own, on a PulseAudio stream, or on
// ALSA's "default" PCM where no sound server answers.
// No call waits on a decode or on a device call. Load and Play, while the device is not
// yet known to work (first use, after a failure, or a new sample format), wait for the
// thread's verdict, for at most a fixed time counted from when the thread began to open
// it; a device that has not answered by then is reported unavailable.
// All calls come from one thread (the channel's caller).
class Player {
public:
    using Clock = std::chrono::steady_clock;

    // volume: the sound server's volume (65536 is 100 %) that the stream is created with.
    explicit Player(std::optional<std::uint32_t> volume = std::nullopt);
    // Ends the playback thread. A thread stuck inside a sound library (an ALSA plugin
    // whose server never answers) is not waited for beyond a short time: it is left to
    // finish on its own, holding the only references to what it still uses.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Takes a decoder whose first block has already been decoded (firstBlock), halted
    // at the start. Every sample of this file passes gain, which stays as it is until the
    // next Load. MCI_OK, or MCIERR_DEVICE_UNAVAILABLE (the decoder is kept; Unload).
    std::uint32_t Load(std::unique_ptr<Decoder> decoder, std::vector<float> firstBlock,
                       GainStage gain = {});
    // Drops the decoder at once; a read or seek still under way on the thread is cancelled,
    // and the file is closed when it has stopped.
    void Unload();
    std::uint32_t Play();
    // Halts, keeping the position (pause and stop).
    void Halt();
    // Moves to ms (clamped to the length) and halts. The decoder follows on the thread.
    void Seek(std::uint64_t ms);
    std::int64_t PositionMs();
    std::int64_t LengthMs();
    // Loops the file from now on (none: plays on to the end). Kept until the next Load or
    // Unload, across pauses and seeks; turned on once the last frames drain, too late
    // for this pass, the file ends.
    void SetLoop(std::optional<LoopSpan> loop);
    bool Looping();
    // When the current run first handed frames to the device (for the benchmarks).
    std::optional<Clock::time_point> FirstWriteTime();
    // The volume a stream made later starts with (a new format, a reconnection). Any thread.
    void SetStreamVolume(std::uint32_t volume);
    // The index of the current stream in the sound server, if any. Any thread.
    std::optional<std::uint32_t> StreamIndex() const;
    // The stream's index and start volume, shared with the Wave slider.
    std::shared_ptr<StreamLink> Link() const;

private:
    friend class PlaybackLoop; // the playback thread's side (PlaybackLoop.h)
    struct State;              // shared by this object and the playback thread (PlayerState.h)
    std::shared_ptr<State> s_;
    std::thread thread_;
};

} // namespace sonivane
