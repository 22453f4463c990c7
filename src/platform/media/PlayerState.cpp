/*
 * Holds the caller-side commands of the player. Each takes the mutex, changes the shared mode, run
 * and decoder fields, then wakes the playback thread through the wake descriptor so that the
 * thread acts on the change. Load and Play can block on the verdict condition until the thread
 * reports the device ready or failed. The position is worked out from the last timing snapshot the
 * thread recorded plus the time elapsed since, then mapped through the loop seams back to a frame
 * of the file.
 */
#include "platform/media/PlayerState.h"

#include "platform/media/MediaChannel.h"
#include "platform/media/PlaybackLoop.h"

#include <algorithm>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace sonivane {
namespace {

// How long the thread may take to open the device before Load and Play call it
// unavailable. A working server answers within milliseconds.
constexpr auto kDeviceWait = std::chrono::milliseconds(2000);

} // namespace

Player::State::State() = default;

void Player::State::Run() {
    PlaybackLoop(*this).Run();
}

// The decoder is taken out and cancelled under the lock so that a read under way on the thread
// stops; the last reference is dropped here only after the lock is released.
void Player::State::Quit() {
    std::shared_ptr<Decoder> old;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        old = std::move(decoder_);
        if (old)
            old->Cancel();
    }
    Wake();
}

// True once Exited has cleared threadRunning_; false when the timeout passes first.
bool Player::State::AwaitExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return verdict_.wait_for(lock, timeout, [this] { return !threadRunning_; });
}

void Player::State::Exited() {
    std::lock_guard lock(mutex_);
    threadRunning_ = false;
    verdict_.notify_all();
}

void Player::State::Wake() {
    // Fails only when the descriptor is broken; the thread then runs on its timeouts.
    (void)wake_.Signal();
}

void Player::State::OpenDeviceLocked() {
    // The deadline starts only on the first request, so asking again while the device is opening
    // does not push the wait further out.
    if (device_ != Device::Opening)
        openingSince_ = Clock::now();
    device_ = Device::Opening;
    Wake();
}

// A thread that has already ended gives no verdict, so this fails at once. Ready counts as a
// verdict only when the opened format matches the loaded file, or when nothing is loaded.
std::uint32_t Player::State::AwaitDeviceLocked(std::unique_lock<std::mutex>& lock) {
    if (!threadRunning_)
        return MCIERR_DEVICE_UNAVAILABLE;
    const auto known = [this] {
        return device_ == Device::Failed ||
               (device_ == Device::Ready && (mode_ == Mode::Idle || deviceFormat_ == format_));
    };
    // The deadline counts from the start of the open, so a device that hangs costs the
    // first command the wait and the ones after it nothing.
    if (!verdict_.wait_until(lock, openingSince_ + kDeviceWait, known))
        return MCIERR_DEVICE_UNAVAILABLE;
    return device_ == Device::Failed ? MCIERR_DEVICE_UNAVAILABLE : MCI_OK;
}

void Player::State::StartRunLocked(std::int64_t frame, bool reposition) {
    // Every per-run counter and seam is reset, and run_ is bumped last, so the thread treats
    // frames written for the old run as stale.
    runStart_ = frame;
    seekTo_.reset();
    if (reposition)
        seekTo_ = frame;
    written_ = 0;
    snapValid_ = false;
    lastHeard_ = frame;
    firstWrite_.reset();
    firstBlock_.clear();
    seams_.clear();
    ++run_;
}

// Example: snapWritten_ 48000, snapDelay_ 9600, 0.1 s elapsed at 48000 Hz gives 38400 + 4800 =
// 43200 frames into the run. This is clamped to written_, and lastHeard_ only ever grows, so the
// position never steps back between snapshots.
std::int64_t Player::State::HeardLocked(Clock::time_point now) {
    switch (mode_) {
    case Mode::Finished:
        return endFrame_.value_or(runStart_);
    case Mode::Playing:
    case Mode::Draining: {
        if (!snapValid_)
            return FileFrameLocked(lastHeard_);
        const double elapsed = std::chrono::duration<double>(now - snapTime_).count();
        std::int64_t played =
            snapWritten_ - snapDelay_ + std::int64_t(elapsed * double(format_.rate));
        played = std::clamp<std::int64_t>(played, 0, written_);
        lastHeard_ = std::max(lastHeard_, runStart_ + played);
        // Seams before the last one heard are no longer needed.
        while (seams_.size() > 1 && seams_[1].at <= lastHeard_ - runStart_)
            seams_.pop_front();
        return FileFrameLocked(lastHeard_);
    }
    default:
        return runStart_;
    }
}

// Example: with one seam {at 1000, to 200}, a stream frame 1500 past runStart_ maps to 200 + 500 =
// 700. A frame before the first seam is returned unchanged.
std::int64_t Player::State::FileFrameLocked(std::int64_t streamFrame) const {
    const std::int64_t played = streamFrame - runStart_;
    const auto after = std::upper_bound(seams_.begin(), seams_.end(), played,
                                        [](std::int64_t p, const Seam& s) { return p < s.at; });
    if (after == seams_.begin())
        return streamFrame;
    const Seam& last = *std::prev(after);
    return last.to + (played - last.at);
}

