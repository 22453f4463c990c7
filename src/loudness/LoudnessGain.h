#pragma once

#include "analysis/LoudnessMeter.h"

#include <string>

namespace sonivane {

// The loudness target's bounds and default, in LUFS (the default is ReplayGain 2's
// reference level).
inline constexpr double kDefaultLoudnessTarget = -18.0;
inline constexpr double kLowestLoudnessTarget = -40.0;
inline constexpr double kHighestLoudnessTarget = -6.0;

// The gain that brings a file to the loudness target, and what bounded it.
struct MatchGain {
    enum class Bound {
        None,        // the full correction
        Silent,      // digital silence, or too quiet to measure: no gain
        Capped,      // the most a file is ever raised
        PeakLimited, // its loudest sample would have passed the ceiling
        Partial,     // only the start is measured, quiet or silent: never raised
    };
    double db = 0;
    Bound bound = Bound::None;

    // As the facts line shows it: "+4.2 dB", "-7.9 dB", "capped +12.0 dB",
    // "peak-limited +3.1 dB", "silent 0.0 dB", "0.0 dB until measured".
    std::string Label() const;
    bool operator==(const MatchGain&) const = default;
};

// The loudness that matching goes by: integrated (gated) for 3 s and more; the loudest
// momentary window below that, never padded with silence; the whole file as one block
// below 400 ms. NaN when the figures hold none, -infinity for silence.
double MatchedLoudness(const LoudnessFigures& f);

// The rule: target minus the file's loudness; nothing for silence or anything quieter
// than -70 LUFS; never more than +12 dB, never so much that the sample peak passes
// -1 dBFS; turning down has no limit. Figures of only the file's start (wholeFile false)
// know nothing of the peaks after it, so they may turn a file down but never raise it,
// and a silent start is not called silent. Whatever the figures, the gain stage holds
// every sample that plays at or below the ceiling.
MatchGain GainToTarget(const LoudnessFigures& f, double targetLufs, bool wholeFile = true);

} // namespace sonivane
