#include "loudness/StartLoudness.h"

#include "platform/media/OpenDecoder.h"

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

// The K-weighted energy of each frame, the channels summed; a channel count the
// compiler knows lets it run the channels' filters side by side.
template <std::size_t C>
void Weigh(const float* samples, std::size_t frames, Biquad* shelf, Biquad* high,
           double* perFrame) {
    for (std::size_t i = 0; i < frames; ++i) {
        double e = 0;
        for (std::size_t c = 0; c < C; ++c) {
            const double y = high[c].Step(shelf[c].Step(double(samples[i * C + c])));
            e += y * y;
        }
        perFrame[i] = e;
    }
}

double Lufs(double energy) {
    return energy > 0 ? 10.0 * std::log10(energy) - 0.691 : -HUGE_VAL;
}

// The figures LoudnessMeter gives, in one pass over a start held in memory: the
// K-weighted energy of each 100 ms step, from which the gated blocks (400 ms every
// 100 ms), the loudest momentary and short-term windows and the whole file follow.
// Mono and stereo at rates of whole 100 ms steps; nothing for the rest (the meter's).
std::optional<LoudnessFigures> QuickFigures(const float* samples, std::size_t frames, int rate,
                                            int channels) {
    if ((channels != 1 && channels != 2) || rate < 1000 || rate > 768000 || rate % 10 != 0)
        return std::nullopt;
    const auto ch = std::size_t(channels);
    const std::size_t step = std::size_t(rate / 10);
    Biquad shelf[2] = {Shelf(rate), Shelf(rate)}, high[2] = {HighPass(rate), HighPass(rate)};
    std::vector<double> perFrame(frames); // weighted energy of each frame
    std::vector<double> steps;            // mean energy of each whole step
    float peak = 0;
    if (ch == 1)
        Weigh<1>(samples, frames, shelf, high, perFrame.data());
    else
        Weigh<2>(samples, frames, shelf, high, perFrame.data());
    for (std::size_t at = 0; at + step <= frames; at += step) {
        double sum = 0;
        for (std::size_t i = at; i < at + step; ++i)
            sum += perFrame[i];
        steps.push_back(sum / double(step));
    }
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
    // Whole milliseconds, as the meter takes its window: never padded.
    const std::size_t ms = frames * 1000 / std::size_t(rate);
    const std::size_t n = ms * std::size_t(rate) / 1000;
    if (ms > 0 && ms <= std::size_t(LoudnessMeter::kWholeFileMs) && n > 0) {
        double sum = 0;
        for (std::size_t i = frames - n; i < frames; ++i)
            sum += perFrame[i];
        f.wholeFileLufs = Lufs(sum / double(n));
    }
    return f;
}

} // namespace

std::optional<StartLoudness> MeasureStart(const std::string& nativePath, double seconds,
                                          std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const OpenedDecoder opened = OpenDecoder(nativePath, DeviceType::Plain);
    if (opened.error || !opened.decoder)
        return std::nullopt;
    Decoder& decoder = *opened.decoder;
    const AudioFormat format = decoder.Format();
    const auto channels = std::size_t(format.channels);
    const auto limit = std::size_t(std::max(0.0, seconds) * format.rate);
    constexpr std::size_t kBlockFrames = 4096;
    std::vector<float> start(limit * channels);
    std::size_t done = 0;
    bool ended = false;
    while (done < limit) {
        const std::size_t got = decoder.ReadPlayable(start.data() + done * channels,
                                                     std::min(kBlockFrames, limit - done));
        if (got == 0) {
            ended = true;
            break;
        }
        done += got;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (!ended) // a file exactly as long as the limit is whole too
        ended = decoder.LengthExact() && decoder.LengthFrames() <= std::int64_t(done);
    return MeasureDecodedStart(start.data(), done, format.rate, format.channels, ended);
}

std::optional<StartLoudness> MeasureDecodedStart(const float* samples, std::size_t frames, int rate,
                                                 int channels, bool wholeFile) {
    // The quick pass where it applies: libebur128's filter and its gating blocks cost
    // most of a click on a file not yet analysed.
    if (const std::optional<LoudnessFigures> quick = QuickFigures(samples, frames, rate, channels))
        return StartLoudness{*quick, wholeFile};
    LoudnessMeter meter(rate, channels);
    if (!meter.Valid())
        return std::nullopt;
    meter.Feed(samples, frames);
    return StartLoudness{meter.Figures(), wholeFile};
}

} // namespace sonivane
