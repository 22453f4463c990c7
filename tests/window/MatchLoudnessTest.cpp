// "Match loudness" through the real window: files played with it on are recorded at the
// rig's null sink and measured again.
#include "analysis/Analysis.h"
#include "analysis/LoudnessMeter.h"
#include "loudness/LoudnessGain.h"
#include "main_window/FileList.h"
#include "platform/files/NativePath.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

constexpr double kTarget = -24; // within reach of every fixture's +12 dB
// -1 dBFS as the sink's 16-bit samples hold it (the sink rounds to the nearest step).
const int kCeiling = int(std::ceil(32768 * std::pow(10.0, -1 / 20.0)));

LoudnessFigures Measure(const Sound& s) {
    LoudnessMeter meter(s.rate, s.channels);
    meter.Feed(s.samples.data(), std::size_t(s.Frames()));
    return meter.Figures();
}

// Scales a sound so that its loudness, by the rule's figure, is lufs.
[[maybe_unused]] Sound AtLoudness(Sound s, double lufs) {
    s.Scale(lufs - MatchedLoudness(Measure(s)));
    return s;
}

// A recording from its first sound on, as floats; at most `frames` frames.
[[maybe_unused]] Sound Heard(const std::vector<std::int16_t>& rec, std::int64_t frames) {
    const auto first = std::find_if(rec.begin(), rec.end(), [](std::int16_t v) { return v != 0; });
    const std::size_t at = std::size_t(first - rec.begin()) & ~std::size_t(1);
    const std::size_t n = std::min(std::size_t(frames) * 2, rec.size() - std::min(at, rec.size()));
    Sound s;
    for (std::size_t i = at; i < at + n; ++i)
        s.samples.push_back(float(rec[i]) / 32768.0f);
    return s;
}

[[maybe_unused]] int PeakSample(const std::vector<std::int16_t>& rec) {
    int peak = 0;
    for (const std::int16_t v : rec)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

[[maybe_unused]] QString Ini(double target, bool match) {
    return QStringLiteral("[Settings]\nMatchLoudness=%1\nLoudnessTarget=%2\n")
        .arg(match ? 1 : 0)
        .arg(target);
}

struct Window {
    QTemporaryDir settings;
    std::unique_ptr<WindowHarness> h;
    Window(const QString& folder, const QString& ini) {
        EXPECT_TRUE(
            WriteBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")), ini.toUtf8()));
        h = std::make_unique<WindowHarness>(folder, true, settings.path());
    }
    frmMain& w() { return h->w(); }
    int Row(const QString& name) { return Names(*w().File1).indexOf(name); }
    // Waits until the background analysis has the file, so that its exact figure counts.
    bool Analysed(const QString& path) {
        const std::string native = toNative(path).toStdString();
        return QTest::qWaitFor([&] { return w().AnalysedLoudness(native).has_value(); }, 20000);
    }
    // Clicks the file and records it, to its end or for at most `seconds`.
    std::vector<std::int16_t> PlayRecorded(const QString& name, double seconds) {
        Recorder rec;
        EXPECT_TRUE(rec.Start());
        h->clickFile(Row(name));
        EXPECT_EQ(w().PlayState, PlaybackState::Playing) << name.toStdString();
        const long limitMs = long(seconds * 1000);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const long p = h->status("Position");
                return p >= limitMs || p == h->status("Length");
            },
            long(seconds * 1000) + 10000));
        w().cmdStop_Click();
        return rec.StopStereo();
    }
};

// With matching off the sink plays the file's own samples, bit for bit; no gain is shown.
TEST(MatchLoudness, OffPlaysTheFileUnchanged) {
    const Sound noise = Noise(0.5, -0.2);
    QTemporaryDir music;
    ASSERT_TRUE(WriteWav(music.path() + QStringLiteral("/noise.wav"), noise));
    Window win(music.path(), QStringLiteral("[Settings]\nLoudnessTarget=-6\n"));
    EXPECT_FALSE(win.w().chkMatchLoudness->isChecked());
    const std::vector<std::int16_t> rec = win.PlayRecorded(QStringLiteral("noise.wav"), 1);
    const std::vector<std::int16_t> want = AsPcm16(noise);
    const auto first = std::find_if(rec.begin(), rec.end(), [](std::int16_t v) { return v != 0; });
    ASSERT_GE(rec.end() - first, std::ptrdiff_t(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), first));
    EXPECT_TRUE(win.w().LoudnessGainText.isEmpty());
}

