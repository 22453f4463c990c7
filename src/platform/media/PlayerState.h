#pragma once

// What the Player and its playback thread share, and the commands that change it. The
// thread's side is PlaybackLoop. Player.cpp tells how the two meet.
#include "platform/media/Player.h"
#include "platform/posix/WakeFd.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace sonivane {

struct Player::State {
    enum class Mode { Idle, Halted, Playing, Draining, Finished };
    enum class Device { Opening, Ready, Failed };

    State();

    // Commands, on the caller's thread.
    std::uint32_t Load(std::shared_ptr<Decoder> decoder, std::vector<float> firstBlock,
                       GainStage gain);
    void Unload();
    std::uint32_t Play();
    void Halt();
    void Seek(std::uint64_t ms);
    std::int64_t PositionMs();
    std::int64_t LengthMs();
    void SetLoop(std::optional<LoopSpan> loop);
    bool Looping();
    std::optional<Clock::time_point> FirstWriteTime();
    void Quit();
    bool AwaitExit(std::chrono::milliseconds timeout);

    // The playback thread: runs the loop until Quit, then says so.
    void Run();
    void Exited();

    void Wake();
    void OpenDeviceLocked(); // asks the thread to (re)open the device
    std::uint32_t AwaitDeviceLocked(std::unique_lock<std::mutex>& lock);
    std::int64_t HeardLocked(Clock::time_point now);
    std::int64_t LengthFramesLocked() const;
    // The file's frame that a frame of this run's stream (runStart_ + frames written) is.
    std::int64_t FileFrameLocked(std::int64_t streamFrame) const;
    // Starts a new run at frame; reposition: the thread moves the decoder there first.
    void StartRunLocked(std::int64_t frame, bool reposition);
    // A playing or draining run halts where the listener is, and the next play goes on
    // from there; false when it was not playing.
    bool HaltWhereHeardLocked();
    bool SameRun(std::uint64_t run) const { return run_.load() == run; }

    WakeFd wake_; // a command changed something

    std::mutex mutex_;                // everything below
    std::condition_variable verdict_; // the device's state changed, or the thread ended
    bool threadRunning_ = false;
    bool quit_ = false;
    Mode mode_ = Mode::Idle;
    Device device_ = Device::Opening;
    Clock::time_point openingSince_ = Clock::now(); // when device_ became Opening
    AudioFormat deviceFormat_;
    AudioFormat format_;
    std::atomic<std::uint64_t> run_{0}; // changes whenever the thread must start afresh
    // The stream's index (written by the thread) and the volume new streams start with.
    const std::shared_ptr<StreamLink> link_ = std::make_shared<StreamLink>();
    std::vector<float> firstBlock_;
    std::optional<std::int64_t> seekTo_; // where the thread must move the decoder
    std::int64_t runStart_ = 0;          // frame at which the current run starts
    std::int64_t written_ = 0;           // frames handed to the device in this run
    std::int64_t snapWritten_ = 0, snapDelay_ = 0;
    Clock::time_point snapTime_;
    bool snapValid_ = false;
    std::int64_t lastHeard_ = 0;
    std::optional<std::int64_t> endFrame_;
    std::optional<LoopSpan> loop_;
    // Where this run's stream went back to the loop's start: `at` frames into the run it
    // plays the file's frame `to`. Those before the one heard now are dropped.
    struct Seam {
        std::int64_t at = 0, to = 0;
    };
    std::deque<Seam> seams_;
    std::optional<Clock::time_point> firstWrite_;
    // Replaced only by commands; the thread uses its own reference outside the lock.
    std::shared_ptr<Decoder> decoder_;
    GainStage gain_;         // the decoder's file's gain, replaced with it
    std::uint64_t file_ = 0; // changes with the decoder: the thread takes gain_ anew
};

// Milliseconds of frames at rate; 0 without a rate.
inline std::int64_t FramesToMs(std::int64_t frames, int rate) {
    return rate > 0 ? frames * 1000 / rate : 0;
}

} // namespace sonivane
