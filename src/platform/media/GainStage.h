#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

namespace sonivane {

// A fixed gain on float samples, set for a whole file. Without one the samples are not
// touched at all, so the output is bit for bit what the decoder gave.
class GainStage {
public:
    GainStage() = default;
    explicit GainStage(std::optional<double> db)
        : factor_(db ? std::optional(float(std::pow(10.0, *db / 20.0))) : std::nullopt) {}

    bool Active() const { return factor_.has_value(); }
    void Apply(float* samples, std::size_t count) const {
        if (!factor_)
            return;
        const float f = *factor_;
        for (std::size_t i = 0; i < count; ++i)
            samples[i] *= f;
    }

private:
    std::optional<float> factor_;
};

} // namespace sonivane
