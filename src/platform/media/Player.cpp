// The playback thread. One thread per channel owns the sound output (SoundOutput: a
// PulseAudio stream, or ALSA's device where no server answers) and does every call on it:
// open, write, start, drop, delay. Commands run on the caller's thread and never touch the
// output; they change the shared state under mutex_ and wake the thread through an
// eventfd. The thread sleeps in the output's Wait, which watches that eventfd too: without
// a timeout when there is nothing to play; while playing until the output can take frames
// (PulseAudio asks every ~100 ms; ALSA is polled every half period); while the last
// frames drain, for their delay. It never spins.
//
// The flow of a run: a new file, a seek, a pause or a stop starts a new run. The thread
// drops what the output still holds (PulseAudio: cork and flush), moves the decoder, and
// when play comes writes the first block decoded by open, starts the output (uncork and
// trigger: sound at once, without waiting for the server's buffer to fill), and then
// answers each request with large decoded blocks. The position is the frames written in
// the run less the output's delay, taken at each write and moved on with the clock.
//
// Locks: mutex_ guards the play state, the position counters and the decoder pointer.
// The thread takes its own reference to the decoder under mutex_ and decodes and seeks
// without any lock, so no command waits on a decode; a command that drops the decoder
// cancels it, and the file closes when the thread lets go of it. Every change that makes
// the thread start afresh (load, halt, seek, close, a lost output) bumps run_; the thread
// compares it before decoding and under mutex_ before counting frames, so nothing of an
// old run leaks into a new one.
//
// Everything the thread touches lives in State, owned jointly by the Player and the
// thread. PulseOutput never blocks (a server that accepts the connection and never
// answers only keeps the thread in a poll that quitting cuts short), but ALSA's plugins
// may: such a thread can be left behind by ~Player and ends on its own, or with the
// process.
//
// The output stays open from the channel's start to its end and across files of the
// same sample format: a new file starts without connecting again, on the same server
// stream. A new format makes a new stream; after a failure the output is opened again,
// server first, at the next open or play.
#include "platform/media/Player.h"

#include "platform/media/AlsaOutput.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/MediaLog.h"
#include "platform/media/PulseOutput.h"
#include "platform/media/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace sonivane {
namespace {

constexpr AudioFormat kFirstFormat{44100, 2};
constexpr std::size_t kDecodeFrames = 1024;
// How long the thread may take to open the device before Load and Play call it
// unavailable. A working server answers within milliseconds.
constexpr auto kDeviceWait = std::chrono::milliseconds(2000);
// How long ~Player waits for the thread before leaving it behind.
constexpr auto kQuitWait = std::chrono::milliseconds(1000);
// Beyond the reported delay, how long the end of a file may take to drain.
constexpr auto kDrainSlack = std::chrono::milliseconds(200);

std::int64_t FramesToMs(std::int64_t frames, int rate) {
    return rate > 0 ? frames * 1000 / rate : 0;
}

} // namespace

struct Player::State {
    enum class Mode { Idle, Halted, Playing, Draining, Finished };
    enum class Device { Opening, Ready, Failed };

    State() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    std::uint32_t Load(std::shared_ptr<Decoder> decoder, std::vector<float> firstBlock);
    void Unload();
    std::uint32_t Play();
    void Halt();
    void Seek(std::uint64_t ms);
    std::int64_t PositionMs();
    std::int64_t LengthMs();
    std::optional<Clock::time_point> FirstWriteTime();
    void Quit();
    bool AwaitExit(std::chrono::milliseconds timeout);

    // The playback thread.
    void Run();
    void Exited();

    void Wake();
    void OpenDeviceLocked(); // asks the thread to (re)open the device
    std::uint32_t AwaitDeviceLocked(std::unique_lock<std::mutex>& lock);
    std::int64_t HeardLocked(Clock::time_point now);
    std::int64_t LengthFramesLocked() const;
    // Starts a new run at frame; reposition: the thread moves the decoder there first.
    void StartRunLocked(std::int64_t frame, bool reposition);
    bool SameRun(std::uint64_t run) const { return run_.load() == run; }

    UniqueFd wake_; // eventfd: a command changed something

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
    std::optional<Clock::time_point> firstWrite_;
    // Replaced only by commands; the thread uses its own reference outside the lock.
    std::shared_ptr<Decoder> decoder_;
};

