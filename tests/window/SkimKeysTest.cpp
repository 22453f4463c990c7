// The skim keys and Replay through the real window and media channel: where each key
// goes (the channel's position and the pitch heard at the rig's null sink), the clamps,
// a burst of auto-repeats, the gain kept, and the keys the folder and file lists keep.
#include "audition/AuditionStrip.h"
#include "loudness/MatchLoudness.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "playback/FilePlayer.h"
#include "support/SoundFixtures.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

constexpr int kSeconds = 60;
// Second k of the fixture is a tone of FreqOf(k): the pitch heard tells the place.
double FreqOf(int second) {
    return 300 + 20 * second;
}

Sound ClockTone() {
    Sound s = Sine(1, FreqOf(0), -12);
    for (int k = 1; k < kSeconds; ++k)
        s.Append(Sine(1, FreqOf(k), -12));
    return s;
}

// A press (and, unless it repeats, the release) of a key, sent to the focused control
// the way the platform delivers it: through the application, so the window's key
// filter sees it.
void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), false);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, QString(), false);
    QApplication::sendEvent(w, &release);
}

// A key held down: its press, `repeats` auto-repeats (each a release and a press, as the
// platform sends them), and no release yet.
void Held(Qt::Key key, int repeats) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(w, &press);
    for (int i = 0; i < repeats; ++i) {
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(w, &up);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(w, &down);
    }
}

// Lets the window's thread carry out what the keys left for it (the coalesced seek).
void Settle(FilePlayer& player) {
    QCoreApplication::sendPostedEvents(&player, QEvent::MetaCall);
}

struct SkimWindow {
    QTemporaryDir music;
    QTemporaryDir settings;
    QString path;
    std::unique_ptr<WindowHarness> h;

    explicit SkimWindow(const QString& ini = {}) {
        path = music.path() + QStringLiteral("/clock.wav");
        EXPECT_TRUE(WriteWav(path, ClockTone()));
        EXPECT_TRUE(QDir(music.path()).mkdir(QStringLiteral("sub")));
        EXPECT_TRUE(WriteWav(music.path() + QStringLiteral("/next.wav"), Sine(1, 440, -12)));
        if (!ini.isEmpty()) {
            EXPECT_TRUE(WriteBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")),
                                   ini.toUtf8()));
        }
        h = std::make_unique<WindowHarness>(music.path(), true, settings.path());
    }
    frmMain& w() { return h->w(); }
    FilePlayer& player() { return w().player(); }
    long Position() { return h->status("Position"); }

    // Plays the fixture and leaves it paused at `ms`, the file list focused.
    void PausedAt(std::int64_t ms) {
        if (w().State() == PlaybackState::Idle) {
            h->clickFile(0);
            ASSERT_EQ(w().State(), PlaybackState::Playing);
        }
        player().SeekTo(ms);
        player().Pause();
        w().File1->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), w().File1);
        ASSERT_EQ(w().State(), PlaybackState::Paused);
    }
};

// A key pressed where the file was paused near `from` (`before`: exactly where): the
// channel's position right after it lies between the target and the target plus the
// time that has passed since (`slackMs`).
struct Jump {
    long before;
    long after;
    long slackMs;
};

Jump PressFrom(SkimWindow& win, std::int64_t from, Qt::Key key, Qt::KeyboardModifiers mods) {
    win.PausedAt(from);
    QElapsedTimer t;
    t.start();
    const long before = win.Position();
    Key(key, mods);
    Settle(win.player());
    const long after = win.Position();
    return {before, after, long(t.elapsed()) + 1};
}

} // namespace

// Each key, from a place in the middle and near either end: the channel goes to the
// place given by the key's amount, clamped at the start; the pitch heard at the sink
// right after it is that of the second it went to.
TEST(SkimKeys, EachKeyJumpsByItsAmountAndIsHeardFromThere) {
    SkimWindow win;
    constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier, kShift = Qt::ShiftModifier,
                                    kCtrl = Qt::ControlModifier;
    struct Case {
        const char* what;
        std::int64_t from;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::int64_t by; // clamped to the file
    } const cases[] = {
        {"Right: 5 s on", 30500, Qt::Key_Right, kNone, 5000},
        {"Left: 5 s back", 30500, Qt::Key_Left, kNone, -5000},
        {"Shift+Right: 1 s on", 30500, Qt::Key_Right, kShift, 1000},
        {"Shift+Left: 1 s back", 30500, Qt::Key_Left, kShift, -1000},
        {"Ctrl+Right: a tenth on", 30500, Qt::Key_Right, kCtrl, kSeconds * 100},
        {"Ctrl+Left: a tenth back", 30500, Qt::Key_Left, kCtrl, -kSeconds * 100},
        {"Left near the start: to the start", 2500, Qt::Key_Left, kNone, -5000},
        {"Ctrl+Left near the start: to the start", 4000, Qt::Key_Left, kCtrl, -kSeconds * 100},
        {"Shift+Left at the start stays there", 0, Qt::Key_Left, kShift, -1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        ASSERT_TRUE(rec.Start());
        const Jump j = PressFrom(win, c.from, c.key, c.mods);
        ASSERT_GE(j.before, c.from);
        ASSERT_LT(j.before, c.from + 400); // still within the second it paused in
        const long to = std::max<long>(j.before + c.by, 0);
        EXPECT_EQ(win.w().State(), PlaybackState::Playing);
        EXPECT_GE(j.after, to - 1); // a millisecond lost to whole frames
        EXPECT_LE(j.after, to + j.slackMs);
        // Heard for 300 ms from there, within the second it went to.
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.Position() >= to + 300; }, 10000));
        win.player().Pause();
        const ToneFacts heard = AnalyseTone(rec.Stop());
        // Within half a step of 20 Hz: the second it went to, not a neighbour, even when a
        // busy machine lets a few milliseconds of the place before into the recording.
        EXPECT_NEAR(heard.frequency, FreqOf(int(to / 1000)), 9);
    }
}

