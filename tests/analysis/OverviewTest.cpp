// The overview's shape: the right extremes at the right columns, however the frames come
// in and whichever level a column reads.
#include "analysis/Overview.h"
#include "AnalysisFixtures.h"
#include "analysis/Analysis.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace sonivane {
namespace {

using test::Native;

// Silence then a tone, and a quiet then a loud tone, as a strip of 100 columns.
TEST(Overview, HalvesThatDifferShowAtTheirColumns) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        double firstDb, secondDb;
    };
    for (const Case& c : {Case{"silence-tone.wav", -300, -6}, Case{"quiet-loud.wav", -30, -3}}) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        const int rate = 44100;
        ASSERT_TRUE(test::WriteWav(
            path, test::Sines({{c.firstDb, 2.0, 440}, {c.secondDb, 2.0, 440}}, rate, 2), rate, 2,
            SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        std::atomic<bool> cancel{false};
        const AnalysisResult<Analysis> a = AnalyseFile(Native(path), cancel);
        ASSERT_TRUE(a) << a.message();
        const Overview& o = a->overview;
        ASSERT_EQ(o.Frames(), 4 * rate);
        ASSERT_EQ(o.Channels(), 2);
        const double first = c.firstDb < -200 ? 0 : std::pow(10, c.firstDb / 20);
        const double second = std::pow(10, c.secondDb / 20);
        const int columns = 100;
        for (int col = 0; col < columns; ++col) {
            if (col == columns / 2 - 1)
                continue; // its last block holds the start of the second half
            const std::int64_t from = o.Frames() * col / columns;
            const std::int64_t to = o.Frames() * (col + 1) / columns;
            const double want = col < columns / 2 ? first : second;
            for (int ch = 0; ch < 2; ++ch) {
                const Overview::Range r = o.Column(ch, from, to);
                EXPECT_NEAR(r.max, want, 0.002 + want * 0.01) << c.name << " column " << col;
                EXPECT_NEAR(r.min, -want, 0.002 + want * 0.01) << c.name << " column " << col;
            }
        }
        EXPECT_NEAR(a->loudness.samplePeak, second, 0.001);
    }
}

// Columns of every width, against a plain scan of the samples: across block and coarse
// block boundaries, at the file's ends, and with frames added in uneven pieces.
TEST(Overview, ColumnsMatchAPlainScan) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-1, 1);
    const int channels = 3; // not a power of two: the plain path
    for (const int chans : {1, 2, channels}) {
        const std::int64_t frames = 300000 + 77;
        std::vector<float> samples(std::size_t(frames) * chans);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = level(random) * float(1 + (i / 5000) % 7) / 7.0f;
        Overview o(48000, chans);
        for (std::int64_t at = 0; at < frames;) {
            const std::int64_t n = std::min<std::int64_t>(frames - at, 1 + random() % 40000);
            o.Add(samples.data() + at * chans, std::size_t(n));
            at += n;
        }
        o.Finish();
        ASSERT_EQ(o.Frames(), frames);
        std::uniform_int_distribution<std::int64_t> pos(-100, frames + 100);
        for (int k = 0; k < 300; ++k) {
            std::int64_t from = pos(random), to = pos(random);
            if (from > to)
                std::swap(from, to);
            const int ch = int(random() % chans);
            // A column reads whole blocks: the scan covers the same blocks.
            const std::int64_t lo = std::max<std::int64_t>(0, from);
            const std::int64_t hi = std::min(frames, to);
            const Overview::Range r = o.Column(ch, from, to);
            if (lo >= hi) {
                EXPECT_EQ(r.min, 0);
                EXPECT_EQ(r.max, 0);
                continue;
            }
            const std::int64_t b0 = lo / Overview::kBlockFrames * Overview::kBlockFrames;
            const std::int64_t b1 =
                std::min(frames, (hi - 1) / Overview::kBlockFrames * Overview::kBlockFrames +
                                     Overview::kBlockFrames);
            float mn = 2, mx = -2;
            for (std::int64_t f = b0; f < b1; ++f) {
                mn = std::min(mn, samples[std::size_t(f * chans + ch)]);
                mx = std::max(mx, samples[std::size_t(f * chans + ch)]);
            }
            EXPECT_NEAR(r.min, mn, 1.0 / 32767) << from << ".." << to << " ch " << ch;
            EXPECT_NEAR(r.max, mx, 1.0 / 32767) << from << ".." << to << " ch " << ch;
        }
        // What the cache stores gives the same overview back.
        Overview back;
        ASSERT_TRUE(Overview::FromStored(o.Rate(), o.Channels(), o.Frames(), o.Fine(), &back));
        EXPECT_EQ(back, o);
        EXPECT_EQ(back.Column(0, 1000, 200000).max, o.Column(0, 1000, 200000).max);
        EXPECT_FALSE(
            Overview::FromStored(o.Rate(), o.Channels(), o.Frames() + 256, o.Fine(), &back));
    }
}

