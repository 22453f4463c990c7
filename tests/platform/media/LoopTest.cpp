// A looped file through the real sound server, recorded at its null sink: the stream goes
// on from the file's end to its first frame with no frame missing, repeated or in between,
// at the file's gain, and a loop turned off ends at the file's end.
#include "MediaCommands.h"
#include "platform/media/Decoder.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"
#include "platform/media/Player.h"
#include "support/OpenCommand.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::OpenCmd;

constexpr std::int64_t kFrames = 11025; // 0.25 s at the sink's rate
constexpr std::uint32_t kUnity = 65536; // the stream at 100 %, so samples pass unchanged

std::string NativeOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Every frame unlike its neighbours and unlike any frame near it: a ramp on the left, a
// counter on the right. A frame missing or said twice shifts all that follows by one.
test::Sound Pattern() {
    test::Sound s;
    s.samples.resize(std::size_t(kFrames) * 2);
    for (std::int64_t i = 0; i < kFrames; ++i) {
        s.samples[std::size_t(i) * 2] = float(-27000 + i * 54000 / kFrames) / 32768.0f;
        s.samples[std::size_t(i) * 2 + 1] = float((i % 997) * 30 - 15000) / 32768.0f;
    }
    return s;
}

// The file's frames as the decoder gives them, at 16 bits, interleaved.
std::vector<std::int16_t> Decoded(const std::string& path) {
    OpenedDecoder opened = OpenDecoder(path, DeviceType::Plain, LengthScan::None);
    EXPECT_EQ(opened.error, 0u) << path;
    std::vector<std::int16_t> out;
    if (!opened.decoder)
        return out;
    std::vector<std::int16_t> block(4096 * 2);
    while (const std::size_t n = opened.decoder->Read(block.data(), 4096))
        out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(n) * 2);
    return out;
}

struct Seams {
    std::int64_t before = 0;    // frames recorded before the file's first frame
    std::int64_t matched = 0;   // frames after it equal to the file's, repeated
    std::int64_t loudAfter = 0; // frames after those that are not silence
};