Player::Player(std::optional<std::uint32_t> volume) : s_(std::make_shared<State>()) {
    if (volume)
        s_->link_->SetStartVolume(*volume);
    if (!s_->wake_) {
        s_->device_ = State::Device::Failed;
        return;
    }
    s_->threadRunning_ = true;
    thread_ = std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "sonivane-play"); // for top and the benchmarks
        s->Run();
        s->Exited();
    });
}

Player::~Player() {
    s_->Quit();
    if (!thread_.joinable())
        return;
    if (s_->AwaitExit(kQuitWait))
        thread_.join();
    else
        thread_.detach(); // stuck in the sound library; it holds its own State
}

std::uint32_t Player::Load(std::unique_ptr<Decoder> decoder, std::vector<float> firstBlock) {
    return s_->Load(std::move(decoder), std::move(firstBlock));
}
void Player::Unload() {
    s_->Unload();
}
std::uint32_t Player::Play() {
    return s_->Play();
}
void Player::Halt() {
    s_->Halt();
}
void Player::Seek(std::uint64_t ms) {
    s_->Seek(ms);
}
std::int64_t Player::PositionMs() {
    return s_->PositionMs();
}
std::int64_t Player::LengthMs() {
    return s_->LengthMs();
}
std::optional<Player::Clock::time_point> Player::FirstWriteTime() {
    return s_->FirstWriteTime();
}

void Player::SetStreamVolume(std::uint32_t volume) {
    s_->link_->SetStartVolume(volume);
}

std::optional<std::uint32_t> Player::StreamIndex() const {
    const auto stream = s_->link_->Current();
    if (!stream)
        return std::nullopt;
    return stream->index;
}

std::shared_ptr<StreamLink> Player::Link() const {
    return s_->link_;
}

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
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the thread is awake anyway.
    if (::write(wake_.Get(), &one, sizeof one) < 0)
        return;
}

void Player::State::OpenDeviceLocked() {
    if (device_ != Device::Opening)
        openingSince_ = Clock::now();
    device_ = Device::Opening;
    Wake();
}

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
    runStart_ = frame;
    seekTo_.reset();
    if (reposition)
        seekTo_ = frame;
    written_ = 0;
    snapValid_ = false;
    lastHeard_ = frame;
    firstWrite_.reset();
    firstBlock_.clear();
    ++run_;
}

std::int64_t Player::State::HeardLocked(Clock::time_point now) {
    switch (mode_) {
    case Mode::Finished:
        return endFrame_.value_or(runStart_);
    case Mode::Playing:
    case Mode::Draining: {
        if (!snapValid_)
            return lastHeard_;
        const double elapsed = std::chrono::duration<double>(now - snapTime_).count();
        std::int64_t played =
            snapWritten_ - snapDelay_ + std::int64_t(elapsed * double(format_.rate));
        played = std::clamp<std::int64_t>(played, 0, written_);
        lastHeard_ = std::max(lastHeard_, runStart_ + played);
        return lastHeard_;
    }
    default:
        return runStart_;
    }
}

std::int64_t Player::State::LengthFramesLocked() const {
    if (endFrame_)
        return *endFrame_;
    return decoder_ ? decoder_->LengthFrames() : 0;
}

std::uint32_t Player::State::Load(std::shared_ptr<Decoder> decoder, std::vector<float> firstBlock) {
    std::shared_ptr<Decoder> old;
    std::unique_lock lock(mutex_);
    old = std::exchange(decoder_, std::move(decoder));
    if (old)
        old->Cancel();
    format_ = decoder_->Format();
    mode_ = Mode::Halted;
    endFrame_.reset();
    StartRunLocked(0, false);
    firstBlock_ = std::move(firstBlock);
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
        StartRunLocked(0, false);
        old = std::move(decoder_);
        if (old)
            old->Cancel();
    }
    Wake();
}

std::uint32_t Player::State::Play() {
    std::unique_lock lock(mutex_);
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

void Player::State::Halt() {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::Playing && mode_ != Mode::Draining)
        return;
    const std::int64_t heard = HeardLocked(Clock::now());
    mode_ = Mode::Halted;
    StartRunLocked(heard, true);
    Wake();
}

