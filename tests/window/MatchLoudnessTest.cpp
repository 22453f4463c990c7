// "Match loudness" through the real window: files played with it on are recorded at the
// rig's null sink and measured again.
#include "analysis/Analysis.h"
#include "analysis/LoudnessMeter.h"
#include "audition/AuditionStrip.h"
#include "audition/FactsLine.h"
#include "loudness/LoudnessGain.h"
#include "main_window/FileList.h"
#include "platform/files/NativePath.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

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
Sound AtLoudness(Sound s, double lufs) {
    s.Scale(lufs - MatchedLoudness(Measure(s)));
    return s;
}

// A recording from its first sound on, as floats; at most `frames` frames.
Sound Heard(const std::vector<std::int16_t>& rec, std::int64_t frames) {
    const auto first = std::find_if(rec.begin(), rec.end(), [](std::int16_t v) { return v != 0; });
    const std::size_t at = std::size_t(first - rec.begin()) & ~std::size_t(1);
    const std::size_t n = std::min(std::size_t(frames) * 2, rec.size() - std::min(at, rec.size()));
    Sound s;
    for (std::size_t i = at; i < at + n; ++i)
        s.samples.push_back(float(rec[i]) / 32768.0f);
    return s;
}

int PeakSample(const std::vector<std::int16_t>& rec) {
    int peak = 0;
    for (const std::int16_t v : rec)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

QString Ini(double target, bool match) {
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
        return QTest::qWaitFor(
            [&] { return MatchLoudness::Analysed(w().analyzer(), native).has_value(); }, 20000);
    }
    // Clicks the file and records it, to its end or for at most `seconds`.
    std::vector<std::int16_t> PlayRecorded(const QString& name, double seconds) {
        Recorder rec;
        EXPECT_TRUE(rec.Start());
        h->clickFile(Row(name));
        EXPECT_EQ(w().State(), PlaybackState::Playing) << name.toStdString();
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

// The fixtures at very different levels, each played with matching on: the long ones
// land on the target, the short ones by their own figure, the bounded ones at their
// bound, silence stays silence, and nothing heard passes -1 dBFS.
TEST(MatchLoudness, FixturesPlayAtTheTargetOrTheirBound) {
    using B = MatchGain::Bound;
    struct Fixture {
        const char* name;
        Sound sound;
        B bound;           // what the fixture is made to show
        double recordSecs; // how much of it is recorded and measured
    };
    Sound clipping = AtLoudness(Sine(4, 1000, -20), -40); // quiet, with a short loud burst
    for (std::int64_t i = 44100; i < 44100 + 40; ++i)
        for (int c = 0; c < 2; ++c)
            clipping.samples[std::size_t(i * 2 + c)] = float(0.5 * std::sin(i * 0.3));
    std::vector<Fixture> fixtures{
        {"kick.wav", Kick(0.15, -3), B::None, 1},
        {"noise.wav", AtLoudness(Noise(0.25, -20), -40), B::Capped, 1},
        {"oneshot.wav", AtLoudness(Kick(1.2, -10), -30), B::None, 2},
        {"speech.wav", AtLoudness(SpeechLike(5, -10), -35), B::None, 6},
        // 60 s as the real thing would be; 4 s of it are recorded and measured.
        {"tone.wav", AtLoudness(Sine(60, 440, -10), -12), B::None, 4},
        {"silence.wav", Silence(2), B::Silent, 2},
        {"clipping.wav", clipping, B::PeakLimited, 4},
    };
    QTemporaryDir music;
    for (const Fixture& f : fixtures)
        ASSERT_TRUE(WriteWav(music.path() + u'/' + QLatin1String(f.name), f.sound));

    Window win(music.path(), Ini(kTarget, true));
    EXPECT_TRUE(win.w().chkMatchLoudness->isChecked());
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const QString path = music.path() + u'/' + QLatin1String(f.name);
        // The rule as the analysis of the file itself gives it.
        std::atomic<bool> cancel{false};
        const auto analysis = AnalyseFile(toNative(path).toStdString(), cancel);
        ASSERT_TRUE(analysis.ok());
        const LoudnessFigures source = analysis->loudness;
        const MatchGain want = GainToTarget(source, kTarget);
        EXPECT_EQ(want.bound, f.bound) << want.Label();
        ASSERT_TRUE(win.Analysed(path));

        const std::vector<std::int16_t> rec = win.PlayRecorded(QLatin1String(f.name), f.recordSecs);
        EXPECT_EQ(win.w().player().Loudness().GainText().toStdString(), want.Label());
        // The facts line under the overview begins with it.
        EXPECT_TRUE(win.w().picAudition->Facts()->Text().startsWith(
            QStringLiteral("gain ") + QString::fromStdString(want.Label())))
            << win.w().picAudition->Facts()->Text().toStdString();
        EXPECT_LE(PeakSample(rec), kCeiling);
        if (f.bound == B::Silent) {
            EXPECT_EQ(PeakSample(rec), 0);
            continue;
        }
        const Sound heard =
            Heard(rec, std::min(f.sound.Frames(), std::int64_t(f.recordSecs * 44100)));
        const double heardLufs = MatchedLoudness(Measure(heard));
        EXPECT_NEAR(heardLufs, MatchedLoudness(source) + want.db, 0.5);
        if (f.bound == B::None) {
            EXPECT_NEAR(heardLufs, kTarget, 0.5);
        } else if (f.bound == B::Capped) {
            EXPECT_NEAR(want.db, 12.0, 1e-9);
        } else if (f.bound == B::PeakLimited) {
            EXPECT_GE(PeakSample(rec), int(kCeiling * 0.97)); // raised right up to -1 dBFS
        }
    }
}

// One gain from the first sample to the last: a file with a quiet start and a loud end
// keeps its 30 dB between them.
TEST(MatchLoudness, TheGainStaysFixedWhileAFilePlays) {
    Sound file = Sine(2.5, 1000, -40);
    file.Append(Sine(2.5, 1000, -10));
    QTemporaryDir music;
    const QString path = music.path() + QStringLiteral("/quiet-then-loud.wav");
    ASSERT_TRUE(WriteWav(path, file));
    Window win(music.path(), Ini(kTarget, true));
    ASSERT_TRUE(win.Analysed(path));
    const std::vector<std::int16_t> rec =
        win.PlayRecorded(QStringLiteral("quiet-then-loud.wav"), 6);
    const Sound heard = Heard(rec, file.Frames());
    const auto rmsDb = [&](double from, double to) {
        double sum = 0;
        const auto a = std::size_t(from * 44100) * 2, b = std::size_t(to * 44100) * 2;
        for (std::size_t i = a; i < b && i < heard.samples.size(); ++i)
            sum += double(heard.samples[i]) * heard.samples[i];
        return 10 * std::log10(sum / double(b - a));
    };
    const double quiet = rmsDb(0.2, 2.3), loud = rmsDb(2.7, 4.8);
    EXPECT_NEAR(loud - quiet, 30.0, 0.1);
    const MatchGain gain = GainToTarget(Measure(file), kTarget);
    EXPECT_NEAR(loud, -10 - 3.01 + gain.db, 0.1);
}

// A folder reached through a symbolic link: the gain goes by the file's analysis, found
// under the name the list shows, not by a measure of its start.
TEST(MatchLoudness, AFolderReachedThroughALinkGoesByItsAnalysis) {
    QTemporaryDir root;
    const QString real = root.path() + QStringLiteral("/real");
    const QString link = root.path() + QStringLiteral("/link");
    ASSERT_TRUE(QDir().mkdir(real));
    ASSERT_EQ(::symlink(toNative(real).constData(), toNative(link).constData()), 0);
    const Sound quiet = AtLoudness(SpeechLike(5, -10), -35);
    ASSERT_TRUE(WriteWav(real + QStringLiteral("/quiet.wav"), quiet));
    Window win(link, Ini(kTarget, true));
    ASSERT_TRUE(win.Analysed(link + QStringLiteral("/quiet.wav")));
    win.h->clickFile(win.Row(QStringLiteral("quiet.wav")));
    EXPECT_EQ(win.w().player().Loudness().GainText(), QStringLiteral("+11.0 dB"));
    win.w().cmdStop_Click();
}

// An analysis counts only for the file it was read from. A take still being recorded
// (quiet, analysed, then its loud part appended in place, as a recorder does) and a file
// replaced by rename are both measured from their start as the open decodes it: the stale
// analysis's +12 dB never reaches them, and nothing heard passes -1 dBFS.
TEST(MatchLoudness, AFileChangedSinceItsAnalysisIsMeasuredAgain) {
    struct Case {
        const char* what;
        bool inPlace; // the same file grown, or another file renamed over it
    };
    const Case cases[] = {{"grown in place", true}, {"replaced by rename", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir music, aside;
        const QString path = music.path() + QStringLiteral("/take.wav");
        const Sound quiet = Sine(2, 1000, -40);
        ASSERT_TRUE(WriteWav(path, quiet));
        Window win(music.path(), Ini(kTarget, true));
        ASSERT_TRUE(win.Analysed(path));
        const std::string native = toNative(path).toStdString();
        const MatchGain stale =
            GainToTarget(*MatchLoudness::Analysed(win.w().analyzer(), native), kTarget);
        ASSERT_EQ(stale.bound, MatchGain::Bound::Capped) << stale.Label();

        Sound take = quiet;
        take.Append(Sine(4, 1000, -0.9));
        const QString whole = aside.path() + QStringLiteral("/take.wav");
        ASSERT_TRUE(WriteWav(whole, take));
        if (c.inPlace) {
            // The header's sizes and the new samples over the same inode, not truncated.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QByteArray bytes = ReadBytes(toNative(whole));
            ASSERT_EQ(f.write(bytes), bytes.size());
        } else {
            ASSERT_EQ(::rename(toNative(whole).constData(), toNative(path).constData()), 0);
        }

        const std::vector<std::int16_t> rec = win.PlayRecorded(QStringLiteral("take.wav"), 6);
        EXPECT_LE(PeakSample(rec), kCeiling);
        const std::string label = win.w().player().Loudness().GainText().toStdString();
        EXPECT_NE(label, stale.Label());
        // The quiet second not raised: by the start's figure it is turned down, or left
        // as it is when the open's budget ended the measure within the quiet part.
        const Sound heard = Heard(rec, 44100);
        EXPECT_LE(heard.Peak(), std::pow(10.0, -40 / 20.0) * 1.02) << label;
        EXPECT_GT(heard.Peak(), 0.0f) << label;
    }
}

// A file silent for its first seconds and loud after them, clicked before its analysis:
// the start says nothing of the rest, so the label says only what is known, and the loud
// part is held under -1 dBFS as it is decoded.
TEST(MatchLoudness, ALateLoudFileClickedBeforeItsAnalysisStaysUnderTheCeiling) {
    struct Case {
        const char* what;
        Sound start;
    };
    const Case cases[] = {{"silent start", Silence(3.5)}, {"quiet start", Sine(3.5, 500, -60)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir music;
        // Long files ahead of it keep the background analysis busy until the click.
        const Sound filler = Sine(30, 440, -20);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(WriteWav(music.path() + QStringLiteral("/a%1.wav").arg(i), filler));
        Sound file = c.start;
        file.Append(Noise(2, -0.9));
        const QString path = music.path() + QStringLiteral("/late.wav");
        ASSERT_TRUE(WriteWav(path, file));
        Window win(music.path(), Ini(kTarget, true));
        ASSERT_FALSE(
            MatchLoudness::Analysed(win.w().analyzer(), toNative(path).toStdString()).has_value());
        const std::vector<std::int16_t> rec = win.PlayRecorded(QStringLiteral("late.wav"), 6);
        EXPECT_EQ(win.w().player().Loudness().GainText(), QStringLiteral("0.0 dB until measured"));
        EXPECT_LE(PeakSample(rec), kCeiling);
        EXPECT_GE(PeakSample(rec), int(kCeiling * 0.97)); // lowered no more than it must
    }
}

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
    EXPECT_TRUE(win.w().player().Loudness().GainText().isEmpty());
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.player().Loudness().On() == on; }));
        EXPECT_EQ(w.chkMatchLoudness->isChecked(), on);
        EXPECT_TRUE(w.File1->hasFocus());
        EXPECT_EQ(w.State(), PlaybackState::Idle); // Alt+M is no type-ahead
    }
    QTest::keyClick(w.File1, Qt::Key_M);
    EXPECT_EQ(w.File1->FileName(), QStringLiteral("m.wav"));
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    // A mouse click toggles it too, and leaves the focus where it was.
    QTest::mouseClick(w.chkMatchLoudness, Qt::LeftButton);
    EXPECT_TRUE(w.player().Loudness().On());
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
            EXPECT_EQ(h.w().player().Loudness().On(), c.on);
            EXPECT_EQ(h.w().chkMatchLoudness->isChecked(), c.on);
            EXPECT_EQ(h.w().player().Loudness().Target(), c.target);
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