// A jump past the end ends the file as if it had played to its end: with no other file
// selected below it, nothing plays any more.
TEST(SkimKeys, AJumpPastTheEndEndsTheFile) {
    SkimWindow win;
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        win.PausedAt((kSeconds - 2) * 1000 - 500);
        Key(Qt::Key_Right, mods);
        Settle(win.player());
        EXPECT_TRUE(QTest::qWaitFor([&] { return win.w().State() == PlaybackState::Idle; }, 10000));
    }
}

// Backspace goes back to where listening last started: the last skim, then the last
// seek (a click into the overview), then the click on the file (its start).
TEST(SkimKeys, BackspaceReplaysFromTheLastStart) {
    SkimWindow win;
    win.h->clickFile(0);
    ASSERT_EQ(win.w().State(), PlaybackState::Playing);
    win.w().File1->setFocus(Qt::OtherFocusReason);
    const auto replayLandsAt = [&](long start) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.Position() >= start + 700; }, 10000));
        win.player().Pause();
        QElapsedTimer t;
        t.start();
        Key(Qt::Key_Backspace);
        Settle(win.player());
        const long at = win.Position();
        EXPECT_GE(at, start - 1);
        EXPECT_LE(at, start + long(t.elapsed()) + 1);
        EXPECT_EQ(win.w().State(), PlaybackState::Playing);
    };
    // The start: nothing but the click yet.
    replayLandsAt(0);
    // Two skims: the second is where listening started.
    Key(Qt::Key_Right);
    Settle(win.player());
    win.player().Pause();
    const long paused = win.Position();
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Settle(win.player());
    replayLandsAt(paused + 1000);
    // Pressed again, it goes there again.
    replayLandsAt(paused + 1000);
    // A click into the overview.
    win.w().picAudition_Seek(0.5);
    replayLandsAt(30000);
}

// A held key: auto-repeats that reach the window before it is free again all count, yet
// make no more commands to the channel than one press; the last target wins.
TEST(SkimKeys, ABurstOfRepeatsEndsInOneSeekToTheLastTarget) {
    SkimWindow win;
    win.PausedAt(10500);
    QSignalSpy commands(&win.player(), &FilePlayer::soundMoved);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Settle(win.player());
    const qsizetype onePress = commands.size();
    ASSERT_GT(onePress, 0);

    win.PausedAt(10500);
    const long before = win.Position();
    commands.clear();
    QElapsedTimer t;
    t.start();
    Held(Qt::Key_Right, 7);
    Settle(win.player());
    const long at = win.Position();
    EXPECT_EQ(commands.size(), onePress);
    EXPECT_GE(at, before + 8 * 5000 - 1);
    EXPECT_LE(at, before + 8 * 5000 + long(t.elapsed()) + 1);
    // Its release does nothing more.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
    Settle(win.player());
    EXPECT_EQ(commands.size(), onePress);
}

