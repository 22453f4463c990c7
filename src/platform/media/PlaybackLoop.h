#pragma once

#include "platform/media/AlsaOutput.h"
#include "platform/media/PlayerState.h"
#include "platform/media/PulseOutput.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sonivane {

// The playback thread's work: takes what the commands left in the shared state, and
// opens the output, moves the decoder, decodes, writes and drains. Lives on the playback
// thread's stack and is used by that thread only; what it holds is its own, the shared
// state is read and written under the state's mutex.
class PlaybackLoop {
public:
    using State = Player::State;
    using Clock = Player::Clock;

    explicit PlaybackLoop(State& state);
    // Until Quit.
    void Run();

private:
    // What one round works on, taken under the lock.
    struct Round {
        State::Mode mode;
        AudioFormat format;
        bool openDevice; // a command asked for the output to be (re)opened
        std::uint64_t run;
        bool newRun; // the run changed since the last round
        std::optional<LoopSpan> loop;
    };

    // The next round, or nothing when the thread must quit.
    std::optional<Round> TakeRound();
    // One step of the current run; each leaves the rest to the next round.
    void Step(const Round& round);
    // A new run: drops what the output still holds of the old one. False when lost.
    bool BeginRun(std::uint64_t run);
    void MoveDecoder(std::uint64_t run);
    void OpenOutput(AudioFormat format);
    void Drain(const Round& round, int retryMs);
    void Play(const Round& round, int retryMs);
    // Decodes the next block; false when there is nothing to write this round (the run
    // changed, or the file ended and draining began).
    bool DecodeBlock(const Round& round);
    // Reads the next frames into the block, at most up to the loop's end: from the loop's
    // start again once the decoder has given the last. 0 at the end of the sound.
    std::size_t ReadLooping(const Round& round, std::size_t frames);
    // Moves the decoder to the loop's start and records where the stream went back: after
    // inBlock frames of the block being decoded.
    bool WrapToLoopStart(const Round& round, const LoopSpan& loop, std::size_t inBlock);
    void StartDraining(const Round& round);
    void WriteBlock(const Round& round, int retryMs);
    // The output is gone: close it, keep the position, and wait for the next open or play.
    void Lose(std::uint64_t run);
    // Records how much of this run the listener has heard, from the output's delay.
    // Under the state's mutex.
    void SnapshotLocked(std::int64_t delay, Clock::time_point now);
    void Wait(int timeoutMs);
    bool Quitting();

    State& s_;
    PulseOutput pulse_;
    AlsaOutput alsa_;
    SoundOutput* out_ = nullptr; // the open output, if any
    bool dirty_ = false;         // frames went to the output since it was last dropped
    bool started_ = false;       // the output was told to start in this run
    bool failureLogged_ = false; // the last open failed and was logged
    std::uint64_t seen_ = ~std::uint64_t(0);
    std::optional<std::int64_t> seekTo_;
    std::shared_ptr<Decoder> decoder_; // this thread's reference, used without a lock
    GainStage gain_;                   // this file's, as its blocks have lowered it
    std::uint64_t file_ = ~std::uint64_t(0);
    std::vector<float> block_;
    std::size_t blockPos_ = 0, blockFrames_ = 0;
    std::optional<std::int64_t> decodedTo_; // the decoder's next frame, when known
    std::int64_t lastDelay_ = 0;
    Clock::time_point drainDeadline_;
};

} // namespace sonivane
