// The media channel's gain stage, heard at the rig's null sink.
#include "platform/media/GainStage.h"
#include "analysis/AnalysisFixtures.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"
#include "support/OpenCommand.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// The recorded samples from the first one that is not zero, as many as wanted (fewer
// when the recording ends before).
std::vector<std::int16_t> FromFirstSound(const std::vector<std::int16_t>& rec, std::size_t count) {
    const auto first = std::find_if(rec.begin(), rec.end(), [](std::int16_t v) { return v != 0; });
    const std::size_t at = std::size_t(first - rec.begin()) & ~std::size_t(1); // a whole frame
    const std::size_t n = std::min(count, rec.size() - std::min(at, rec.size()));
    return {rec.begin() + std::ptrdiff_t(at), rec.begin() + std::ptrdiff_t(at + n)};
}

double RmsDb(const std::vector<std::int16_t>& s) {
    double sum = 0;
    for (const std::int16_t v : s)
        sum += double(v) * double(v);
    return 10 * std::log10(sum / double(std::max<std::size_t>(1, s.size())) / (32768.0 * 32768.0));
}

class GainStageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Write(const char* name, const test::Sound& sound) {
        const QString path = dir_.path() + u'/' + QLatin1String(name);
        EXPECT_TRUE(test::WriteWav(path, sound));
        return path.toStdString();
    }
    std::int64_t Status(const char* item) {
        std::string answer;
        if (ch_.SendString(std::string("status voice1 ") + item, &answer, 100) != 0)
            return -1;
        return std::stoll(answer);
    }
    // Plays the file to its end and returns what the sink played.
    std::vector<std::int16_t> PlayRecorded(const std::string& path) {
        test::Recorder rec;
        EXPECT_TRUE(rec.Start());
        EXPECT_EQ(ch_.SendString(test::OpenCmd(path)), 0u);
        EXPECT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == Status("length"); }));
        EXPECT_EQ(ch_.SendString("close voice1"), 0u);
        return rec.StopStereo();
    }

    QTemporaryDir dir_;
    MediaChannel ch_;
};

// No gain set: what the server plays is the file itself, sample for sample.
TEST_F(GainStageTest, WithoutGainTheSinkPlaysTheFileUnchanged) {
    const test::Sound noise = test::Noise(0.5, -0.5);
    const std::string path = Write("noise.wav", noise);
    const std::vector<std::int16_t> want = test::AsPcm16(noise);
    const std::vector<std::int16_t> got = FromFirstSound(PlayRecorded(path), want.size());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// A gain applies to every sample of the next file opened, and only to that file.
TEST_F(GainStageTest, GainRaisesOneFileByItsDecibels) {
    const test::Sound tone = test::Sine(0.6, 1000, -20);
    const std::string path = Write("tone.wav", tone);
    const std::size_t count = tone.samples.size() - 4000; // the end may be cut by the sink

    ch_.SetNextFileGain(9.5);
    const std::vector<std::int16_t> raised = FromFirstSound(PlayRecorded(path), count);
    const std::vector<std::int16_t> plain = FromFirstSound(PlayRecorded(path), count);
    ASSERT_EQ(raised.size(), count);
    ASSERT_EQ(plain.size(), count);
    EXPECT_NEAR(RmsDb(plain), -23.01, 0.05); // a sine's RMS is 3.01 dB below its peak
    EXPECT_NEAR(RmsDb(raised) - RmsDb(plain), 9.5, 0.05);
    // Sample by sample: the same factor from the first sample to the last.
    const double factor = std::pow(10.0, 9.5 / 20);
    int off = 0;
    for (std::size_t i = 0; i < count; ++i)
        off += std::abs(double(raised[i]) - factor * double(plain[i])) > factor + 1;
    EXPECT_EQ(off, 0);
}

// A failed open keeps the gain for the open that succeeds; turning down has no floor.
TEST_F(GainStageTest, GainWaitsForTheOpenThatSucceeds) {
    const test::Sound tone = test::Sine(0.4, 500, -6);
    const std::string path = Write("tone.wav", tone);
    ch_.SetNextFileGain(-30.0);
    EXPECT_NE(ch_.SendString(test::OpenCmd(dir_.path().toStdString() + "/missing.wav")), 0u);
    const std::vector<std::int16_t> got =
        FromFirstSound(PlayRecorded(path), tone.samples.size() - 4000);
    EXPECT_NEAR(RmsDb(got), -6 - 3.01 - 30, 0.1);
}

// The gain chosen from the start the open decodes: the chooser sees the file's first
// seconds as they will play (all of a short file, marked whole), the gain it returns holds
// from the first sample to the last, and play goes on from the decoded start without a
// seam; no gain leaves the file bit for bit.
TEST_F(GainStageTest, TheOpenChoosesTheGainFromTheStartItDecoded) {
    struct Case {
        const char* name;
        test::Sound sound;
        std::optional<double> gain; // what the chooser returns
        std::size_t startFrames;    // what it is handed
        bool whole;
    };
    const Case cases[] = {
        {"long.wav", test::Noise(3.5, -6), std::nullopt, 3 * 44100, false},
        {"short.wav", test::Noise(0.6, -20, 2), 9.5, 26460, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.sound);
        const std::vector<std::int16_t> file = test::AsPcm16(c.sound);
        int calls = 0;
        MediaChannel::DecodedStart seen;
        std::vector<std::int16_t> start;
        ch_.SetNextFileGainFromStart(3.0, 60s, [&](const MediaChannel::DecodedStart& s) {
            ++calls;
            seen = s;
            for (std::size_t i = 0; i < s.frames * std::size_t(s.channels); ++i)
                start.push_back(std::int16_t(std::lround(s.samples[i] * 32768.0f)));
            return c.gain;
        });
        const std::vector<std::int16_t> rec = PlayRecorded(path);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen.frames, c.startFrames);
        EXPECT_EQ(seen.wholeFile, c.whole);
        EXPECT_EQ(seen.rate, 44100);
        EXPECT_EQ(seen.channels, 2);
        EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin()));
        const std::size_t count = file.size() - 4000; // the end may be cut by the sink
        const std::vector<std::int16_t> got = FromFirstSound(rec, count);
        ASSERT_EQ(got.size(), count);
        if (!c.gain) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin()));
            continue;
        }
        const double factor = std::pow(10.0, *c.gain / 20);
        int off = 0;
        for (std::size_t i = 0; i < count; ++i)
            off += std::abs(double(got[i]) - factor * double(file[i])) > factor + 1;
        EXPECT_EQ(off, 0);
    }
    // Taken by that open only: the next file plays as it is.
    const std::vector<std::int16_t> file = test::AsPcm16(cases[1].sound);
    const std::vector<std::int16_t> plain =
        FromFirstSound(PlayRecorded(dir_.path().toStdString() + "/short.wav"), file.size() - 4000);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin()));
}

