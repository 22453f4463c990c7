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
//
// The pieces: Player (here) owns the thread and forwards each call; Player::State
// (PlayerState) is what both sides share, and the commands that change it; PlaybackLoop
// is the thread's side.
#include "platform/media/Player.h"

#include "platform/media/PlayerState.h"

#include <pthread.h>
#include <utility>

namespace sonivane {
namespace {

// How long ~Player waits for the thread before leaving it behind.
constexpr auto kQuitWait = std::chrono::milliseconds(1000);

} // namespace

Player::Player(std::optional<std::uint32_t> volume) : s_(std::make_shared<State>()) {
    if (volume)
        s_->link_->SetStartVolume(*volume);
    if (s_->wake_.fd() < 0) {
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

std::uint32_t Player::Load(std::unique_ptr<Decoder> decoder, std::vector<float> firstBlock,
                           GainStage gain) {
    return s_->Load(std::move(decoder), std::move(firstBlock), gain);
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
void Player::SetLoop(std::optional<LoopSpan> loop) {
    s_->SetLoop(loop);
}
bool Player::Looping() {
    return s_->Looping();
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

} // namespace sonivane
