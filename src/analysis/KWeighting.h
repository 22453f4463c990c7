#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace sonivane {

// BS.1770's K-weighting of interleaved frames, each channel through two biquads (the
// shelf, then the high-pass) designed for the rate as the standard's reference filters
// are, and the channels' energies summed with their weights.
class KWeighting {
public:
    static constexpr int kMaxChannels = 8;

    KWeighting(int rate, int channels) : channels_(channels) {
        for (int c = 0; c < channels && c < kMaxChannels; ++c) {
            shelf_[std::size_t(c)] = Shelf(rate);
            high_[std::size_t(c)] = HighPass(rate);
            weight_[std::size_t(c)] = Weight(c, channels);
        }
    }

    // The weighted energy summed over frames [from, from + n).
    double Weigh(const float* samples, std::size_t from, std::size_t n) {
        if (channels_ == 1)
            return WeighFixed<1>(samples, from, n);
        if (channels_ == 2)
            return WeighFixed<2>(samples, from, n);
        double sum = 0;
        const auto ch = std::size_t(channels_);
        for (std::size_t i = from; i < from + n; ++i)
            for (std::size_t c = 0; c < ch; ++c) {
                const double y = Filter(c, samples[i * ch + c]);
                sum += weight_[c] * y * y;
            }
        return sum;
    }

    // The energy of frame `i` of a mono (C 1) or stereo (C 2) signal: both weigh 1.
    template <std::size_t C> double Step(const float* samples, std::size_t i) {
        static_assert(C == 1 || C == 2);
        double e = 0;
        for (std::size_t c = 0; c < C; ++c) {
            const double y = Filter(c, samples[i * C + c]);
            e += y * y;
        }
        return e;
    }

    template <std::size_t C>
    double WeighFixed(const float* samples, std::size_t from, std::size_t n) {
        double sum = 0;
        for (std::size_t i = from; i < from + n; ++i)
            sum += Step<C>(samples, i);
        return sum;
    }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double Step(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    static Biquad Shelf(int rate) {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                (1.0 - k / q + k * k) / a0};
    }

    static Biquad HighPass(int rate) {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }

    // The usual order of channels: left, right, centre, (LFE,) left and right surround,
    // the surrounds weighed 1.41 and the LFE and any channel past them not at all.
    static double Weight(int channel, int channels) {
        constexpr double kSurround = 1.41;
        if (channels == 4)
            return channel < 2 ? 1.0 : kSurround;
        if (channels == 5)
            return channel < 3 ? 1.0 : kSurround;
        if (channel < 3)
            return 1.0;
        return channel == 4 || channel == 5 ? kSurround : 0.0;
    }

    double Filter(std::size_t c, float x) { return high_[c].Step(shelf_[c].Step(double(x))); }

    int channels_;
    std::array<Biquad, kMaxChannels> shelf_{}, high_{};
    std::array<double, kMaxChannels> weight_{};
};

} // namespace sonivane
