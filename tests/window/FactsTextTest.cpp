// The facts line's text and the playhead's columns, as pure functions.
#include "audition/FactsText.h"
#include "analysis/FileFacts.h"
#include "analysis/LoudnessMeter.h"
#include "audition/OverviewView.h"
#include "support/QtPrinters.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace sonivane;

namespace {

// Sets only the format, rate, bit depth, channels and frame count. Every other field keeps its
// default, so cases add tags or floatSamples afterwards, as bwf and odd do.
FileFacts Wav(int rate, int bits, int channels, std::int64_t frames) {
    FileFacts f;
    f.format = "WAV";
    f.rate = rate;
    f.bitDepth = bits;
    f.channels = channels;
    f.frames = frames;
    return f;
}

// Marks the figures as measured. A case that needs the not-yet-measured path clears the flag
// afterwards, as notYet does.
LoudnessFigures Loudness(double peak, double lufs) {
    LoudnessFigures l;
    l.samplePeak = peak;
    l.integratedLufs = lufs;
    l.measured = true;
    return l;
}

} // namespace

TEST(FactsText, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    FileFacts mp3;
    mp3.format = "MP3";
    mp3.rate = 44100;
    mp3.bitRateKbps = 190;
    mp3.variableBitRate = true;
    mp3.channels = 2;
    // 44100 × 754 frames is 754 s, shown as 12:34. The extra 441 frames (0.01 s) vanish because
    // the expected texts carry milliseconds only below 10 s: 0:01.500, but 1:00 and 12:34.
    mp3.frames = 44100 * 754 + 441; // 12 min 34.01 s
    mp3.title = "Dawn\nchorus";
    mp3.artist = "Field\tTeam";
    // 48000 × 9 + 47952 = 479952 frames, exactly 9.999 s, so the milliseconds stay in the text.
    FileFacts bwf = Wav(48000, 24, 6, 48000 * 9 + 47952); // 9.999 s
    bwf.floatSamples = false;
    static const char description[] = "Take one\r\nat the lake\0\0";
    // Subtracting one drops only the literal's terminator and keeps the two embedded NULs. The
    // expected text shows the CR LF turned into a space and the trailing NULs gone.
    bwf.description = std::string(description, sizeof description - 1);
    bwf.scene = "12A";
    bwf.take = "3";
    bwf.note = "<b>wind</b>";
    FileFacts odd = Wav(22050, 32, 1, 22050);
    odd.floatSamples = true;
    // A lone 0xE9 byte is not valid UTF-8, and the expected text shows it as U+FFFD.
    odd.artist = std::string("caf\xe9", 4); // not UTF-8
    const LoudnessFigures loud = Loudness(0.5, -23.04);
    const LoudnessFigures silent = Loudness(0, -inf);
    // NaN loudness with measured still true: the expected text keeps the peak but omits LUFS.
    // Peaks convert as 20·log10, so 0.5 gives -6.0 dBFS, 0.25 gives -12.0 and 1.0 gives 0.0.
    const LoudnessFigures tooShort = Loudness(1.0, NAN);
    LoudnessFigures notYet = Loudness(0.25, -30);
    notYet.measured = false; // a long file's overview comes first
    const struct {
        const char* name;
        FileFacts facts;
        const LoudnessFigures* loudness;
        QString expected;
    } cases[] = {
        {"not measured yet", Wav(44100, 16, 2, 66150), nullptr,
         QStringLiteral("WAV · 44.1 kHz · 16-bit · stereo · 0:01.500")},
        {"measured", Wav(44100, 16, 2, 66150), &loud,
         QStringLiteral(
             "WAV · 44.1 kHz · 16-bit · stereo · 0:01.500 · peak -6.0 dBFS · -23.0 LUFS")},
        {"peak known, loudness not yet", Wav(44100, 16, 2, 44100 * 60), &notYet,
         QStringLiteral("WAV · 44.1 kHz · 16-bit · stereo · 1:00 · peak -12.0 dBFS")},
        {"silence", Wav(8000, 8, 1, 80), &silent,
         QStringLiteral("WAV · 8 kHz · 8-bit · mono · 0:00.010 · peak -inf dBFS · -inf LUFS")},
        {"too short for integrated loudness", odd, &tooShort,
         QStringLiteral(
             "WAV · 22.05 kHz · 32-bit float · mono · 0:01.000 · peak 0.0 dBFS · caf\uFFFD")},
        {"long VBR MP3 with tags on several lines", mp3, nullptr,
         QStringLiteral(
             "MP3 · 44.1 kHz · 190 kbps VBR · stereo · 12:34 · Dawn chorus – Field Team")},
        {"broadcast WAV, just under 10 s", bwf, nullptr,
         QStringLiteral("WAV · 48 kHz · 24-bit · 6 channels · 0:09.999 · Take one at the lake · "
                        "scene 12A · take 3 · <b>wind</b>")},
        {"nothing known", FileFacts{}, nullptr, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FactsText(c.facts, c.loudness), c.expected) << c.name;
    // Trailing zeros are dropped from the kHz figure, as with 44.1 and 22.05 in the table.
    EXPECT_EQ(RateText(11025), QStringLiteral("11.025 kHz"));
    EXPECT_EQ(RateText(192000), QStringLiteral("192 kHz"));
    EXPECT_EQ(LengthText(441000, 44100), QStringLiteral("0:10"));
    // 440955 frames is 9998.98 ms, which rounds to 9999 ms.
    EXPECT_EQ(LengthText(440955, 44100), QStringLiteral("0:09.999"));
    // That value rounds up to 10000 ms, which reaches 10 s, so no milliseconds are shown.
    EXPECT_EQ(LengthText(440999, 44100), QStringLiteral("0:10")); // 9999.98 ms, to the ms
}

// The playhead's column for a position, and when it reaches the next one.
TEST(PlayheadColumns, Table) {
    // Position and length are in ms and width in columns. 300000 ms over 480 columns gives 625 ms
    // per column, so at 624 ms one ms remains before column 1. Positions at or past the length
    // stay on column 479; length -1 gives column -1, and length 0 gives 0 for both.
    const struct {
        std::int64_t ms, length;
        int width;
        int column;
        std::int64_t toNext;
    } cases[] = {
        {0, 300000, 480, 0, 625},   // a five-minute file: a column every 625 ms
        {624, 300000, 480, 0, 1},   //
        {625, 300000, 480, 1, 625}, //
        {1000, 1000, 480, 479, 1},  // at the end: the last column
        {5000, 1000, 480, 479, 1},  // beyond the length
        {0, 100, 480, 0, 1},        // a short file passes several columns a millisecond
        {0, 0, 480, 0, 0},          // no length
        {10, -1, 480, -1, 0},       // nothing open: hidden
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OverviewView::ColumnOf(c.ms, c.length, c.width), c.column)
            << c.ms << "/" << c.length;
        EXPECT_EQ(OverviewView::MsToNextColumn(c.ms, c.length, c.width), c.toNext)
            << c.ms << "/" << c.length;
    }
}
