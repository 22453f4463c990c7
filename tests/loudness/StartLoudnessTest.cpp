// The measure of a file's start that a click on a file not yet analysed uses.
#include "loudness/StartLoudness.h"
#include "analysis/Analysis.h"
#include "loudness/LoudnessGain.h"
#include "platform/media/SideThread.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace sonivane {
namespace {

constexpr std::chrono::milliseconds kAmple{60000};

// A file shorter than the measure is measured whole: the same figures as its analysis,
// in every format our decoders read.
TEST(StartLoudness, AShortFileIsMeasuredWhole) {
    QTemporaryDir dir;
    const QString wav = dir.path() + QStringLiteral("/shot.wav");
    ASSERT_TRUE(test::WriteWav(wav, test::Kick(1.2, -8)));
    const QStringList files{wav, test::MakeEncoded(dir.path(), QStringLiteral("t.flac"), 2.0),
                            test::MakeMp3(dir.path(), QStringLiteral("t.mp3"), 0.3,
                                          {QStringLiteral("-b"), QStringLiteral("128")})};
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const std::optional<StartLoudness> start = MeasureStart(f.toStdString(), 3.0, kAmple);
        ASSERT_TRUE(start);
        EXPECT_TRUE(start->wholeFile);
        std::atomic<bool> cancel{false};
        const auto analysis = AnalyseFile(f.toStdString(), cancel);
        ASSERT_TRUE(analysis.ok());
        EXPECT_NEAR(MatchedLoudness(start->figures), MatchedLoudness(analysis->loudness), 0.01);
        EXPECT_NEAR(start->figures.samplePeak, analysis->loudness.samplePeak, 1e-6);
        // The same gain and bound; the figures are summed in another order.
        const MatchGain got = GainToTarget(start->figures, -18, start->wholeFile);
        const MatchGain want = GainToTarget(analysis->loudness, -18);
        EXPECT_EQ(got.bound, want.bound);
        EXPECT_NEAR(got.db, want.db, 1e-6);
    }
}

// A long file is measured over its start only, and that is what the figures say.
TEST(StartLoudness, ALongFileIsMeasuredOverItsStart) {
    QTemporaryDir dir;
    test::Sound s = test::Sine(3, 1000, -30);
    s.Append(test::Sine(7, 1000, -6));
    const QString wav = dir.path() + QStringLiteral("/long.wav");
    ASSERT_TRUE(test::WriteWav(wav, s));
    const std::optional<StartLoudness> start = MeasureStart(wav.toStdString(), 3.0, kAmple);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->wholeFile);
    EXPECT_DOUBLE_EQ(start->figures.seconds, 3.0);
    EXPECT_NEAR(start->figures.samplePeak, std::pow(10.0, -30 / 20.0), 1e-3);
    // A 1 kHz sine at -30 dBFS peak in both channels: -30 - 3.01 + 3.01 + K-weighting.
    EXPECT_NEAR(start->figures.integratedLufs, -30.0, 0.5);
}

// Out of time (a slow file system), the measure ends with what it has: a start, never
// taken for the whole file.
TEST(StartLoudness, TheBudgetEndsTheMeasureWithWhatItHas) {
    QTemporaryDir dir;
    const QString wav = dir.path() + QStringLiteral("/long.wav");
    ASSERT_TRUE(test::WriteWav(wav, test::Sine(2, 1000, -10)));
    const std::optional<StartLoudness> start =
        MeasureStart(wav.toStdString(), 3.0, std::chrono::milliseconds(0));
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->wholeFile);
    EXPECT_GT(start->figures.seconds, 0.0);
    EXPECT_LT(start->figures.seconds, 2.0);
    // Only turned down, then: a quiet start cannot raise it.
    EXPECT_LE(GainToTarget(start->figures, -18, start->wholeFile).db, 0.0);
}

