#include "loudness/StartLoudness.h"

#include "platform/media/OpenDecoder.h"
#include "platform/media/SideThread.h"
#include "platform/media/StartDecode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sonivane {
namespace {

// BS.1770's K-weighting as two biquads (the shelf, then the high-pass), designed for the
// rate as the standard's reference filters are.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double Step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad Shelf(int rate) {
    const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad HighPass(int rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// The K-weighting of one stretch of the signal: each channel's two filters.
struct Lane {
    Biquad shelf[2], high[2];
    explicit Lane(int rate)
        : shelf{Shelf(rate), Shelf(rate)}, high{HighPass(rate), HighPass(rate)} {}
    // The K-weighted energy of frame `i`, the channels summed.
    template <std::size_t C> double Step(const float* samples, std::size_t i) {
        double e = 0;
        for (std::size_t c = 0; c < C; ++c) {
            const double y = high[c].Step(shelf[c].Step(double(samples[i * C + c])));
            e += y * y;
        }
        return e;
    }
};

// The energy summed over frames [from, from + n).
template <std::size_t C>
double Weigh(Lane& lane, const float* samples, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i)
        sum += lane.Step<C>(samples, i);
    return sum;
}

// Two stretches side by side: each filter waits on its own last output, so two lanes in
// one loop keep the processor busy where one leaves it waiting.
template <std::size_t C>
void WeighTwo(Lane& a, Lane& b, const float* samples, std::size_t fromA, std::size_t fromB,
              std::size_t n, double& sumA, double& sumB) {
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
double WeighPart(const float* samples, int rate, std::size_t s0, std::size_t s1, std::size_t tail,
                 double* steps) {
    const std::size_t step = std::size_t(rate / 10);
    const std::size_t n = s1 - s0;
    Lane a(rate);
    if (s0 > 0)
        Weigh<C>(a, samples, (s0 - 1) * step, step);
    if (n < 2) {
        for (std::size_t k = s0; k < s1; ++k)
            steps[k] = Weigh<C>(a, samples, k * step, step);
        return Weigh<C>(a, samples, s1 * step, tail);
    }
    const std::size_t half = n / 2; // a's steps; b has the rest
    Lane b(rate);
    Weigh<C>(b, samples, (s0 + half - 1) * step, step);
    for (std::size_t k = 0; k < half; ++k)
        WeighTwo<C>(a, b, samples, (s0 + k) * step, (s0 + half + k) * step, step, steps[s0 + k],
                    steps[s0 + half + k]);
    for (std::size_t k = s0 + 2 * half; k < s1; ++k)
        steps[k] = Weigh<C>(b, samples, k * step, step);
    return Weigh<C>(b, samples, s1 * step, tail);
}

// From this many steps on, the later half is weighed on the side thread while the caller
// weighs the first: it is most of a click on a file not yet analysed.
constexpr std::size_t kSideSteps = 10;

// The mean energy of each whole step of `step` frames, and the energy of everything
// after the first `head` frames.
template <std::size_t C>
void WeighSteps(const float* samples, std::size_t frames, int rate, std::size_t head,
                std::vector<double>& steps, double& afterHead, SideThread* side) {
    const std::size_t step = std::size_t(rate / 10);
    const std::size_t whole = frames / step;
    const std::size_t tail = frames - whole * step;
    steps.assign(whole, 0.0);
    double tailEnergy = 0;
    if (whole >= kSideSteps && side && side->Start([&] {
            tailEnergy = WeighPart<C>(samples, rate, whole / 2, whole, tail, steps.data());
        })) {
        WeighPart<C>(samples, rate, 0, whole / 2, 0, steps.data());
        side->Wait();
    } else {
        tailEnergy = WeighPart<C>(samples, rate, 0, whole, tail, steps.data());
    }
    double total = tailEnergy;
    for (const double e : steps)
        total += e;
    Lane first(rate);
    afterHead = total - Weigh<C>(first, samples, 0, std::min(head, frames));
    for (double& e : steps)
        e /= double(step);
}

double Lufs(double energy) {
    return energy > 0 ? 10.0 * std::log10(energy) - 0.691 : -HUGE_VAL;
}

// The figures LoudnessMeter gives, in one pass over a start held in memory: the
// K-weighted energy of each 100 ms step, from which the gated blocks (400 ms every
// 100 ms), the loudest momentary and short-term windows and the whole file follow.
// Mono and stereo at rates of whole 100 ms steps; nothing for the rest (the meter's).
std::optional<LoudnessFigures> QuickFigures(const float* samples, std::size_t frames, int rate,
                                            int channels, SideThread* side) {
    if ((channels != 1 && channels != 2) || rate < 1000 || rate > 768000 || rate % 10 != 0)
        return std::nullopt;
    const auto ch = std::size_t(channels);
    // Whole milliseconds, as the meter takes its window: never padded.
    const std::size_t ms = frames * 1000 / std::size_t(rate);
    const std::size_t n = ms * std::size_t(rate) / 1000;
    std::vector<double> steps; // mean energy of each whole step
    double lastN = 0;          // energy of the last n frames
    if (ch == 1)
        WeighSteps<1>(samples, frames, rate, frames - n, steps, lastN, side);
    else
        WeighSteps<2>(samples, frames, rate, frames - n, steps, lastN, side);
    float peak = 0;
    for (std::size_t i = 0; i < frames * ch; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    LoudnessFigures f;
    f.measured = true;
    f.seconds = double(frames) / rate;
    f.samplePeak = peak;
    const auto window = [&](std::size_t end, std::size_t n) {
        double sum = 0;
        for (std::size_t i = end - n; i < end; ++i)
            sum += steps[i];
        return sum / double(n);
    };
    std::vector<double> blocks;
    for (std::size_t end = 4; end <= steps.size(); ++end) {
        blocks.push_back(window(end, 4));
        const double m = Lufs(blocks.back());
        f.maxMomentaryLufs = std::isnan(f.maxMomentaryLufs) ? m : std::max(f.maxMomentaryLufs, m);
    }
    for (std::size_t end = 30; end <= steps.size(); ++end) {
        const double s = Lufs(window(end, 30));
        f.maxShortTermLufs = std::isnan(f.maxShortTermLufs) ? s : std::max(f.maxShortTermLufs, s);
    }
    if (frames * 1000 >= std::size_t(400) * std::size_t(rate)) {
        // The absolute gate at -70 LUFS, then the relative one 10 LU below what passed.
        const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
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
    if (ms > 0 && ms <= std::size_t(LoudnessMeter::kWholeFileMs) && n > 0)
        f.wholeFileLufs = Lufs(std::max(0.0, lastN) / double(n));
    return f;
}

} // namespace

std::optional<StartLoudness> MeasureStart(const std::string& nativePath, double seconds,
                                          std::chrono::milliseconds budget, SideThread* side) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const OpenedDecoder opened = OpenDecoder(nativePath, DeviceType::Plain);
    if (opened.error || !opened.decoder)
        return std::nullopt;
    Decoder& decoder = *opened.decoder;
    const AudioFormat format = decoder.Format();
    const auto limit = std::size_t(std::max(0.0, seconds) * format.rate);
    constexpr std::size_t kReadFrames = 4096; // the budget is looked at after each
    const DecodedStartFrames start =
        DecodeStart(decoder, nativePath, DeviceType::Plain, limit, kReadFrames, deadline, side);
    // A file exactly as long as the limit is whole too.
    const bool whole = start.ended || (decoder.LengthExact() &&
                                       decoder.LengthFrames() <= std::int64_t(start.frames));
    return MeasureDecodedStart(start.samples.data(), start.frames, format.rate, format.channels,
                               whole, side);
}

std::optional<StartLoudness> MeasureDecodedStart(const float* samples, std::size_t frames, int rate,
                                                 int channels, bool wholeFile, SideThread* side) {
    // The quick pass where it applies: libebur128's filter and its gating blocks cost
    // most of a click on a file not yet analysed.
    if (const std::optional<LoudnessFigures> quick =
            QuickFigures(samples, frames, rate, channels, side))
        return StartLoudness{*quick, wholeFile};
    LoudnessMeter meter(rate, channels);
    if (!meter.Valid())
        return std::nullopt;
    meter.Feed(samples, frames);
    return StartLoudness{meter.Figures(), wholeFile};
}

} // namespace sonivane
