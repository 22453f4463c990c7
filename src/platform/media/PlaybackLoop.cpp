#include "platform/media/PlaybackLoop.h"

#include "platform/media/MediaLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace sonivane {
namespace {

constexpr AudioFormat kFirstFormat{44100, 2};
// Beyond the reported delay, how long the end of a file may take to drain.
constexpr auto kDrainSlack = std::chrono::milliseconds(200);

} // namespace

PlaybackLoop::PlaybackLoop(State& state)
    : s_(state), pulse_(state.wake_.fd()), alsa_(state.wake_.fd()) {}

void PlaybackLoop::Run() {
    while (const std::optional<Round> round = TakeRound())
        Step(*round);
}

std::optional<PlaybackLoop::Round> PlaybackLoop::TakeRound() {
    std::lock_guard lock(s_.mutex_);
    if (s_.quit_)
        return std::nullopt;
    Round r{};
    decoder_ = s_.decoder_; // lets go of a dropped decoder, and with it the file
    // Once per file: what the blocks lowered the gain to holds for the rest of it, across
    // pauses and seeks.
    if (s_.file_ != file_) {
        file_ = s_.file_;
        gain_ = s_.gain_;
    }
    r.run = s_.run_.load();
    if (r.run != seen_) {
        seen_ = r.run;
        r.newRun = true;
        block_ = std::move(s_.firstBlock_);
        s_.firstBlock_.clear();
        seekTo_ = std::exchange(s_.seekTo_, std::nullopt);
        blockPos_ = 0;
        blockFrames_ =
            s_.format_.channels > 0 ? block_.size() / std::size_t(s_.format_.channels) : 0;
        decodedTo_ = seekTo_ ? *seekTo_ : s_.runStart_ + std::int64_t(blockFrames_);
    }
    r.loop = s_.loop_;
    r.mode = s_.mode_;
    r.format = s_.mode_ == State::Mode::Idle || s_.format_.rate == 0
                   ? (out_ ? out_->Format() : AudioFormat{})
                   : s_.format_;
    if (r.format.rate == 0)
        r.format = kFirstFormat;
    r.openDevice = s_.device_ == State::Device::Opening;
    return r;
}

void PlaybackLoop::Step(const Round& r) {
    if (r.newRun && !BeginRun(r.run))
        return;
    // Move the decoder at once, so that a later play starts without waiting for it.
    if (seekTo_) {
        MoveDecoder(r.run);
        return;
    }
    if (r.openDevice) {
        OpenOutput(r.format);
        return;
    }
    if (out_ && out_->Lost()) {
        Lose(r.run);
        return;
    }
    const bool sounding = r.mode == State::Mode::Playing || r.mode == State::Mode::Draining;
    if (!out_ || !sounding || out_->Format() != r.format) {
        decoder_.reset();
        Wait(-1);
        return;
    }
    const int retryMs = out_->RetryMs();
    if (r.mode == State::Mode::Draining)
        Drain(r, retryMs);
    else
        Play(r, retryMs);
}

bool PlaybackLoop::BeginRun(std::uint64_t run) {
    started_ = false;
    if (!dirty_ || !out_)
        return true;
    // Drops what the output still holds of the old run: the new one sounds at once.
    dirty_ = false;
    if (out_->Drop())
        return true;
    Lose(run);
    return false;
}

void PlaybackLoop::MoveDecoder(std::uint64_t run) {
    // A long seek (no index yet, a slow file system) holds up only this thread; a new
    // command makes the next round start afresh, and a close cancels the seek.
    // On failure decoding goes on where it stood, a place no longer known.
    if (s_.SameRun(run) && decoder_ && !decoder_->Seek(*seekTo_))
        decodedTo_.reset();
    seekTo_.reset();
}

