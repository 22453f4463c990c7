#include "analysis/LoudnessMeter.h"

#include "platform/media/SideThread.h"

#include <algorithm>

namespace sonivane {
namespace {

// BS.1770's loudness of a mean square, and back.
constexpr double kOffsetLu = -0.691;

double Lufs(double energy) {
    return energy > 0 ? 10.0 * std::log10(energy) + kOffsetLu : -HUGE_VAL;
}

double Energy(double lufs) {
    return std::pow(10.0, (lufs - kOffsetLu) / 10.0);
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

// A loudness that is a number, or silence (-inf), counts; NaN does not.
double Louder(double a, double b) {
    return std::isnan(a) ? b : std::max(a, b);
}

// Two stretches side by side: each filter waits on its own last output, so two lanes in
// one loop keep the processor busy where one leaves it waiting.
template <std::size_t C>
void WeighTwo(KWeighting& a, KWeighting& b, const float* samples, std::size_t fromA,
              std::size_t fromB, std::size_t n, double& sumA, double& sumB) {
    double ea = 0, eb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ea += a.Step<C>(samples, fromA + i);
        eb += b.Step<C>(samples, fromB + i);
    }
    sumA = ea;
    sumB = eb;
}

// The energy of steps [s0, s1) of `step` frames into `steps`, and of the `tail` frames
// after them, by two lanes side by side. A lane that does not begin at the signal's start
// begins a step early on the signal itself, by when its start has died away (the
// high-pass's slowest pole fades by e^-24 in 100 ms).
template <std::size_t C>
double WeighPart(const float* samples, int rate, std::size_t step, std::size_t s0, std::size_t s1,
                 std::size_t tail, double* steps) {
    const std::size_t n = s1 - s0;
    KWeighting a(rate, int(C));
    if (s0 > 0)
        a.WeighFixed<C>(samples, (s0 - 1) * step, step);
    if (n < 2) {
        for (std::size_t k = s0; k < s1; ++k)
            steps[k] = a.WeighFixed<C>(samples, k * step, step);
        return a.WeighFixed<C>(samples, s1 * step, tail);
    }
    const std::size_t half = n / 2; // a's steps; b has the rest
    KWeighting b(rate, int(C));
    b.WeighFixed<C>(samples, (s0 + half - 1) * step, step);
    for (std::size_t k = 0; k < half; ++k)
        WeighTwo<C>(a, b, samples, (s0 + k) * step, (s0 + half + k) * step, step, steps[s0 + k],
                    steps[s0 + half + k]);
    for (std::size_t k = s0 + 2 * half; k < s1; ++k)
        steps[k] = b.WeighFixed<C>(samples, k * step, step);
    return b.WeighFixed<C>(samples, s1 * step, tail);
}

// From this many steps on, the later half is weighed on the side thread while the caller
// weighs the first: it is most of a click on a file not yet analysed.
constexpr std::size_t kSideSteps = 10;

// The energy of each whole step into `steps`, and of the frames after them (returned).
template <std::size_t C>
double WeighSteps(const float* samples, std::size_t frames, int rate, std::size_t step,
                  std::vector<double>& steps, SideThread* side) {
    const std::size_t whole = frames / step;
    const std::size_t tail = frames - whole * step;
    steps.assign(whole, 0.0);
    double tailEnergy = 0;
    if (whole >= kSideSteps && side && side->Start([&] {
            tailEnergy = WeighPart<C>(samples, rate, step, whole / 2, whole, tail, steps.data());
        })) {
        WeighPart<C>(samples, rate, step, 0, whole / 2, 0, steps.data());
        side->Wait();
    } else {
        tailEnergy = WeighPart<C>(samples, rate, step, 0, whole, tail, steps.data());
    }
    return tailEnergy;
}

} // namespace

LoudnessMeter::LoudnessMeter(int rate, int channels)
    : valid_(rate >= 1000 && rate <= 768000 && channels >= 1 &&
             channels <= KWeighting::kMaxChannels),
      rate_(rate), channels_(channels), stepFrames_(std::size_t(std::max(1, rate / 10))),
      weighting_(rate, channels) {}

void LoudnessMeter::AddEnergy(double energy, std::size_t frames) {
    stepEnergy_ += energy;
    total_ += energy;
    fed_ += std::int64_t(frames);
    if (std::size_t(fed_) % stepFrames_ == 0) {
        steps_.push_back(stepEnergy_ / double(stepFrames_));
        stepEnergy_ = 0;
    }
}

void LoudnessMeter::Feed(const float* interleaved, std::size_t frames) {
    if (!valid_ || frames == 0)
        return;
    const auto ch = std::size_t(channels_);
    peak_ = std::max(peak_, PeakOf(interleaved, frames * ch));
    // The first millisecond frame by frame, for the whole-file figure.
    const auto headFrames = std::size_t(rate_ / 1000 + 1);
    for (; frames > 0 && std::size_t(fed_) < headFrames; --frames, interleaved += ch) {
        const double e = weighting_.Weigh(interleaved, 0, 1);
        head_.push_back(head_.back() + e);
        AddEnergy(e, 1);
    }
    while (frames > 0) {
        const std::size_t toBoundary = stepFrames_ - std::size_t(fed_) % stepFrames_;
        const std::size_t n = std::min(toBoundary, frames);
        AddEnergy(weighting_.Weigh(interleaved, 0, n), n);
        interleaved += n * ch;
        frames -= n;
    }
}

void LoudnessMeter::FeedHeld(const float* interleaved, std::size_t frames, SideThread* side) {
    if (!valid_ || frames == 0)
        return;
    if (fed_ != 0 || channels_ > 2) {
        Feed(interleaved, frames);
        return;
    }
    peak_ = PeakOf(interleaved, frames * std::size_t(channels_));
    const double tail = channels_ == 1
                            ? WeighSteps<1>(interleaved, frames, rate_, stepFrames_, steps_, side)
                            : WeighSteps<2>(interleaved, frames, rate_, stepFrames_, steps_, side);
    total_ = tail;
    for (double& e : steps_) {
        total_ += e;
        e /= double(stepFrames_);
    }
    stepEnergy_ = tail;
    fed_ = std::int64_t(frames);
    KWeighting first(rate_, channels_);
    const std::size_t headFrames = std::min(frames, std::size_t(rate_ / 1000 + 1));
    for (std::size_t i = 0; i < headFrames; ++i)
        head_.push_back(head_.back() + first.Weigh(interleaved, i, 1));
}

LoudnessFigures LoudnessMeter::Figures() const {
    LoudnessFigures f;
    if (!valid_)
        return f;
    f.measured = true;
    f.seconds = double(fed_) / rate_;
    f.samplePeak = peak_;
    const auto window = [&](std::size_t end, std::size_t n) {
        double sum = 0;
        for (std::size_t i = end - n; i < end; ++i)
            sum += steps_[i];
        return sum / double(n);
    };
    std::vector<double> blocks; // 400 ms every 100 ms
    for (std::size_t end = 4; end <= steps_.size(); ++end) {
        blocks.push_back(window(end, 4));
        f.maxMomentaryLufs = Louder(f.maxMomentaryLufs, Lufs(blocks.back()));
    }
    for (std::size_t end = 30; end <= steps_.size(); ++end)
        f.maxShortTermLufs = Louder(f.maxShortTermLufs, Lufs(window(end, 30)));
    if (fed_ * 1000 >= std::int64_t(400) * rate_) {
        // The absolute gate at -70 LUFS, then the relative one 10 LU below what passed.
        const double absolute = Energy(-70.0);
        const auto gated = [&](double gate) {
            double sum = 0;
            std::size_t n = 0;
            for (const double b : blocks)
                if (b >= gate) {
                    sum += b;
                    ++n;
                }
            return n ? sum / double(n) : 0.0;
        };
        const double relative = gated(absolute) * 0.1;
        f.integratedLufs = relative > 0 ? Lufs(gated(std::max(absolute, relative))) : -HUGE_VAL;
    }
    // Whole milliseconds, the first part of one left out: never padded.
    const std::int64_t ms = fed_ * 1000 / rate_;
    const std::int64_t n = ms * rate_ / 1000;
    if (ms > 0 && ms <= kWholeFileMs && n > 0)
        f.wholeFileLufs = Lufs(std::max(0.0, total_ - head_[std::size_t(fed_ - n)]) / double(n));
    return f;
}

} // namespace sonivane