// -1 dBFS as the sink's 16-bit samples hold it (the sink rounds to the nearest step).
const int kCeiling = int(std::ceil(32768 * std::pow(10.0, -1 / 20.0)));

int PeakOf(const std::vector<std::int16_t>& s) {
    int peak = 0;
    for (const std::int16_t v : s)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

// Whatever gain was chosen, no sample that passes it leaves above -1 dBFS: a block whose
// peak the gain would carry past it is turned down before it is written, and the rest of
// the file with it. What came before keeps its gain; a gain of 0 dB holds the ceiling too.
TEST_F(GainStageTest, NoSampleThatPassesAGainGoesAboveTheCeiling) {
    struct Case {
        const char* name;
        double quietDb; // the first 1.5 s, a sine
        double gain;
    };
    const Case cases[] = {{"raised.wav", -30, 12.0}, {"unchanged.wav", -20, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sound file = test::Sine(1.5, 1000, c.quietDb);
        file.Append(test::Noise(1.0, -0.3));
        const std::string path = Write(c.name, file);
        ch_.SetNextFileGain(c.gain);
        const std::vector<std::int16_t> rec = PlayRecorded(path);
        EXPECT_LE(PeakOf(rec), kCeiling);
        EXPECT_GE(PeakOf(rec), int(kCeiling * 0.97)); // lowered no further than it must be
        const std::vector<std::int16_t> quiet = FromFirstSound(rec, 44100 * 2);
        EXPECT_NEAR(RmsDb(quiet), c.quietDb - 3.01 + c.gain, 0.1);
    }
}

// The stage on its own, block by block: no sample out above the ceiling, the factor never
// rises within or across blocks (a glide down, not a jump up and down), a block the gain
// keeps under the ceiling is untouched by the check, and a louder block lowers it again.
TEST(GainStageBlocks, TheCeilingHoldsAndTheGainOnlyGlidesDown) {
    const float ceiling = float(std::pow(10.0, kGainCeilingDbfs / 20.0));
    struct Case {
        const char* what;
        double db;
        std::vector<std::vector<float>> blocks; // stereo, interleaved
        float lastFactor;                       // after the blocks; 0: the gain's own
    };
    const auto ramp = [](std::size_t frames, float from, float to) {
        std::vector<float> b;
        for (std::size_t f = 0; f < frames; ++f) {
            const float v = from + (to - from) * float(f) / float(frames - 1);
            b.push_back(v);
            b.push_back(-v * 0.5f);
        }
        return b;
    };
    const Case cases[] = {
        {"under the ceiling", 6.0, {ramp(64, 0.1f, 0.4f)}, 0},
        {"peak in the middle", 12.0, {ramp(64, 0.01f, 0.5f)}, ceiling / 0.5f},
        {"peak at the first frame", 12.0, {ramp(64, 0.6f, 0.01f)}, ceiling / 0.6f},
        {"louder again later", 6.0, {ramp(64, 0.1f, 0.7f), ramp(64, 0.2f, 0.9f)}, ceiling / 0.9f},
        {"a float file beyond full scale", 0.0, {ramp(32, 0.5f, 2.0f)}, ceiling / 2.0f},
        {"turned down, then louder", -6.0, {ramp(64, 0.5f, 2.5f)}, ceiling / 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GainStage stage(c.db);
        const float gain = *stage.Factor();
        float last = gain; // the factor of the frame before
        for (const std::vector<float>& in : c.blocks) {
            std::vector<float> out = in;
            stage.Apply(out.data(), out.size() / 2, 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_LE(std::fabs(out[i]), ceiling) << i;
                if (i % 2 == 0) {
                    const float factor = out[i] / in[i];
                    EXPECT_LE(factor, last * (1 + 1e-6f)) << i;
                    EXPECT_NEAR(out[i + 1], in[i + 1] * factor, 1e-6f) << i; // both channels
                    last = factor;
                }
            }
        }
        const float want = c.lastFactor > 0 ? c.lastFactor : gain;
        EXPECT_NEAR(*stage.Factor(), want, want * 1e-6f);
        EXPECT_NEAR(last, want, want * 1e-6f);
    }
    // Without a gain nothing is checked or changed.
    GainStage none;
    std::vector<float> loud = ramp(8, 0.5f, 3.0f);
    const std::vector<float> before = loud;
    none.Apply(loud.data(), 8, 2);
    EXPECT_EQ(loud, before);
}

// The gain a caller knows for the opened file is asked first, with the file's identity
// as the descriptor that plays it sees it; when it knows one, the start is not measured.
TEST_F(GainStageTest, AKnownGainIsAskedWithTheOpenedFilesIdentity) {
    const test::Sound tone = test::Sine(1.0, 1000, -20);
    const std::string path = Write("tone.wav", tone);
    struct stat want {};
    ASSERT_EQ(::stat(path.c_str(), &want), 0);
    struct Case {
        std::optional<double> known;
        int chooserCalls;
        double heardDb;
    };
    const Case cases[] = {{6.0, 0, -20 - 3.01 + 6}, {std::nullopt, 1, -20 - 3.01 - 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.known.value_or(-1));
        int calls = 0;
        struct stat seen {};
        ch_.SetNextFileGainFromStart(
            3.0, 60s,
            [&](const MediaChannel::DecodedStart&) {
                ++calls;
                return std::optional(-6.0);
            },
            [&](const struct stat& opened) {
                seen = opened;
                return c.known;
            });
        const std::vector<std::int16_t> got =
            FromFirstSound(PlayRecorded(path), tone.samples.size() - 4000);
        EXPECT_EQ(calls, c.chooserCalls);
        EXPECT_EQ(seen.st_dev, want.st_dev);
        EXPECT_EQ(seen.st_ino, want.st_ino);
        EXPECT_EQ(seen.st_size, want.st_size);
        EXPECT_EQ(seen.st_mtim.tv_nsec, want.st_mtim.tv_nsec);
        EXPECT_EQ(seen.st_ctim.tv_sec, want.st_ctim.tv_sec);
        EXPECT_NEAR(RmsDb(got), c.heardDb, 0.1);
    }
}

// A long start is decoded in two parts at once, the later on a second decoder after a
// seek: what the chooser is handed must still be what one decoder reading from the start
// gives, frame for frame, in every format, and play must go on from the first decoder
// without a seam. A file cut short inside the start (its tag still promises the whole
// length) is handed whole, as far as it goes.
TEST_F(GainStageTest, AStartDecodedInTwoPartsIsTheStartReadInOne) {
    const int rate = 44100;
    // Levels that change every 0.35 s: a part put in the wrong place shows at once.
    std::vector<test::Stretch> steps;
    for (int i = 0; i < 12; ++i)
        steps.push_back({-3.0 - (i * 7 % 30), 0.35, 200.0 + 70 * (i % 7)});
    const QString dir = dir_.path() + u'/';
    const QString wav = dir + QStringLiteral("long.wav");
    ASSERT_TRUE(test::WriteWav(wav, test::Sines(steps, rate, 2), rate, 2,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(test::WriteWav(dir + QStringLiteral("long.flac"), test::Sines(steps, rate, 2), rate,
                               2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    ASSERT_TRUE(test::WriteWav(dir + QStringLiteral("long.ogg"), test::Sines(steps, rate, 2), rate,
                               2, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    ASSERT_TRUE(test::WriteWav(dir + QStringLiteral("long.opus"), test::Sines(steps, 48000, 2),
                               48000, 2, SF_FORMAT_OGG | SF_FORMAT_OPUS));
    const auto lame = [&](const char* opt, const char* value, const char* name) {
        return test::Run(QStringLiteral("lame"),
                         {QStringLiteral("--quiet"), QLatin1String(opt), QLatin1String(value), wav,
                          dir + QLatin1String(name)});
    };
    ASSERT_TRUE(lame("-b", "128", "cbr.mp3"));
    ASSERT_TRUE(lame("-V", "2", "vbr.mp3"));
    QFile vbr(dir + QStringLiteral("vbr.mp3"));
    ASSERT_TRUE(vbr.open(QIODevice::ReadOnly));
    const QByteArray bytes = vbr.readAll();
    QFile cut(dir + QStringLiteral("cut.mp3")); // ends at about 2.5 s
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    const auto n = qint64(double(bytes.size()) * 0.6);
    ASSERT_EQ(cut.write(bytes.constData(), n), n);
    cut.close();

    for (const char* name :
         {"long.wav", "long.flac", "long.ogg", "long.opus", "cbr.mp3", "vbr.mp3", "cut.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir + QLatin1String(name)).toStdString();
        // One decoder from the start, as far as the chooser may go.
        const OpenedDecoder one = OpenDecoder(path, DeviceType::Plain);
        ASSERT_TRUE(one.decoder);
        const AudioFormat format = one.decoder->Format();
        const std::size_t want = std::size_t(3 * format.rate);
        std::vector<float> whole(want * std::size_t(format.channels));
        std::size_t read = 0;
        while (read < want) {
            const std::size_t got = one.decoder->ReadPlayable(
                whole.data() + read * std::size_t(format.channels), want - read);
            if (got == 0)
                break;
            read += got;
        }
        whole.resize(read * std::size_t(format.channels));

        std::vector<float> handed;
        bool wholeFile = false;
        ch_.SetNextFileGainFromStart(3.0, 60s, [&](const MediaChannel::DecodedStart& s) {
            handed.assign(s.samples, s.samples + s.frames * std::size_t(s.channels));
            wholeFile = s.wholeFile;
            return std::nullopt;
        });
        ASSERT_EQ(ch_.SendString(test::OpenCmd(path)), 0u);
        EXPECT_EQ(ch_.SendString("close voice1"), 0u);
        EXPECT_EQ(handed.size(), whole.size());
        EXPECT_TRUE(handed == whole);
        EXPECT_EQ(wholeFile, read < want);
    }
    // Heard: the VBR file plays on from the first part as one decoder plays it.
    const std::string path = (dir + QStringLiteral("vbr.mp3")).toStdString();
    const OpenedDecoder one = OpenDecoder(path, DeviceType::Plain);
    ASSERT_TRUE(one.decoder);
    std::vector<std::int16_t> file(std::size_t(one.decoder->LengthFrames()) * 2);
    file.resize(one.decoder->Read(file.data(), file.size() / 2) * 2);
    ch_.SetNextFileGainFromStart(3.0, 60s,
                                 [](const MediaChannel::DecodedStart&) { return std::nullopt; });
    const std::size_t count = file.size() - 4000; // the end may be cut by the sink
    // The sound starts where the file's first sample is not zero.
    const auto first = std::find_if(file.begin(), file.end(), [](std::int16_t v) { return v; });
    const auto skip = std::size_t(first - file.begin()) & ~std::size_t(1);
    const std::vector<std::int16_t> got = FromFirstSound(PlayRecorded(path), count - skip);
    ASSERT_EQ(got.size(), count - skip);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + std::ptrdiff_t(skip)));
}

} // namespace
} // namespace sonivane
