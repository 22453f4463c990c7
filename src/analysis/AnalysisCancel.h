#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace sonivane {

class Decoder;

// Stops an analysis from another thread: at once, even inside a read that waits on a
// slow file system (the decoder in use is cancelled). Any thread.
class AnalysisCancel {
public:
    // alsoWhen: a flag of the caller's that cancels as well (seen between reads).
    explicit AnalysisCancel(const std::atomic<bool>* alsoWhen = nullptr) : alsoWhen_(alsoWhen) {}
    void Cancel();
    bool Cancelled() const { return cancelled_.load() || (alsoWhen_ && alsoWhen_->load()); }
    // Clears a cancel once no analysis uses the token.
    void Reset() { cancelled_ = false; }
    // Makes the analysis stand aside until `until`: it reads nothing more by then (a read
    // under way ends first), unless cancelled meanwhile.
    void HoldUntil(std::chrono::steady_clock::time_point until);
    // For the analysis, before each read: waits out a hold, or returns on a cancel.
    void WaitWhileHeld();
    // A sign of progress (a read done, a hold waited out): its owner is not held by a
    // file system. Any thread.
    void Beat() { lastBeat_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
    std::chrono::steady_clock::time_point LastBeat() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastBeat_.load()));
    }

    // For the analysis: the decoders a Cancel reaches (a long file may have two).
    void Attach(Decoder* decoder);
    void Detach(Decoder* decoder);

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<std::chrono::steady_clock::rep> heldUntil_{0}; // steady clock ticks
    std::atomic<std::chrono::steady_clock::rep> lastBeat_{0};  // likewise
    const std::atomic<bool>* alsoWhen_;
    std::mutex mutex_;
    Decoder* decoders_[2] = {}; // guarded by mutex_
};

} // namespace sonivane