void PlaybackLoop::OpenOutput(AudioFormat format) {
    // The sound server first; ALSA's own device only when no server answers.
    alsa_.Close();
    out_ = &pulse_;
    pulse_.SetStartVolume(s_.link_->StartVolume());
    SoundOutput::OpenResult r = pulse_.Open(format, [this] { return Quitting(); });
    const std::optional<std::uint32_t> index = pulse_.Index();
    s_.link_->SetCurrent(
        index ? std::optional(StreamLink::Stream{*index, std::uint8_t(format.channels)})
              : std::nullopt);
    if (r == SoundOutput::OpenResult::Refused) {
        out_ = &alsa_;
        r = alsa_.Open(format, [this] { return Quitting(); });
    }
    const bool ok = r == SoundOutput::OpenResult::Opened;
    // Once per failure: the window shows the result code, the log the cause.
    if (!ok && r != SoundOutput::OpenResult::Cancelled && !failureLogged_) {
        std::string why = "no sound output: the sound server: " + pulse_.Error();
        if (out_ == &alsa_)
            why += "; ALSA's default device: " + alsa_.Error();
        MediaLogWarning(why);
    }
    failureLogged_ = !ok;
    if (!ok) {
        out_->Close();
        out_ = nullptr;
    }
    dirty_ = false;
    started_ = false;
    std::lock_guard lock(s_.mutex_);
    const AudioFormat wanted =
        s_.mode_ == State::Mode::Idle || s_.format_.rate == 0 ? format : s_.format_;
    if (s_.device_ == State::Device::Opening && wanted == format) {
        s_.device_ = ok ? State::Device::Ready : State::Device::Failed;
        s_.deviceFormat_ = format;
        if (!ok)
            s_.HaltWhereHeardLocked();
        s_.verdict_.notify_all();
    }
}

void PlaybackLoop::Drain(const Round& r, int retryMs) {
    const std::optional<std::int64_t> delay = out_->Delay();
    const Clock::time_point now = Clock::now();
    const bool done = (delay && *delay <= 0) || now >= drainDeadline_;
    {
        std::lock_guard lock(s_.mutex_);
        if (s_.SameRun(r.run) && s_.mode_ == State::Mode::Draining) {
            if (delay)
                SnapshotLocked(*delay, now);
            if (done)
                s_.mode_ = State::Mode::Finished;
        }
    }
    if (!done) {
        const int delayMs = int(FramesToMs(delay.value_or(0), r.format.rate));
        Wait(std::clamp(delayMs, 1, retryMs < 0 ? 200 : retryMs));
    }
}

// Decodes a block when the last one is used up, then writes what fits.
void PlaybackLoop::Play(const Round& r, int retryMs) {
    if (blockPos_ >= blockFrames_ && !DecodeBlock(r))
        return;
    WriteBlock(r, retryMs);
}

bool PlaybackLoop::DecodeBlock(const Round& r) {
    if (!s_.SameRun(r.run) || !decoder_)
        return false;
    const std::size_t frames = out_->BlockFrames();
    block_.resize(frames * std::size_t(r.format.channels));
    const std::size_t n = ReadLooping(r, frames);
    // The same stage across the seam: the loop sounds at the file's gain.
    gain_.Apply(block_.data(), n, std::size_t(r.format.channels));
    blockPos_ = 0;
    blockFrames_ = n;
    if (n > 0)
        return true;
    StartDraining(r);
    return false;
}

std::size_t PlaybackLoop::ReadLooping(const Round& r, std::size_t frames) {
    const std::size_t channels = std::size_t(r.format.channels);
    std::size_t filled = 0;
    bool gotSinceSeam = true; // a seam that then gives nothing: nothing to loop
    while (filled < frames) {
        std::size_t want = frames - filled;
        const bool capped = r.loop && r.loop->end && decodedTo_;
        if (capped && *decodedTo_ < *r.loop->end)
            want = std::min<std::size_t>(want, std::size_t(*r.loop->end - *decodedTo_));
        const bool atLoopEnd = capped && *decodedTo_ == *r.loop->end;
        const std::size_t n =
            atLoopEnd ? 0 : decoder_->ReadPlayable(block_.data() + filled * channels, want);
        if (decodedTo_)
            *decodedTo_ += std::int64_t(n);
        filled += n;
        if (n > 0) {
            gotSinceSeam = true;
            continue;
        }
        // The block is filled across the seam, so even a loop of a few frames is written
        // in whole blocks.
        if (!r.loop || !gotSinceSeam || !WrapToLoopStart(r, *r.loop, filled))
            break;
        gotSinceSeam = false;
    }
    return filled;
}