// Alt+M toggles the check box from the file list without taking its focus: the list's
// type-ahead and the keys still act on the files.
TEST(MatchLoudness, AltMTogglesItAndTheFileListKeepsItsKeys) {
    ToneFolder folder(0.5,
                      {QStringLiteral("a.wav"), QStringLiteral("m.wav"), QStringLiteral("z.wav")});
    Window win(folder.path(), QString());
    frmMain& w = win.w();
    w.File1->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.File1->hasFocus(); }));
    EXPECT_EQ(w.chkMatchLoudness->text(), QStringLiteral("&Match loudness"));
    for (const bool on : {true, false}) {
        QTest::keyClick(w.File1, Qt::Key_M, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.MatchLoudness == on; }));
        EXPECT_EQ(w.chkMatchLoudness->isChecked(), on);
        EXPECT_TRUE(w.File1->hasFocus());
        EXPECT_EQ(w.PlayState, PlaybackState::Idle); // Alt+M is no type-ahead
    }
    QTest::keyClick(w.File1, Qt::Key_M);
    EXPECT_EQ(w.File1->FileName(), QStringLiteral("m.wav"));
    EXPECT_EQ(w.PlayState, PlaybackState::Playing);
    // A mouse click toggles it too, and leaves the focus where it was.
    QTest::mouseClick(w.chkMatchLoudness, Qt::LeftButton);
    EXPECT_TRUE(w.MatchLoudness);
    EXPECT_TRUE(w.File1->hasFocus());
}

// MatchLoudness is written only once the user clicked the check box; LoudnessTarget is
// never written. Values that are not valid give the defaults and stay as written.
TEST(MatchLoudness, TheSettingsKeys) {
    struct Case {
        QByteArray ini;
        bool on;
        double target;
        int clicks;
        QList<QByteArray> after; // lines of the file after the close
    };
    const Case cases[] = {
        {"", false, -18, 0, {}},
        {"[Settings]\nMatchLoudness=1\nLoudnessTarget=-23\n",
         true,
         -23,
         0,
         {"MatchLoudness=1", "LoudnessTarget=-23"}},
        {"[Settings]\nMatchLoudness=yes\nLoudnessTarget=-50\n",
         false,
         -18,
         0,
         {"MatchLoudness=yes", "LoudnessTarget=-50"}},
        {"[Settings]\nLoudnessTarget=loud\n", false, -18, 0, {"LoudnessTarget=loud"}},
        {"[Settings]\nLoudnessTarget=-20 LUFS\n", false, -18, 0, {"LoudnessTarget=-20 LUFS"}},
        {"[Settings]\nLoudnessTarget=-5.9\n", false, -18, 0, {"LoudnessTarget=-5.9"}},
        {"[Settings]\nLoudnessTarget=-6\n", false, -6, 0, {"LoudnessTarget=-6"}},
        {"[Settings]\nLoudnessTarget=-40\n", false, -40, 0, {"LoudnessTarget=-40"}},
        {"[Settings]\nLoudnessTarget=-12.5\n", false, -12.5, 0, {"LoudnessTarget=-12.5"}},
        {"[Settings]\nMatchLoudness=0\n", false, -18, 1, {"MatchLoudness=1"}},
        {"", false, -18, 2, {"MatchLoudness=0"}},
        {"[Settings]\nMatchLoudness=yes\n", false, -18, 1, {"MatchLoudness=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        QTemporaryDir settings;
        const QByteArray ini = toNative(settings.path() + QStringLiteral("/Sonivane.ini"));
        if (!c.ini.isEmpty()) {
            ASSERT_TRUE(WriteBytes(ini, c.ini));
        }
        {
            WindowHarness h(QString(), true, settings.path());
            EXPECT_EQ(h.w().MatchLoudness, c.on);
            EXPECT_EQ(h.w().chkMatchLoudness->isChecked(), c.on);
            EXPECT_EQ(h.w().LoudnessTarget, c.target);
            for (int i = 0; i < c.clicks; ++i)
                QTest::mouseClick(h.w().chkMatchLoudness, Qt::LeftButton);
            h.window->close();
        }
        const QByteArray saved = ReadBytes(ini);
        const QList<QByteArray> lines = saved.split('\n');
        for (const QByteArray& line : c.after) {
            EXPECT_TRUE(lines.contains(line)) << saved.toStdString();
        }
        // No other line of these keys.
        for (const char* key : {"MatchLoudness=", "LoudnessTarget="}) {
            const auto listed =
                std::count_if(c.after.begin(), c.after.end(),
                              [&](const QByteArray& l) { return l.startsWith(key); });
            EXPECT_EQ(saved.count(key), listed) << key << "\n" << saved.toStdString();
        }
    }
}

} // namespace
