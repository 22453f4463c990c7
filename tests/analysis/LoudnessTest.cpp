// Loudness against the EBU Tech 3341 test signals that can be generated: stereo 1 kHz
// sines at set levels, alone and in sequences that test the gating.
#include "AnalysisFixtures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessMeter.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonivane {
namespace {

using test::Native;
using test::Stretch;

struct EbuCase {
    const char* name;
    std::vector<Stretch> signal;
    double integrated;   // LUFS, within 0.1 LU
    double maxMomentary; // NaN: not checked
    double maxShortTerm;
};

const EbuCase kEbu[] = {
    {"Case1_Minus23", {{-23, 20}}, -23, -23, -23},
    {"Case2_Minus33", {{-33, 20}}, -33, -33, -33},
    // The quiet parts sit below the relative gate.
    {"Case3_GatedQuietEnds", {{-36, 10}, {-23, 60}, {-36, 10}}, -23, -23, -23},
    {"Case4_AbsoluteAndRelativeGate",
     {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
     -23,
     -23,
     -23},
    // Loud and quiet parts averaged: -26, -20, -26 dBFS gives -23 LUFS.
    {"Case5_Average", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23, -20, -20},
};

void PrintTo(const EbuCase& c, std::ostream* os) {
    *os << c.name;
}

class Ebu3341 : public testing::TestWithParam<EbuCase> {};

TEST_P(Ebu3341, IntegratedMomentaryAndShortTermWithinATenthOfAnLu) {
    const EbuCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ebu.wav"));
    ASSERT_TRUE(test::WriteWav(path, test::Sines(c.signal, 48000, 2), 48000, 2));
    // The analyser's two ways: one pass, and overview first with the loudness after.
    AnalysisCancel cancel;
    const AnalysisResult<Analysis> whole = AnalyseFile(Native(path), cancel);
    ASSERT_TRUE(whole) << whole.message();
    const LoudnessFigures& f = whole->loudness;
    EXPECT_TRUE(f.measured);
    EXPECT_NEAR(f.integratedLufs, c.integrated, 0.1);
    EXPECT_NEAR(f.maxMomentaryLufs, c.maxMomentary, 0.1);
    EXPECT_NEAR(f.maxShortTermLufs, c.maxShortTerm, 0.1);
    double loudest = -200;
    for (const Stretch& s : c.signal)
        loudest = std::max(loudest, s.dbfs);
    EXPECT_NEAR(20 * std::log10(f.samplePeak), loudest, 0.01);

    const AnalysisResult<Analysis> first =
        AnalyseFile(Native(path), cancel, AnalysisPass::OverviewFirst);
    ASSERT_TRUE(first) << first.message();
    double seconds = 0;
    for (const Stretch& s : c.signal)
        seconds += s.seconds;
    EXPECT_EQ(first->loudness.measured, seconds <= kLoudnessInlineSeconds);
    EXPECT_NEAR(20 * std::log10(first->loudness.samplePeak), loudest, 0.01);
    const AnalysisResult<LoudnessFigures> later = MeasureLoudness(Native(path), cancel);
    ASSERT_TRUE(later) << later.message();
    EXPECT_EQ(later->integratedLufs, f.integratedLufs);
    EXPECT_EQ(later->maxShortTermLufs, f.maxShortTermLufs);
}

INSTANTIATE_TEST_SUITE_P(Signals, Ebu3341, testing::ValuesIn(kEbu),
                         [](const testing::TestParamInfo<EbuCase>& i) { return i.param.name; });

// The momentary and short-term maxima come from windows inside the file: a file shorter
// than a window has no such figure, and silence is -infinity, not a number made up.
TEST(LoudnessMeter, ShortFilesAndSilence) {
    const int rate = 44100;
    struct Case {
        std::vector<Stretch> signal;
        bool integrated, momentary, shortTerm, wholeFile;
    };
    const Case cases[] = {
        {{{-23, 0.3}}, false, false, false, true},
        {{{-23, 1.0}}, true, true, false, true},
        {{{-23, 5.0}}, true, true, true, false},
    };
    for (const Case& c : cases) {
        LoudnessMeter meter(rate, 2);
        const std::vector<float> frames = test::Sines(c.signal, rate, 2);
        // Fed in uneven pieces, as decoders hand them out.
        for (std::size_t at = 0; at < frames.size() / 2;) {
            const std::size_t n = std::min<std::size_t>(1237, frames.size() / 2 - at);
            meter.Feed(frames.data() + at * 2, n);
            at += n;
        }
        const LoudnessFigures f = meter.Figures();
        const double seconds = c.signal[0].seconds;
        EXPECT_NEAR(f.seconds, seconds, 1e-6);
        EXPECT_EQ(std::isnan(f.integratedLufs), !c.integrated) << seconds;
        EXPECT_EQ(std::isnan(f.maxMomentaryLufs), !c.momentary) << seconds;
        EXPECT_EQ(std::isnan(f.maxShortTermLufs), !c.shortTerm) << seconds;
        EXPECT_EQ(std::isnan(f.wholeFileLufs), !c.wholeFile) << seconds;
        if (c.integrated) {
            EXPECT_NEAR(f.integratedLufs, -23, 0.1) << seconds;
        }
        if (c.wholeFile) {
            EXPECT_NEAR(f.wholeFileLufs, -23, 0.2) << seconds;
        }
    }

    LoudnessMeter silent(rate, 1);
    const std::vector<float> zeros(std::size_t(rate) * 5, 0.0f);
    silent.Feed(zeros.data(), zeros.size());
    const LoudnessFigures s = silent.Figures();
    EXPECT_EQ(s.integratedLufs, -HUGE_VAL);
    EXPECT_EQ(s.maxMomentaryLufs, -HUGE_VAL);
    EXPECT_EQ(s.maxShortTermLufs, -HUGE_VAL);
    EXPECT_EQ(s.samplePeak, 0);

    LoudnessMeter nothing(rate, 2);
    EXPECT_TRUE(std::isnan(nothing.Figures().integratedLufs));
    LoudnessMeter invalid(rate, 0);
    EXPECT_FALSE(invalid.Valid());
    EXPECT_FALSE(invalid.Figures().measured);
}

} // namespace
} // namespace sonivane