// Finds the file's first frames in the stereo recording and follows the file repeated as
// far as the recording equals it, within `tolerance` steps (the server's own rounding).
Seams FollowLoop(const std::vector<std::int16_t>& rec, const std::vector<std::int16_t>& file,
                 int tolerance) {
    const std::int64_t recFrames = std::int64_t(rec.size() / 2);
    const std::int64_t n = std::int64_t(file.size() / 2);
    const auto same = [&](std::int64_t at, std::int64_t j) {
        const std::size_t f = std::size_t(j % n) * 2, r = std::size_t(at) * 2;
        return std::abs(int(rec[r]) - int(file[f])) <= tolerance &&
               std::abs(int(rec[r + 1]) - int(file[f + 1])) <= tolerance;
    };
    Seams s;
    constexpr std::int64_t kProbe = 256;
    std::int64_t start = -1;
    for (std::int64_t k = 0; k + kProbe < recFrames && start < 0; ++k) {
        std::int64_t j = 0;
        while (j < kProbe && same(k + j, j))
            ++j;
        if (j == kProbe)
            start = k;
    }
    if (start < 0)
        return s;
    s.before = start;
    while (start + s.matched < recFrames && same(start + s.matched, s.matched))
        ++s.matched;
    for (std::int64_t k = start + s.matched; k < recFrames; ++k)
        if (std::abs(int(rec[std::size_t(k) * 2])) > 1 ||
            std::abs(int(rec[std::size_t(k) * 2 + 1])) > 1)
            ++s.loudAfter;
    return s;
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::int64_t Status(const char* item) {
        std::string answer;
        const std::uint32_t r = ch_.SendString(std::string("status voice1 ") + item, &answer, 100);
        EXPECT_EQ(r, 0u) << item;
        return r == 0 ? std::stoll(answer) : -1;
    }
    std::string LoopStatus() {
        std::string answer;
        EXPECT_EQ(ch_.SendString("status voice1 loop", &answer, 100), 0u);
        return answer;
    }

    // Plays the file looped for about `loops` passes while reading the position, turns the
    // loop off and records until the end. The recording, stereo.
    std::vector<std::int16_t> PlayLooped(const std::string& path, int loops,
                                         bool* positionWrapped) {
        test::Recorder rec;
        EXPECT_TRUE(rec.Start());
        EXPECT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        EXPECT_EQ(ch_.SendString("set voice1 loop on"), 0u);
        EXPECT_EQ(LoopStatus(), "on");
        EXPECT_EQ(ch_.SendString("play voice1"), 0u);
        const std::int64_t length = Status("length");
        const auto until = std::chrono::steady_clock::now() + loops * 250ms + 100ms;
        std::int64_t last = 0;
        *positionWrapped = false;
        while (std::chrono::steady_clock::now() < until) {
            const std::int64_t at = Status("position");
            EXPECT_LT(at, length);
            *positionWrapped = *positionWrapped || at < last;
            last = at;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(ch_.SendString("set voice1 loop off"), 0u);
        EXPECT_EQ(LoopStatus(), "off");
        // Ends at the end of the pass that plays.
        EXPECT_TRUE(test::WaitFor([&] { return Status("position") == length; }, 2000ms));
        std::this_thread::sleep_for(300ms);
        ch_.SendString("close voice1");
        return rec.StopStereo();
    }

    QTemporaryDir dir_;
    MediaChannel ch_{kUnity};
};

// A 0.25 s one-shot looped 100 times: the recording is the file's frames repeated, each
// seam with no frame missing, repeated or between, the position going back to the start
// each time, and after the loop is turned off the sound ends at the file's last frame.
// With a gain the samples are scaled alike on both sides of every seam.
TEST_F(LoopTest, HundredSeamsOfAQuarterSecondAreSampleExact) {
    const QString wav = dir_.path() + QStringLiteral("/pattern.wav");
    const test::Sound pattern = Pattern();
    ASSERT_TRUE(test::WriteWav(wav, pattern));
    struct Case {
        const char* name;
        std::optional<double> gainDb;
        float factor;
    };
    const Case cases[] = {{"no gain", std::nullopt, 1.0f}, {"half", 20.0 * std::log10(0.5), 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sound expected = pattern;
        for (float& x : expected.samples)
            x *= c.factor;
        ch_.SetNextFileGain(c.gainDb);
        bool wrapped = false;
        const auto rec = PlayLooped(NativeOf(wav), c.gainDb ? 4 : 100, &wrapped);
        const Seams s = FollowLoop(rec, test::AsPcm16(expected), 1);
        EXPECT_GT(s.before, 0); // the recorder was there before the sound
        EXPECT_GE(s.matched, (c.gainDb ? 4 : 100) * kFrames);
        EXPECT_EQ(s.matched % kFrames, 0) << s.matched << " frames match";
        EXPECT_EQ(s.loudAfter, 0);
        EXPECT_TRUE(wrapped);
    }
}

// Compressed files loop on the decoder's exact frame count: an MP3's encoder delay and
// padding and an Ogg Vorbis stream's edges are not heard at the seam, and the frames
// after the seam are those decoded from the start.
TEST_F(LoopTest, CompressedFilesLoopOnTheirExactLength) {
    struct Case {
        QString name;
        bool mp3;
        QStringList lameArgs;
    };
    const Case cases[] = {
        {QStringLiteral("cbr.mp3"), true, {QStringLiteral("-b"), QStringLiteral("128")}},
        {QStringLiteral("vbr.mp3"), true, {QStringLiteral("-V"), QStringLiteral("2")}},
        {QStringLiteral("vorbis.ogg"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = c.mp3 ? test::MakeMp3(dir_.path(), c.name, 0.25, c.lameArgs)
                                   : test::MakeEncoded(dir_.path(), c.name, 0.25);
        const std::vector<std::int16_t> file = Decoded(NativeOf(path));
        ASSERT_EQ(std::int64_t(file.size() / 2), kFrames); // gapless: the source's frames
        bool wrapped = false;
        const auto rec = PlayLooped(NativeOf(path), 8, &wrapped);
        const Seams s = FollowLoop(rec, file, 2);
        EXPECT_GE(s.matched, 8 * kFrames);
        EXPECT_EQ(s.matched % kFrames, 0) << s.matched << " frames match";
        EXPECT_EQ(s.loudAfter, 0);
        EXPECT_TRUE(wrapped);
    }
}

// Reads a decoder to its end as floats.
std::vector<float> ReadToEnd(Decoder& d) {
    const std::size_t channels = std::size_t(d.Format().channels);
    std::vector<float> out, block(4096 * channels);
    while (const std::size_t n = d.ReadFloat(block.data(), 4096))
        out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(n * channels));
    return out;
}

// What the thread does at the seam, for each decoder: at the end, moved to the start, it
// gives the very frames it gave first (no encoder delay, padding or overlap heard at the
// seam), and as many as the source had.
TEST(LoopDecoders, AtTheEndTheStartIsReadAgainFrameForFrame) {
    QTemporaryDir dir;
    struct Case {
        QString name;
        std::int64_t frames; // 0.25 s at the rate the decoder gives
    };
    const Case cases[] = {
        {QStringLiteral("a.wav"), 11025},   {QStringLiteral("a.aiff"), 11025},
        {QStringLiteral("a.flac"), 11025},  {QStringLiteral("a.ogg"), 11025},
        {QStringLiteral("a.opus"), 12000},  {QStringLiteral("cbr.mp3"), 11025},
        {QStringLiteral("vbr.mp3"), 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = c.name == QStringLiteral("cbr.mp3")
                                 ? test::MakeMp3(dir.path(), c.name, 0.25,
                                                 {QStringLiteral("-b"), QStringLiteral("128")})
                             : c.name == QStringLiteral("vbr.mp3")
                                 ? test::MakeMp3(dir.path(), c.name, 0.25,
                                                 {QStringLiteral("-V"), QStringLiteral("2")})
                                 : test::MakeEncoded(dir.path(), c.name, 0.25);
        OpenedDecoder opened = OpenDecoder(NativeOf(path), DeviceType::Plain, LengthScan::None);
        ASSERT_EQ(opened.error, 0u);
        Decoder& d = *opened.decoder;
        const std::vector<float> first = ReadToEnd(d);
        EXPECT_EQ(std::int64_t(first.size()) / d.Format().channels, c.frames);
        ASSERT_TRUE(SeekSettled(d, 0, [] { return false; }));
        EXPECT_TRUE(ReadToEnd(d) == first);
    }
}

// A span inside the file loops the same way: the first pass runs up to the span's end,
// then the span repeats frame for frame, and with the loop off the file plays on from the
// span's end to its own.
TEST(LoopSpans, ASpanInsideTheFileRepeatsAndThenTheFilePlaysOn) {
    QTemporaryDir dir;
    const QString wav = dir.path() + QStringLiteral("/pattern.wav");
    const test::Sound pattern = Pattern();
    ASSERT_TRUE(test::WriteWav(wav, pattern));
    const std::vector<std::int16_t> pcm = test::AsPcm16(pattern);
    // A long span, and one of ten frames: many seams in every block written.
    const std::pair<std::int64_t, std::int64_t> spans[] = {{2000, 7000}, {100, 110}};
    for (const auto& [start, end] : spans) {
        SCOPED_TRACE(std::to_string(start) + " to " + std::to_string(end));
        const std::vector<std::int16_t> span(pcm.begin() + start * 2, pcm.begin() + end * 2);
        const std::vector<std::int16_t> tail(pcm.begin() + end * 2, pcm.end());
        test::Recorder rec;
        ASSERT_TRUE(rec.Start());
        {
            Player player(kUnity);
            OpenedDecoder opened = OpenDecoder(NativeOf(wav), DeviceType::Plain, LengthScan::None);
            ASSERT_EQ(opened.error, 0u);
            ASSERT_EQ(player.Load(std::move(opened.decoder), {}), 0u);
            player.SetLoop(LoopSpan{start, end});
            ASSERT_EQ(player.Play(), 0u);
            bool inside = true;
            const auto until = std::chrono::steady_clock::now() + 1000ms;
            while (std::chrono::steady_clock::now() < until) {
                inside = inside && player.PositionMs() <= end * 1000 / 44100;
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(inside); // the position stays within the first pass and the span
            player.SetLoop(std::nullopt);
            EXPECT_TRUE(test::WaitFor([&] { return player.PositionMs() == player.LengthMs(); }));
            EXPECT_EQ(player.LengthMs(), 250); // the file's, not the span's
        }
        const std::vector<std::int16_t> both = rec.StopStereo();
        const Seams s = FollowLoop(both, span, 1);
        EXPECT_GE(s.matched, 3 * (end - start));
        EXPECT_EQ(s.matched % (end - start), 0) << s.matched << " frames match";
        // Right after the last pass of the span: the rest of the file.
        const std::int64_t from = s.before + s.matched;
        const std::int64_t to =
            std::min<std::int64_t>(std::int64_t(both.size() / 2), from + kFrames - end);
        const std::vector<std::int16_t> after(both.begin() + from * 2, both.begin() + to * 2);
        const Seams t = FollowLoop(after, tail, 1);
        EXPECT_EQ(t.before, 0);
        EXPECT_EQ(t.matched, kFrames - end);
    }
}

// The loop belongs to the file: a pause and a seek keep it, the next open starts without.
TEST_F(LoopTest, LoopHoldsAcrossPauseAndSeekUntilTheNextOpen) {
    const QString wav = test::MakeTone(dir_.path(), QStringLiteral("a.wav"), 0.5);
    ASSERT_EQ(ch_.SendString(OpenCmd(NativeOf(wav))), 0u);
    EXPECT_EQ(LoopStatus(), "off");
    ASSERT_EQ(ch_.SendString("set voice1 loop on"), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_EQ(ch_.SendString("pause voice1"), 0u);
    ASSERT_EQ(ch_.SendString("seek voice1 to 400"), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    EXPECT_EQ(LoopStatus(), "on");
    // Past where the file would have ended, it still plays.
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(Status("position"), Status("length"));
    ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    EXPECT_NE(ch_.SendString("set voice1 loop on"), 0u); // nothing open
    ASSERT_EQ(ch_.SendString(OpenCmd(NativeOf(wav))), 0u);
    EXPECT_EQ(LoopStatus(), "off");
}

} // namespace
} // namespace sonivane
