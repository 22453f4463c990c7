#include "platform/mixer/AlsaMixer.h"

#include "platform/mixer/AlsaMixerThread.h"

#include <algorithm>
#include <system_error>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// The mixer's thread answers a stop at once unless a hung server holds it inside a
// library call; the owner waits this long for it and then leaves it.
constexpr auto kStopWait = 200ms;

// ALSA and its plugins print their failures ("ALSA lib ...") to stderr; ours stay
// inside.
void SilentErrors(const char*, int, const char*, int, const char*, ...) {}

} // namespace

AlsaMixer::AlsaMixer(std::string device, std::vector<std::string> lines,
                     std::function<void(Event)> onEvent)
    : shared_(std::make_shared<Shared>(std::move(device), std::move(lines), std::move(onEvent))) {
    (void)snd_lib_error_set_handler(SilentErrors);
    try {
        if (shared_->wake.fd() >= 0)
            thread_ = std::thread([shared = shared_] { shared->Run(); });
    } catch (const std::system_error&) {
    }
    if (!thread_.joinable()) {
        // No thread: the mixer stays closed.
        const std::lock_guard lock(shared_->mutex);
        shared_->attempted = true;
        shared_->finished = true;
        shared_->closedBy = QStringLiteral("mixer \"%1\" cannot be opened (no thread for it)")
                                .arg(shared_->DeviceText());
    }
}

AlsaMixer::~AlsaMixer() {
    if (!thread_.joinable())
        return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->onEvent = nullptr;
    shared_->wake.Signal();
    if (shared_->changed.wait_for(lock, kStopWait, [this] { return shared_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Held by a hung server: the thread ends by itself once the call returns.
        thread_.detach();
    }
}

void AlsaMixer::SetOnEvent(std::function<void(Event)> onEvent) {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->stopping)
        shared_->onEvent = std::move(onEvent);
}

bool AlsaMixer::WaitForFirstAttempt(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [this] { return shared_->attempted; });
    return shared_->open;
}

bool AlsaMixer::IsOpen() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

unsigned AlsaMixer::Openings() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->openings;
}

Result<MixerError, MixerRange> AlsaMixer::Range(int line) const {
    const std::lock_guard lock(shared_->mutex);
    const Result<MixerError, Shared::Line*> state = shared_->LineLocked(line, false);
    if (!state)
        return state.error();
    return MixerRange{state.value()->min, state.value()->max};
}

Result<MixerError, long> AlsaMixer::Volume(int line) const {
    const std::lock_guard lock(shared_->mutex);
    const Result<MixerError, Shared::Line*> state = shared_->LineLocked(line, true);
    if (!state)
        return state.error();
    return state.value()->value;
}

Result<MixerError> AlsaMixer::SetVolume(int line, long value) {
    {
        const std::lock_guard lock(shared_->mutex);
        const Result<MixerError, Shared::Line*> state = shared_->LineLocked(line, true);
        if (!state)
            return state.error();
        Shared::Line& target = *state.value();
        target.value = std::clamp(value, target.min, target.max);
        shared_->writes[line] = target.value;
    }
    shared_->wake.Signal();
    return {};
}

} // namespace sonivane
