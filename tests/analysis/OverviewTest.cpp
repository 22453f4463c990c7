// The overview's shape: the right extremes at the right columns, however the frames come
// in and whichever level a column reads.
#include "analysis/Overview.h"
#include "AnalysisFixtures.h"
#include "analysis/Analysis.h"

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