std::int64_t Player::State::LengthFramesLocked() const {
    if (endFrame_)
        return *endFrame_;
    return decoder_ ? decoder_->LengthFrames() : 0;
}

std::uint32_t Player::State::Load(std::shared_ptr<Decoder> decoder, std::vector<float> firstBlock,
                                  GainStage gain) {
    // A format with no channels skips the gain on the first block instead of dividing by zero.
    const std::size_t channels = std::size_t(std::max(0, decoder->Format().channels));
    if (channels > 0)
        gain.Apply(firstBlock.data(), firstBlock.size() / channels, channels);
    std::shared_ptr<Decoder> old;
    std::unique_lock lock(mutex_);
    old = std::exchange(decoder_, std::move(decoder));
    gain_ = gain; // as the first block left it
    ++file_;
    if (old)
        old->Cancel();
    format_ = decoder_->Format();
    mode_ = Mode::Halted;
    endFrame_.reset();
    loop_.reset();
    StartRunLocked(0, false);
    firstBlock_ = std::move(firstBlock);
    // A device still opening is left alone; a reopen is requested only after a failure or when the
    // new file's format differs from the open one.
    if (device_ == Device::Failed || (device_ == Device::Ready && deviceFormat_ != format_))
        OpenDeviceLocked();
    Wake();
    const std::uint32_t result = AwaitDeviceLocked(lock);
    lock.unlock();
    return result;
}

void Player::State::Unload() {
    std::shared_ptr<Decoder> old;
    {
        std::lock_guard lock(mutex_);
        mode_ = Mode::Idle;
        endFrame_.reset();
        loop_.reset();
        StartRunLocked(0, false);
        old = std::move(decoder_);
        gain_ = {};
        ++file_;
        if (old)
            old->Cancel();
    }
    Wake();
}

std::uint32_t Player::State::Play() {
    std::unique_lock lock(mutex_);
    // An idle player has nothing to play. A Playing, Draining or Finished mode is left as it is
    // and still returns MCI_OK.
    if (mode_ == Mode::Idle)
        return MCIERR_ALIAS_NOT_OPEN;
    if (device_ == Device::Failed)
        OpenDeviceLocked();
    if (device_ != Device::Ready) {
        if (const std::uint32_t r = AwaitDeviceLocked(lock))
            return r;
    }
    if (mode_ == Mode::Halted) {
        mode_ = Mode::Playing;
        firstWrite_.reset();
        Wake();
    }
    return MCI_OK;
}

bool Player::State::HaltWhereHeardLocked() {
    if (mode_ != Mode::Playing && mode_ != Mode::Draining)
        return false;
    const std::int64_t heard = HeardLocked(Clock::now()); // while still playing
    mode_ = Mode::Halted;
    StartRunLocked(heard, true);
    return true;
}

void Player::State::Halt() {
    std::lock_guard lock(mutex_);
    if (HaltWhereHeardLocked())
        Wake();
}

void Player::State::Seek(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Idle)
        return;
    const std::int64_t length = LengthFramesLocked();
    const std::uint64_t lengthMs = std::uint64_t(FramesToMs(length, format_.rate));
    // Example: 441000 frames at 44100 Hz is 10000 ms. A request for 2500 ms gives 2500 * 44100 /
    // 1000 = 110250, and any ms of 10000 or more lands on the length itself.
    const std::int64_t target = ms >= lengthMs ? length : std::int64_t(ms) * format_.rate / 1000;
    mode_ = Mode::Halted;
    StartRunLocked(target, true);
    Wake();
}

std::int64_t Player::State::PositionMs() {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Idle)
        return 0;
    const std::int64_t heard = HeardLocked(Clock::now());
    const std::int64_t lengthMs = FramesToMs(LengthFramesLocked(), format_.rate);
    if (mode_ == Mode::Finished)
        return lengthMs;
    // Only the last frame having been heard makes the position equal the length.
    return std::min(FramesToMs(heard, format_.rate), std::max<std::int64_t>(lengthMs - 1, 0));
}

std::int64_t Player::State::LengthMs() {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Idle ? 0 : FramesToMs(LengthFramesLocked(), format_.rate);
}

void Player::State::SetLoop(std::optional<LoopSpan> loop) {
    // The thread reads it at its next block: no new run, so nothing already written is
    // dropped and the sound goes on without a break.
    std::lock_guard lock(mutex_);
    // While idle the loop is ignored, since Load and Unload clear it anyway.
    if (mode_ != Mode::Idle)
        loop_ = loop;
}

bool Player::State::Looping() {
    std::lock_guard lock(mutex_);
    return loop_.has_value();
}

std::optional<Player::Clock::time_point> Player::State::FirstWriteTime() {
    std::lock_guard lock(mutex_);
    return firstWrite_;
}

} // namespace sonivane
