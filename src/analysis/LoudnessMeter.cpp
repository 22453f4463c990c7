#include "analysis/LoudnessMeter.h"

#include <algorithm>
#include <ebur128.h>

namespace sonivane {
namespace {

constexpr std::int64_t kMomentaryMs = 400;

// A loudness that is a number, or silence (-inf), counts; NaN does not.
double Louder(double a, double b) {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

// The largest absolute sample, in 16 lanes that the compiler turns into vector maxima (a
// plain running maximum is not vectorised, as NaN makes its order matter); NaN is skipped.
float PeakOf(const float* samples, std::size_t count) {
    constexpr std::size_t kLanes = 16;
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            const float a = std::fabs(samples[i + j]);
            lanes[j] = a > lanes[j] ? a : lanes[j];
        }
    }
    float peak = 0;
    for (; i < count; ++i)
        peak = std::fabs(samples[i]) > peak ? std::fabs(samples[i]) : peak;
    for (const float l : lanes)
        peak = l > peak ? l : peak;
    return peak;
}

} // namespace

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
};

void LoudnessMeter::StateDeleter::operator()(State* s) const {
    if (s->st)
        ebur128_destroy(&s->st);
    delete s;
}

LoudnessMeter::LoudnessMeter(int rate, int channels) : rate_(rate), channels_(channels) {
    if (rate < 1000 || rate > 768000 || channels < 1 || channels > 8)
        return;
    ebur128_state* st = ebur128_init(unsigned(channels), static_cast<unsigned long>(rate),
                                     EBUR128_MODE_I | EBUR128_MODE_S);
    if (!st)
        return;
    state_.reset(new State{st});
    // The short-term mode's window already is that long: "no change" is fine.
    const int window = ebur128_set_max_window(state_->st, kWholeFileMs);
    if (window != EBUR128_SUCCESS && window != EBUR128_ERROR_NO_CHANGE) {
        state_.reset();
        return;
    }
    // A mono file is heard on both speakers: libebur128 counts a mono channel once, as
    // BS.1770 does; keep that.
    stepFrames_ = std::max<std::int64_t>(1, rate / 10);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Feed(const float* interleaved, std::size_t frames) {
    if (!state_ || frames == 0)
        return;
    peak_ = std::max(peak_, PeakOf(interleaved, frames * std::size_t(channels_)));
    while (frames > 0) {
        const std::int64_t toBoundary = stepFrames_ - fed_ % stepFrames_;
        const std::size_t n = std::size_t(std::min<std::int64_t>(toBoundary, std::int64_t(frames)));
        FeedStep(interleaved, n);
        interleaved += n * std::size_t(channels_);
        frames -= n;
    }
}

void LoudnessMeter::FeedStep(const float* interleaved, std::size_t frames) {
    if (ebur128_add_frames_float(state_->st, interleaved, frames) != EBUR128_SUCCESS) {
        state_.reset();
        return;
    }
    fed_ += std::int64_t(frames);
    if (fed_ % stepFrames_ != 0)
        return;
    // libebur128's momentary and short-term figures sum their whole window on each call
    // (34 times the sound, at one call per step). The same figures come from the
    // K-weighted energy of each 100 ms step: 4 of them make a momentary window, 30 a
    // short-term one.
    double v = NAN;
    if (ebur128_loudness_window(state_->st, 100, &v) != EBUR128_SUCCESS)
        return;
    const double energy = std::isfinite(v) ? std::pow(10.0, (v + 0.691) / 10.0) : 0.0;
    steps_[stepCount_ % kSteps] = energy;
    ++stepCount_;
    const auto loudness = [this](std::size_t n) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += steps_[(stepCount_ - 1 - i) % kSteps];
        return sum > 0 ? 10.0 * std::log10(sum / double(n)) - 0.691 : -HUGE_VAL;
    };
    if (stepCount_ >= kMomentarySteps)
        maxMomentary_ = Louder(maxMomentary_, loudness(kMomentarySteps));
    if (stepCount_ >= kSteps)
        maxShortTerm_ = Louder(maxShortTerm_, loudness(kSteps));
}

LoudnessFigures LoudnessMeter::Figures() const {
    LoudnessFigures f;
    if (!state_ || rate_ <= 0)
        return f;
    f.measured = true;
    f.seconds = double(fed_) / rate_;
    f.samplePeak = peak_;
    f.maxMomentaryLufs = maxMomentary_;
    f.maxShortTermLufs = maxShortTerm_;
    double v = NAN;
    if (fed_ * 1000 >= kMomentaryMs * rate_ &&
        ebur128_loudness_global(state_->st, &v) == EBUR128_SUCCESS)
        f.integratedLufs = v;
    // Whole milliseconds: the window may leave out the first part of one, never pad.
    const std::int64_t ms = fed_ * 1000 / rate_;
    if (ms > 0 && ms <= kWholeFileMs &&
        ebur128_loudness_window(state_->st, static_cast<unsigned long>(ms), &v) == EBUR128_SUCCESS)
        f.wholeFileLufs = v;
    return f;
}

} // namespace sonivane