// A long file's overview comes from two readers, each on half of the file: it equals the
// overview read in one piece (the whole analysis), for every kind of decoder and seek, and
// for a file cut short in either half.
TEST(Overview, ALongFileReadInTwoHalvesIsTheFileReadWhole) {
    QTemporaryDir dir;
    const int rate = 44100;
    // Levels that change every 0.7 s: a half put in the wrong place shows at once.
    std::vector<test::Stretch> steps;
    for (int i = 0; i < 60; ++i)
        steps.push_back({-3.0 - (i * 7 % 40), 0.7, 200.0 + 50 * (i % 9)});
    const QString wav = dir.filePath(QStringLiteral("long.wav"));
    ASSERT_TRUE(test::WriteWav(wav, test::Sines(steps, rate, 2), rate, 2,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto lame = [&](const QStringList& opts, const QString& name) {
        return test::Run(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + opts +
                                                     QStringList{wav, dir.filePath(name)});
    };
    ASSERT_TRUE(test::WriteWav(dir.filePath(QStringLiteral("long.flac")),
                               test::Sines(steps, rate, 2), rate, 2,
                               SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    ASSERT_TRUE(test::WriteWav(dir.filePath(QStringLiteral("long.ogg")),
                               test::Sines(steps, rate, 2), rate, 2,
                               SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    ASSERT_TRUE(test::WriteWav(dir.filePath(QStringLiteral("long.opus")),
                               test::Sines(steps, 48000, 2), 48000, 2,
                               SF_FORMAT_OGG | SF_FORMAT_OPUS));
    ASSERT_TRUE(lame({QStringLiteral("-b"), QStringLiteral("128")}, QStringLiteral("cbr.mp3")));
    ASSERT_TRUE(lame({QStringLiteral("-V"), QStringLiteral("2")}, QStringLiteral("vbr.mp3")));
    // Cut short, inside the first half and inside the second: the VBR file's tag still
    // gives the whole length, so the halves are planned on it.
    QFile vbr(dir.filePath(QStringLiteral("vbr.mp3")));
    ASSERT_TRUE(vbr.open(QIODevice::ReadOnly));
    const QByteArray bytes = vbr.readAll();
    for (const auto& [name, share] :
         {std::pair{"cut-first.mp3", 0.4}, std::pair{"cut-second.mp3", 0.8}}) {
        QFile out(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const auto n = qint64(double(bytes.size()) * share);
        ASSERT_EQ(out.write(bytes.constData(), n), n);
    }
    for (const char* name : {"long.wav", "long.flac", "long.ogg", "long.opus", "cbr.mp3", "vbr.mp3",
                             "cut-first.mp3", "cut-second.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = Native(dir.filePath(QLatin1String(name)));
        AnalysisCancel cancel;
        const AnalysisResult<Analysis> halves =
            AnalyseFile(path, cancel, AnalysisPass::OverviewFirst);
        const AnalysisResult<Analysis> whole = AnalyseFile(path, cancel, AnalysisPass::Whole);
        ASSERT_TRUE(halves) << halves.message();
        ASSERT_TRUE(whole) << whole.message();
        EXPECT_FALSE(halves->loudness.measured); // so it was read in two halves
        EXPECT_GT(halves->overview.Frames(), 14 * rate);
        EXPECT_EQ(halves->overview.Frames(), whole->overview.Frames());
        EXPECT_TRUE(halves->overview.Fine() == whole->overview.Fine());
        EXPECT_EQ(halves->overview.Peak(), whole->overview.Peak());
    }
}

// Samples without a level (NaN) and beyond full scale (a float file's overs) neither
// poison a block nor wrap around.
TEST(Overview, NanIsSkippedAndOversAreClipped) {
    std::vector<float> s(512, 0.25f);
    s[0] = NAN;
    s[100] = -3.0f;
    s[300] = NAN;
    s[400] = 2.0f;
    Overview o(44100, 1);
    o.Add(s.data(), s.size());
    o.Finish();
    EXPECT_EQ(o.Column(0, 0, 256).min, -1.0f);
    EXPECT_NEAR(o.Column(0, 0, 256).max, 0.25f, 1e-4);
    EXPECT_NEAR(o.Column(0, 256, 512).min, 0.25f, 1e-4);
    EXPECT_EQ(o.Column(0, 256, 512).max, 1.0f);
    EXPECT_EQ(o.Column(5, 0, 512).max, 0.0f); // no such channel
}

} // namespace
} // namespace sonivane
