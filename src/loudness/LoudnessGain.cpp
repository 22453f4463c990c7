/*
 * Turns loudness figures into the gain that brings a file to a target loudness. MatchedLoudness
 * picks which figure to go by from the measured length. GainToTarget applies the boost cap, the
 * peak ceiling and the start-only rule in that order, each able to lower the one before.
 * MatchGain::Label formats the result together with what bounded it.
 */
#include "loudness/LoudnessGain.h"

#include "platform/media/GainStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sonivane {
namespace {

constexpr double kSilenceLufs = -70.0; // BS.1770's absolute gate
constexpr double kMaxBoostDb = 12.0;
constexpr double kPeakCeilingDbfs = kGainCeilingDbfs; // what the gain stage holds
constexpr double kGatedSeconds = 3.0;
constexpr double kMomentarySeconds = 0.4;

std::string Decibels(double db) {
    // One decimal, and never "-0.0".
    double shown = std::round(db * 10.0) / 10.0;
    // Rounding -0.04 gives -0.0, which equals 0; assigning 0 drops the sign, so %+.1f prints
    // "+0.0".
    if (shown == 0)
        shown = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", shown);
    return text;
}

} // namespace

std::string MatchGain::Label() const {
    switch (bound) {
    case Bound::Silent:
        return "silent 0.0 dB";
    case Bound::Capped:
        return "capped " + Decibels(db);
    case Bound::PeakLimited:
        return "peak-limited " + Decibels(db);
    case Bound::Partial:
        // Nothing applied yet shows no sign: it is not a raise.
        return (std::round(db * 10.0) == 0 ? std::string("0.0 dB") : Decibels(db)) +
               " until measured";
    case Bound::None:
        break;
    }
    return Decibels(db);
}

double MatchedLoudness(const LoudnessFigures& f) {
    if (f.seconds >= kGatedSeconds)
        return f.integratedLufs;
    if (f.seconds >= kMomentarySeconds)
        return f.maxMomentaryLufs;
    return f.wholeFileLufs;
}

MatchGain GainToTarget(const LoudnessFigures& f, double targetLufs, bool wholeFile) {
    const double loudness = MatchedLoudness(f);
    // The negated comparison also rejects a NaN peak, not only zero.
    if (std::isnan(loudness) || loudness < kSilenceLufs || !(f.samplePeak > 0))
        // A silent start says nothing of what follows it.
        return {0.0, wholeFile ? MatchGain::Bound::Silent : MatchGain::Bound::Partial};
    MatchGain g{targetLufs - loudness, MatchGain::Bound::None};
    if (g.db > kMaxBoostDb)
        g = {kMaxBoostDb, MatchGain::Bound::Capped};
    // Headroom left before the loudest sample reaches the ceiling: a peak of 0.5 is about -6.0
    // dBFS, so a -1 dBFS ceiling leaves about +5.0 dB.
    const double peakRoom = kPeakCeilingDbfs - 20.0 * std::log10(f.samplePeak);
    if (g.db > peakRoom)
        g = {peakRoom, MatchGain::Bound::PeakLimited};
    // Applied last, so a start-only cut stays a cut while any raise, even one already capped or
    // peak-limited, becomes 0 dB.
    if (!wholeFile && g.db > 0)
        g = {0.0, MatchGain::Bound::Partial};
    return g;
}

} // namespace sonivane
