#pragma once

#include "platform/media/Decoder.h"
#include "platform/media/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonivane {

// Plays one decoder at a time on ALSA's "default" PCM from a thread of its own.
// No call waits on the sound device, except Load and Play while the device is not yet
// known to work (first use, after a failure, or a new sample format): they wait for
// the thread's verdict for at most a short, fixed time.
class Player {
public:
    using Clock = std::chrono::steady_clock;

    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Takes a decoder whose first block has already been decoded (firstBlock), halted
    // at the start. MCI_OK, or MCIERR_DEVICE_UNAVAILABLE (the decoder is kept; Unload).
    std::uint32_t Load(std::unique_ptr<Decoder> decoder, std::vector<std::int16_t> firstBlock);
    // Drops the decoder (and with it the file) at once.
    void Unload();
    std::uint32_t Play();
    // Halts, keeping the position (pause and stop).
    void Halt();
    // Moves to ms (clamped to the length) and halts. The decoder follows on the thread.
    void Seek(std::uint64_t ms);
    std::int64_t PositionMs();
    std::int64_t LengthMs();
    // When the current run first handed frames to the device (for the benchmarks).
    std::optional<Clock::time_point> FirstWriteTime();

private:
    enum class Mode { Idle, Halted, Playing, Draining, Finished };
    enum class Device { Opening, Ready, Failed };

    void Run();
    void Wake();
    void WaitForWake(int timeoutMs);
    std::uint32_t AwaitDeviceLocked(std::unique_lock<std::mutex>& lock);
    std::int64_t HeardLocked(Clock::time_point now);
    std::int64_t LengthFramesLocked() const;
    // Starts a new run at frame; reposition: the thread moves the decoder there first.
    void StartRunLocked(std::int64_t frame, bool reposition);
    bool SameRun(std::uint64_t run) const { return run_.load() == run; }

    UniqueFd wake_; // eventfd: a command changed something

    std::mutex mutex_; // everything below up to decoderMutex_
    std::condition_variable verdict_;
    bool quit_ = false;
    Mode mode_ = Mode::Idle;
    Device device_ = Device::Opening;
    AudioFormat deviceFormat_;
    AudioFormat format_;
    std::atomic<std::uint64_t> run_{0}; // changes whenever the thread must start afresh
    std::vector<std::int16_t> firstBlock_;
    std::optional<std::int64_t> seekTo_; // where the thread must move the decoder
    std::int64_t runStart_ = 0;          // frame at which the current run starts
    std::int64_t written_ = 0;           // frames handed to the device in this run
    std::int64_t snapWritten_ = 0, snapDelay_ = 0;
    Clock::time_point snapTime_;
    bool snapValid_ = false;
    std::int64_t lastHeard_ = 0;
    std::optional<std::int64_t> endFrame_;
    std::optional<Clock::time_point> firstWrite_;

    std::mutex decoderMutex_; // the decoder; replaced only with both locks held
    std::unique_ptr<Decoder> decoder_;

    std::thread thread_;
};

} // namespace sonivane
