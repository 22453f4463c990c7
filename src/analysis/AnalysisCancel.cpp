/*
 * Holds the cancel token's shared state: Cancel sets the flag and cancels the decoders attached to
 * it, and HoldUntil and WaitWhileHeld pause the analysis between reads.
 */
#include "analysis/AnalysisCancel.h"

#include "platform/media/Decoder.h"

#include <algorithm>
#include <thread>

namespace sonivane {

void AnalysisCancel::Cancel() {
    // The flag is set before the lock is taken. Attach checks it under that lock, so a decoder
    // attached meanwhile is cancelled either here or there.
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    for (Decoder* d : decoders_)
        if (d)
            d->Cancel();
}

void AnalysisCancel::HoldUntil(std::chrono::steady_clock::time_point until) {
    const auto ticks = until.time_since_epoch().count();
    auto held = heldUntil_.load();
    // The hold only ever grows: a shorter hold never cuts an earlier, longer one. A failed
    // exchange reloads held and checks it again.
    while (held < ticks && !heldUntil_.compare_exchange_weak(held, ticks)) {
    }
}

void AnalysisCancel::WaitWhileHeld() {
    using Clock = std::chrono::steady_clock;
    // In short naps, so that a cancel (a new folder, the close) is seen soon.
    constexpr Clock::duration kNap = std::chrono::milliseconds(5);
    for (;;) {
        Beat();
        const Clock::time_point until{Clock::duration(heldUntil_.load())};
        const Clock::time_point now = Clock::now();
        if (now >= until || Cancelled())
            return;
        // With 12 ms left, it naps 5, 5, then 2 ms.
        std::this_thread::sleep_for(std::min(until - now, kNap));
    }
}

void AnalysisCancel::Attach(Decoder* decoder) {
    std::lock_guard lock(mutex_);
    for (Decoder*& d : decoders_) {
        if (!d) {
            d = decoder;
            break;
        }
    }
    if (cancelled_ && decoder)
        decoder->Cancel();
}

void AnalysisCancel::Detach(Decoder* decoder) {
    std::lock_guard lock(mutex_);
    for (Decoder*& d : decoders_)
        if (d == decoder)
            d = nullptr;
}

} // namespace sonivane
