#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

namespace sonivane {

// No sample that passes a gain stage leaves it above this level.
inline constexpr double kGainCeilingDbfs = -1.0;

// A gain on float samples, set for a whole file, that never lets a sample out above
// kGainCeilingDbfs. Without one the samples are not touched at all, so the output is bit
// for bit what the decoder gave.
//
// The gain is chosen before the file sounds, from figures that may not hold for what
// comes (a measure of its start, an analysis of an older state of the file), so each
// block is checked as it is decoded, before it is written: a block whose peak the gain
// would carry past the ceiling lowers the gain for the rest of the file, to just what
// keeps that peak at the ceiling. Within the block the gain glides down from the old
// factor to the new one up to the first sample that needs it, so the change does not
// click; no sample on the way passes the ceiling, since the old factor held those.
class GainStage {
public:
    GainStage() = default;
    explicit GainStage(std::optional<double> db)
        : factor_(db ? std::optional(float(std::pow(10.0, *db / 20.0))) : std::nullopt) {}

    bool Active() const { return factor_.has_value(); }
    // The factor now, lowered by the blocks so far.
    std::optional<float> Factor() const { return factor_; }

    // Applies the gain to `frames` interleaved frames of `channels` samples.
    void Apply(float* samples, std::size_t frames, std::size_t channels) {
        if (!factor_ || channels == 0)
            return;
        const float ceiling = Ceiling();
        const float old = *factor_;
        std::size_t first = frames; // the first frame the old factor carries past the ceiling
        float peak = 0;
        for (std::size_t i = 0; i < frames * channels; ++i) {
            const float a = std::fabs(samples[i]);
            if (a > peak)
                peak = a;
            if (first == frames && a * old > ceiling)
                first = i / channels;
        }
        if (first == frames) {
            for (std::size_t i = 0; i < frames * channels; ++i)
                samples[i] *= old;
            return;
        }
        float lowered = ceiling / peak;
        while (lowered > 0 && peak * lowered > ceiling)
            lowered = std::nextafter(lowered, 0.0f);
        factor_ = lowered;
        for (std::size_t f = 0; f < frames; ++f) {
            const float g = f < first ? old + (lowered - old) * float(f) / float(first) : lowered;
            for (std::size_t c = 0; c < channels; ++c)
                samples[f * channels + c] *= g;
        }
    }

private:
    static float Ceiling() { return float(std::pow(10.0, kGainCeilingDbfs / 20.0)); }

    std::optional<float> factor_;
};

} // namespace sonivane
