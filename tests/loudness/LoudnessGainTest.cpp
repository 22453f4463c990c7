/*
 * Tests for GainToTarget, which picks a loudness figure by the file's length, takes target minus
 * that figure as the gain, then bounds it. A raise is capped at +12 dB and kept so that the sample
 * peak plus the gain stays at or below -1 dBFS. Near-silent input gets 0 dB, and MatchGain::Label
 * renders the result with one decimal and a bound prefix.
 */
#include "loudness/LoudnessGain.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace sonivane {
namespace {

// A figure the meter did not produce, such as integrated loudness for a 0.15 s file.
constexpr double kNone = NAN;
// The level of digital silence: the log of zero energy.
constexpr double kSilence = -std::numeric_limits<double>::infinity();

// Builds figures from dB values; the peak goes in as linear amplitude, and -inf gives 0.
LoudnessFigures Figures(double seconds, double integrated, double momentary, double whole,
                        double peakDbfs) {
    LoudnessFigures f;
    f.seconds = seconds;
    f.integratedLufs = integrated;
    f.maxMomentaryLufs = momentary;
    f.wholeFileLufs = whole;
    f.samplePeak = std::isinf(peakDbfs) ? 0.0 : std::pow(10.0, peakDbfs / 20);
    return f;
}

TEST(LoudnessGain, TheRuleByLengthLevelAndPeak) {
    using B = MatchGain::Bound;
    struct Case {
        const char* what;
        LoudnessFigures f;
        double target;
        double db;
        B bound;
        const char* label;
    };
    const Case cases[] = {
        // Which figure, by the file's length.
        {"long: integrated", Figures(60, -23, -10, kNone, -10), -18, 5.0, B::None, "+5.0 dB"},
        {"3 s exactly: integrated", Figures(3.0, -31, -20, -25, -20), -18, 12.0, B::Capped,
         "capped +12.0 dB"},
        {"under 3 s: loudest momentary", Figures(2.99, -30, -20, -25, -20), -18, 2.0, B::None,
         "+2.0 dB"},
        {"400 ms exactly: momentary", Figures(0.4, -30, -21, -25, -20), -18, 3.0, B::None,
         "+3.0 dB"},
        {"under 400 ms: whole file", Figures(0.15, kNone, kNone, -14.1, -3), -18, -3.9, B::None,
         "-3.9 dB"},
        // Turning down has no floor; the peak may lower it further.
        {"very loud", Figures(10, 2.0, 5, kNone, 6), -18, -20.0, B::None, "-20.0 dB"},
        {"on target, peak at full scale", Figures(10, -18, -10, kNone, 0), -18, -1.0,
         B::PeakLimited, "peak-limited -1.0 dB"},
        // Raising: at most +12 dB, and the peak at most at -1 dBFS.
        {"quiet, room to spare", Figures(5, -40, -35, kNone, -30), -18, 12.0, B::Capped,
         "capped +12.0 dB"},
        {"quiet, little room", Figures(5, -25, -20, kNone, -4.1), -18, 3.1, B::PeakLimited,
         "peak-limited +3.1 dB"},
        {"both bounds: the lower wins", Figures(5, -40, -35, kNone, -5), -18, 4.0, B::PeakLimited,
         "peak-limited +4.0 dB"},
        {"peak room to spare", Figures(5, -25, -20, kNone, -8.5), -18, 7.0, B::None, "+7.0 dB"},
        // Silence and near-silence get nothing.
        {"digital silence", Figures(5, kSilence, kSilence, kNone, kSilence), -18, 0, B::Silent,
         "silent 0.0 dB"},
        {"short silence", Figures(0.2, kNone, kNone, kSilence, kSilence), -18, 0, B::Silent,
         "silent 0.0 dB"},
        {"below -70 LUFS", Figures(5, -70.5, -65, kNone, -50), -18, 0, B::Silent, "silent 0.0 dB"},
        {"just above -70 LUFS", Figures(5, -69.5, -65, kNone, -60), -18, 12.0, B::Capped,
         "capped +12.0 dB"},
        {"no figure at all", Figures(0, kNone, kNone, kNone, kSilence), -18, 0, B::Silent,
         "silent 0.0 dB"},
        // Another target; a gain that rounds to nothing shows no minus sign.
        {"target -6", Figures(10, -14, -10, kNone, -20), -6, 8.0, B::None, "+8.0 dB"},
        {"target -40", Figures(10, -23.44, -10, kNone, -3), -40, -16.56, B::None, "-16.6 dB"},
        {"almost on target", Figures(10, -17.96, -10, kNone, -20), -18, -0.04, B::None, "+0.0 dB"},
    };
    // Each case checks the gain, which bound applied, and the label text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MatchGain g = GainToTarget(c.f, c.target);
        EXPECT_NEAR(g.db, c.db, 1e-9);
        EXPECT_EQ(g.bound, c.bound);
        // Labels round to one decimal, so -0.04 shows as "+0.0 dB".
        EXPECT_EQ(g.Label(), c.label);
    }
}

// Figures of a long file's start only: its later peaks are unknown, so it may be turned
// down but not raised.
TEST(LoudnessGain, TheStartOfALongFileOnlyTurnsItDown) {
    // The false argument marks figures that cover only the start of a file. For the loud start,
    // -18 - (-10) = -8 dB, and the -3 dBFS peak does not limit a cut.
    const LoudnessFigures loud = Figures(3, -10, -8, kNone, -3);
    const LoudnessFigures quiet = Figures(3, -30, -28, kNone, -20);
    EXPECT_EQ(GainToTarget(loud, -18, false), (MatchGain{-8.0, MatchGain::Bound::None}));
    const MatchGain q = GainToTarget(quiet, -18, false);
    // The quiet start would be raised by +12 dB, but a partial measure gives no raise.
    EXPECT_EQ(q, (MatchGain{0.0, MatchGain::Bound::Partial}));
    EXPECT_EQ(q.Label(), "0.0 dB until measured");
    // A silent start says nothing of what follows it.
    const MatchGain silent =
        GainToTarget(Figures(3, kSilence, kSilence, kNone, kSilence), -18, false);
    EXPECT_EQ(silent, (MatchGain{0.0, MatchGain::Bound::Partial}));
    EXPECT_EQ(silent.Label(), "0.0 dB until measured");
    // A cut from a partial measure carries no "until measured" suffix.
    EXPECT_EQ(GainToTarget(Figures(3, -10, -8, kNone, -3), -18, false).Label(), "-8.0 dB");
}

} // namespace
} // namespace sonivane