void Player::State::Seek(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Idle)
        return;
    const std::int64_t length = LengthFramesLocked();
    const std::uint64_t lengthMs = std::uint64_t(FramesToMs(length, format_.rate));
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

std::optional<Player::Clock::time_point> Player::State::FirstWriteTime() {
    std::lock_guard lock(mutex_);
    return firstWrite_;
}

void Player::State::Run() {
    PulseOutput pulse(wake_.Get());
    AlsaOutput alsa(wake_.Get());
    SoundOutput* out = nullptr; // the open output, if any
    bool dirty = false;         // frames went to the output since it was last dropped
    bool started = false;       // the output was told to start in this run
    bool failureLogged = false; // the last open failed and was logged
    std::uint64_t seen = ~std::uint64_t(0);
    std::optional<std::int64_t> seekTo;
    std::shared_ptr<Decoder> decoder; // this thread's reference, used without a lock
    std::vector<float> block;
    std::size_t blockPos = 0, blockFrames = 0;
    std::int64_t lastDelay = 0;
    Clock::time_point drainDeadline;

    const auto quitting = [this] {
        std::lock_guard lock(mutex_);
        return quit_;
    };
    const auto wait = [&](int timeoutMs) {
        if (out)
            out->Wait(timeoutMs); // also lets the output's connection run
        else
            WaitForEventFd(wake_.Get(), timeoutMs);
    };
    // The output is gone: close it, keep the position, and wait for the next open or play.
    const auto lose = [&](std::uint64_t run) {
        if (out)
            out->Close();
        out = nullptr;
        dirty = false;
        link_->SetCurrent(std::nullopt);
        std::lock_guard lock(mutex_);
        device_ = Device::Failed;
        if (SameRun(run) && (mode_ == Mode::Playing || mode_ == Mode::Draining)) {
            const std::int64_t heard = HeardLocked(Clock::now()); // while still playing
            mode_ = Mode::Halted;
            StartRunLocked(heard, true);
        }
        verdict_.notify_all();
    };
    // Records how much of this run the listener has heard, from the output's delay.
    const auto snapshot = [&](std::int64_t delay, Clock::time_point now) {
        snapWritten_ = written_;
        snapDelay_ = std::clamp<std::int64_t>(delay, 0, written_);
        snapTime_ = now;
        snapValid_ = true;
    };

    for (;;) {
        Mode mode;
        AudioFormat format;
        bool openDevice;
        std::uint64_t run;
        bool newRun = false;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            decoder = decoder_; // lets go of a dropped decoder, and with it the file
            run = run_.load();
            if (run != seen) {
                seen = run;
                newRun = true;
                block = std::move(firstBlock_);
                firstBlock_.clear();
                seekTo = std::exchange(seekTo_, std::nullopt);
                blockPos = 0;
                blockFrames =
                    format_.channels > 0 ? block.size() / std::size_t(format_.channels) : 0;
            }
            mode = mode_;
            format = mode_ == Mode::Idle || format_.rate == 0
                         ? (out ? out->Format() : AudioFormat{})
                         : format_;
            if (format.rate == 0)
                format = kFirstFormat;
            openDevice = device_ == Device::Opening;
        }

        if (newRun) {
            started = false;
            if (dirty && out) {
                // Drops what the output still holds of the old run: the new one sounds at once.
                dirty = false;
                if (!out->Drop()) {
                    lose(run);
                    continue;
                }
            }
        }

        // Move the decoder at once, so that a later play starts without waiting for it.
        // A long seek (no index yet, a slow file system) holds up only this thread; a new
        // command makes the next round start afresh, and a close cancels the seek.
        if (seekTo) {
            if (SameRun(run) && decoder)
                decoder->Seek(*seekTo); // on failure decoding goes on where it stood
            seekTo.reset();
            continue;
        }

        if (openDevice) {
            // The sound server first; ALSA's own device only when no server answers.
            alsa.Close();
            out = &pulse;
            pulse.SetStartVolume(link_->StartVolume());
            SoundOutput::OpenResult r = pulse.Open(format, quitting);
            const std::optional<std::uint32_t> index = pulse.Index();
            link_->SetCurrent(
                index ? std::optional(StreamLink::Stream{*index, std::uint8_t(format.channels)})
                      : std::nullopt);
            if (r == SoundOutput::OpenResult::Refused) {
                out = &alsa;
                r = alsa.Open(format, quitting);
            }
            const bool ok = r == SoundOutput::OpenResult::Opened;
            // Once per failure: the window shows the result code, the log the cause.
            if (!ok && r != SoundOutput::OpenResult::Cancelled && !failureLogged) {
                std::string why = "no sound output: the sound server: " + pulse.Error();
                if (out == &alsa)
                    why += "; ALSA's default device: " + alsa.Error();
                MediaLogWarning(why);
            }
            failureLogged = !ok;
            if (!ok) {
                out->Close();
                out = nullptr;
            }
            dirty = false;
            started = false;
            std::lock_guard lock(mutex_);
            const AudioFormat wanted = mode_ == Mode::Idle || format_.rate == 0 ? format : format_;
            if (device_ == Device::Opening && wanted == format) {
                device_ = ok ? Device::Ready : Device::Failed;
                deviceFormat_ = format;
                if (!ok && (mode_ == Mode::Playing || mode_ == Mode::Draining)) {
                    const std::int64_t heard = HeardLocked(Clock::now());
                    mode_ = Mode::Halted;
                    StartRunLocked(heard, true);
                }
                verdict_.notify_all();
            }
            continue;
        }

        if (out && out->Lost()) {
            lose(run);
            continue;
        }
        if (!out || (mode != Mode::Playing && mode != Mode::Draining) || out->Format() != format) {
            decoder.reset();
            wait(-1);
            continue;
        }
        const int retryMs = out->RetryMs();

        if (mode == Mode::Draining) {
            const std::optional<std::int64_t> delay = out->Delay();
            const Clock::time_point now = Clock::now();
            const bool done = (delay && *delay <= 0) || now >= drainDeadline;
            {
                std::lock_guard lock(mutex_);
                if (SameRun(run) && mode_ == Mode::Draining) {
                    if (delay)
                        snapshot(*delay, now);
                    if (done)
                        mode_ = Mode::Finished;
                }
            }
            if (!done) {
                const int delayMs = int(FramesToMs(delay.value_or(0), format.rate));
                wait(std::clamp(delayMs, 1, retryMs < 0 ? 200 : retryMs));
            }
            continue;
        }

        // Playing: decode a block when the last one is used up, then write what fits.
        const std::size_t channels = std::size_t(format.channels);
        if (blockPos >= blockFrames) {
            if (!SameRun(run) || !decoder)
                continue;
            const std::size_t frames = out->BlockFrames();
            block.resize(frames * channels);
            const std::size_t n = decoder->ReadPlayable(block.data(), frames);
            blockPos = 0;
            blockFrames = n;
            if (n == 0) {
                if (!out->Start()) { // a file shorter than the start threshold
                    lose(run);
                    continue;
                }
                std::lock_guard lock(mutex_);
                if (SameRun(run) && mode_ == Mode::Playing) {
                    endFrame_ = runStart_ + written_;
                    mode_ = Mode::Draining;
                    drainDeadline = Clock::now() +
                                    std::chrono::milliseconds(FramesToMs(lastDelay, format.rate)) +
                                    kDrainSlack;
                }
                continue;
            }
        }

        const std::int64_t writable = out->Writable();
        std::int64_t wrote = writable;
        if (writable > 0) {
            const auto frames =
                std::min<std::size_t>(std::size_t(writable), blockFrames - blockPos);
            wrote = out->Write(block.data() + blockPos * channels, frames);
        }
        if (wrote < 0) {
            lose(run);
            continue;
        }
        if (wrote == 0) {
            wait(retryMs);
            continue;
        }
        dirty = true;
        blockPos += std::size_t(wrote);
        if (!started) {
            started = true;
            if (!out->Start()) {
                lose(run);
                continue;
            }
        }
        const std::optional<std::int64_t> delay = out->Delay();
        if (delay)
            lastDelay = *delay;
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        if (SameRun(run)) {
            written_ += wrote;
            if (delay)
                snapshot(*delay, now);
            if (!firstWrite_)
                firstWrite_ = now;
        }
    }
}

} // namespace sonivane