// The skims never open the file again: its Match loudness gain holds, and the level at
// the sink after them is the level before them.
TEST(SkimKeys, TheMatchLoudnessGainHoldsAcrossSkims) {
    const QString ini = QStringLiteral("[Settings]\nMatchLoudness=1\nLoudnessTarget=-6\n");
    SkimWindow win(ini);
    const std::string native = toNative(win.path).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return MatchLoudness::Analysed(win.w().analyzer(), native).has_value(); }, 20000));
    Recorder rec;
    ASSERT_TRUE(rec.Start());
    win.h->clickFile(0);
    ASSERT_EQ(win.w().State(), PlaybackState::Playing);
    const QString gain = win.player().Loudness().GainText();
    ASSERT_FALSE(gain.isEmpty());
    ASSERT_NE(gain, QStringLiteral("0.0 dB"));
    win.w().File1->setFocus(Qt::OtherFocusReason);
    QSignalSpy opens(&win.player(), &FilePlayer::opening);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.Position() >= 1500; }, 10000));
    for (const auto& [key, mods] :
         {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_Right, Qt::ControlModifier},
          std::pair{Qt::Key_Left, Qt::ShiftModifier},
          std::pair{Qt::Key_Backspace, Qt::NoModifier}}) {
        Key(key, mods);
        Settle(win.player());
    }
    // 5 s and 6 s on, 1 s back, and back to there again: past 11 s.
    const long after = win.Position();
    EXPECT_GE(after, 11000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.Position() >= after + 1500; }, 10000));
    win.w().cmdStop_Click();
    const std::vector<std::int16_t> left = rec.Stop();
    EXPECT_EQ(opens.size(), 0);
    EXPECT_EQ(win.player().Loudness().GainText(), gain);

    const auto loud = [](std::int16_t v) { return std::abs(int(v)) > 300; };
    const auto first = std::find_if(left.begin(), left.end(), loud);
    const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
    ASSERT_GT(last - first, 3 * 44100);
    const auto rmsDb = [](auto from, auto to) {
        double sum = 0;
        for (auto i = from; i != to; ++i)
            sum += double(*i) * double(*i);
        return 10 * std::log10(sum / double(to - from) / (32768.0 * 32768.0));
    };
    // A second from the start (before the skims) against the last second (after them);
    // whole periods of each tone make the two comparable to a hundredth of a dB.
    const double before = rmsDb(first + 4410, first + 4410 + 44100);
    const double afterDb = rmsDb(last - 4410 - 44100, last - 4410);
    EXPECT_NEAR(afterDb, before, 0.1);
    EXPECT_GT(before, -12 - 3.01 + 3); // the gain is heard, not only shown
}

// The folder list keeps its arrow walk while a file plays (and Backspace is not Replay
// there); nothing goes to the channel for them.
TEST(SkimKeys, TheFolderListKeepsItsArrowWalk) {
    SkimWindow win;
    win.PausedAt(20000);
    const long paused = win.Position();
    QSignalSpy commands(&win.player(), &FilePlayer::soundMoved);
    FolderList& dirs = *win.w().Dir1;
    dirs.setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), &dirs);
    ASSERT_EQ(dirs.ListIndex(), -1);
    Key(Qt::Key_Right);
    Settle(win.player());
    EXPECT_EQ(dirs.ListIndex(), 0); // into the subfolders
    Key(Qt::Key_Left);
    Settle(win.player());
    EXPECT_EQ(dirs.ListIndex(), -1); // back to the folder shown
    Key(Qt::Key_Backspace);
    Settle(win.player());
    EXPECT_EQ(commands.size(), 0);
    EXPECT_EQ(win.Position(), paused);
    EXPECT_EQ(win.w().State(), PlaybackState::Paused);
}

// Bound to other keys in [Keys], the actions follow them; the arrows are then free.
TEST(SkimKeys, TheKeysSectionRebindsThem) {
    SkimWindow win(QStringLiteral("[Keys]\nSkimForward5s=Ctrl+F\nSkimBack5s=\n"));
    win.PausedAt(20000);
    const long paused = win.Position();
    QSignalSpy commands(&win.player(), &FilePlayer::soundMoved);
    Key(Qt::Key_Left);
    Settle(win.player());
    EXPECT_EQ(commands.size(), 0);
    EXPECT_EQ(win.Position(), paused);
    const Jump j = PressFrom(win, 20000, Qt::Key_F, Qt::ControlModifier);
    EXPECT_GE(j.after, j.before + 5000 - 1);
    EXPECT_LE(j.after, j.before + 5000 + j.slackMs);
}

// With nothing open the arrows stay the file list's own: a one-column list, where Left
// and Right move nothing and play nothing. While a file plays, Down still goes on to the
// next file.
TEST(SkimKeys, TheFileListKeepsItsOwnKeysWhileNothingIsOpen) {
    SkimWindow win;
    FileList& files = *win.w().File1;
    files.setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), &files);
    ASSERT_EQ(win.w().State(), PlaybackState::Idle);
    const QModelIndex first = files.currentIndex();
    ASSERT_TRUE(first.isValid());
    for (const auto& [key, mods] :
         {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_Left, Qt::NoModifier},
          std::pair{Qt::Key_Right, Qt::ShiftModifier},
          std::pair{Qt::Key_Right, Qt::ControlModifier},
          std::pair{Qt::Key_Backspace, Qt::NoModifier}}) {
        Key(key, mods);
        Settle(win.player());
        EXPECT_EQ(files.currentIndex(), first);
        EXPECT_EQ(win.w().State(), PlaybackState::Idle);
    }
    win.h->clickFile(0);
    ASSERT_EQ(win.w().State(), PlaybackState::Playing);
    Key(Qt::Key_Down);
    Settle(win.player());
    EXPECT_EQ(files.currentIndex().row(), 1);
    EXPECT_EQ(win.player().Current(), 1);
}