bool PlaybackLoop::WrapToLoopStart(const Round& r, const LoopSpan& loop, std::size_t inBlock) {
    if (!decodedTo_ || *decodedTo_ <= loop.start ||
        !SeekSettled(*decoder_, loop.start, [&] { return !s_.SameRun(r.run); }))
        return false;
    decodedTo_ = loop.start;
    // Every frame before this block is written already (a block is decoded only when the
    // last is used up): the seam is that many frames into the run, plus the block's own.
    std::lock_guard lock(s_.mutex_);
    if (s_.SameRun(r.run)) {
        // Also drops the seams already heard, so they stay few however long the loop
        // runs with nobody asking for the position.
        s_.HeardLocked(Clock::now());
        s_.seams_.push_back(State::Seam{s_.written_ + std::int64_t(inBlock), loop.start});
    }
    return true;
}

void PlaybackLoop::StartDraining(const Round& r) {
    if (!out_->Start()) { // a file shorter than the start threshold
        Lose(r.run);
        return;
    }
    std::lock_guard lock(s_.mutex_);
    if (s_.SameRun(r.run) && s_.mode_ == State::Mode::Playing) {
        s_.endFrame_ = s_.FileFrameLocked(s_.runStart_ + s_.written_);
        s_.mode_ = State::Mode::Draining;
        drainDeadline_ = Clock::now() +
                         std::chrono::milliseconds(FramesToMs(lastDelay_, r.format.rate)) +
                         kDrainSlack;
    }
}

void PlaybackLoop::WriteBlock(const Round& r, int retryMs) {
    const std::size_t channels = std::size_t(r.format.channels);
    const std::int64_t writable = out_->Writable();
    std::int64_t wrote = writable;
    if (writable > 0) {
        const auto frames = std::min<std::size_t>(std::size_t(writable), blockFrames_ - blockPos_);
        wrote = out_->Write(block_.data() + blockPos_ * channels, frames);
    }
    if (wrote < 0) {
        Lose(r.run);
        return;
    }
    if (wrote == 0) {
        Wait(retryMs);
        return;
    }
    dirty_ = true;
    blockPos_ += std::size_t(wrote);
    if (!started_) {
        started_ = true;
        if (!out_->Start()) {
            Lose(r.run);
            return;
        }
    }
    const std::optional<std::int64_t> delay = out_->Delay();
    if (delay)
        lastDelay_ = *delay;
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(s_.mutex_);
    if (s_.SameRun(r.run)) {
        s_.written_ += wrote;
        if (delay)
            SnapshotLocked(*delay, now);
        if (!s_.firstWrite_)
            s_.firstWrite_ = now;
    }
}

void PlaybackLoop::Lose(std::uint64_t run) {
    if (out_)
        out_->Close();
    out_ = nullptr;
    dirty_ = false;
    s_.link_->SetCurrent(std::nullopt);
    std::lock_guard lock(s_.mutex_);
    s_.device_ = State::Device::Failed;
    if (s_.SameRun(run))
        s_.HaltWhereHeardLocked();
    s_.verdict_.notify_all();
}

void PlaybackLoop::SnapshotLocked(std::int64_t delay, Clock::time_point now) {
    s_.snapWritten_ = s_.written_;
    s_.snapDelay_ = std::clamp<std::int64_t>(delay, 0, s_.written_);
    s_.snapTime_ = now;
    s_.snapValid_ = true;
}

void PlaybackLoop::Wait(int timeoutMs) {
    if (out_)
        out_->Wait(timeoutMs); // also lets the output's connection run
    else
        WaitForEventFd(s_.wake_.fd(), timeoutMs);
}

bool PlaybackLoop::Quitting() {
    std::lock_guard lock(s_.mutex_);
    return s_.quit_;
}

} // namespace sonivane