// A start held in memory gets the meter's own figures, whatever its length, level,
// channels or rate.
TEST(StartLoudness, ADecodedStartGetsTheMetersFigures) {
    struct Case {
        const char* name;
        test::Sound sound;
    };
    const Case cases[] = {
        {"kick 150 ms", test::Kick(0.15, -3)},
        {"noise 250 ms", test::Noise(0.25, -20)},
        {"one-shot 1.2 s", test::Kick(1.2, -10)},
        {"speech 3 s", test::SpeechLike(3, -10)},
        {"quiet then loud", test::Sine(1, 1000, -60)},
        {"mono 48 kHz", test::SpeechLike(2.5, -6, 48000, 1)},
        {"silence", test::Silence(1)},
        {"three channels", test::Noise(1, -6, 1, 44100, 3)},
        // The deepest filter, and a level change across the middle of the start.
        {"deep tone, louder from 1.2 s",
         [] {
             test::Sound s = test::Sine(1.2, 40, -30);
             s.Append(test::Sine(1.7, 40, -6));
             return s;
         }()},
    };
    SideThread side; // as the media channel hands it: the later steps weighed there
    for (const Case& c : cases)
        for (SideThread* with : {static_cast<SideThread*>(nullptr), &side}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(with ? "halves on the side thread" : "on the caller's thread");
            const auto frames = std::size_t(c.sound.Frames());
            const std::optional<StartLoudness> start = MeasureDecodedStart(
                c.sound.samples.data(), frames, c.sound.rate, c.sound.channels, true, with);
            ASSERT_TRUE(start);
            LoudnessMeter meter(c.sound.rate, c.sound.channels);
            meter.Feed(c.sound.samples.data(), frames);
            const LoudnessFigures want = meter.Figures();
            const LoudnessFigures& got = start->figures;
            EXPECT_TRUE(got.measured);
            EXPECT_DOUBLE_EQ(got.seconds, want.seconds);
            EXPECT_DOUBLE_EQ(got.samplePeak, want.samplePeak);
            const auto same = [](double a, double b) {
                return (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) < 0.01;
            };
            EXPECT_PRED2(same, got.integratedLufs, want.integratedLufs);
            EXPECT_PRED2(same, got.maxMomentaryLufs, want.maxMomentaryLufs);
            EXPECT_PRED2(same, got.maxShortTermLufs, want.maxShortTermLufs);
            EXPECT_PRED2(same, got.wholeFileLufs, want.wholeFileLufs);
            EXPECT_EQ(GainToTarget(got, -18).bound, GainToTarget(want, -18).bound);
            EXPECT_NEAR(GainToTarget(got, -18).db, GainToTarget(want, -18).db, 1e-6);
        }
}

// The measure of a start and the analysis use one meter: for the same samples (a file
// measured whole) every figure is the analysis's, whether the start was decoded and weighed
// in two parts at once or in one.
TEST(StartLoudness, TheStartAndTheAnalysisGiveTheSameFigures) {
    struct Case {
        const char* name;
        test::Sound sound;
    };
    const Case cases[] = {
        {"kick 0.3 s", test::Kick(0.3, -3)},
        {"one-shot 1.2 s", test::Kick(1.2, -10)},
        {"mono speech 48 kHz 4 s", test::SpeechLike(4, -6, 48000, 1)},
        {"noise at 11025 Hz 2.5 s", test::Noise(2.5, -12, 3, 11025, 2)},
        {"silence 2 s", test::Silence(2)},
        {"quiet then loud 6 s",
         [] {
             test::Sound s = test::Sine(2, 440, -50);
             s.Append(test::SpeechLike(4, -8));
             return s;
         }()},
        {"three channels mixed down 1.5 s", test::Noise(1.5, -6, 1, 44100, 3)},
    };
    QTemporaryDir dir;
    SideThread side;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = dir.path() + QStringLiteral("/%1.wav").arg(n++);
        ASSERT_TRUE(test::WriteWav(wav, c.sound));
        std::atomic<bool> cancel{false};
        const auto analysis = AnalyseFile(wav.toStdString(), cancel);
        ASSERT_TRUE(analysis.ok());
        const LoudnessFigures& want = analysis->loudness;
        for (SideThread* with : {static_cast<SideThread*>(nullptr), &side}) {
            SCOPED_TRACE(with ? "in two parts at once" : "in one piece");
            const std::optional<StartLoudness> start =
                MeasureStart(wav.toStdString(), 10.0, kAmple, with);
            ASSERT_TRUE(start);
            EXPECT_TRUE(start->wholeFile);
            const LoudnessFigures& got = start->figures;
            EXPECT_TRUE(got.measured);
            EXPECT_DOUBLE_EQ(got.seconds, want.seconds);
            EXPECT_EQ(got.samplePeak, want.samplePeak);
            const auto same = [](double a, double b) {
                return (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) < 0.01;
            };
            EXPECT_PRED2(same, got.integratedLufs, want.integratedLufs);
            EXPECT_PRED2(same, got.maxMomentaryLufs, want.maxMomentaryLufs);
            EXPECT_PRED2(same, got.maxShortTermLufs, want.maxShortTermLufs);
            EXPECT_PRED2(same, got.wholeFileLufs, want.wholeFileLufs);
        }
    }
}

TEST(StartLoudness, NothingForAFileThatIsNoSound) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/text.wav"));
    ASSERT_TRUE(test::WriteBytes(path, "not a sound file"));
    EXPECT_FALSE(MeasureStart(path.toStdString(), 3.0, kAmple));
    EXPECT_FALSE(
        MeasureStart((dir.path() + QStringLiteral("/missing.wav")).toStdString(), 3.0, kAmple));
}

} // namespace
} // namespace sonivane
