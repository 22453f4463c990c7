/*
 * Drives the main window through WindowHarness and checks what the user sees and hears: layout,
 * playback of the file list's selection, the transport buttons, the progress bar and seeking,
 * error messages, drive and folder lists, and the home-page link. Most tests build a ToneFolder of
 * short generated tone files, open the window on its folder, click rows with clickFile and then
 * read the window's state, its title, the player's Current row and the status values the harness
 * reports. Warnings shown to the user are collected in h.dialogs->warnings, so an empty list means
 * no message box was raised. Some tests record the audio output and analyse its tone, and one
 * reruns a test in a child process without a sound server.
 */
#include "common/Conversions.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/NotifyBox.h"
#include "platform/desktop/DesktopLinkOpener.h"
#include "platform/desktop/QtDialogs.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "playback/MciStrings.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sonivane;
using namespace sonivane::test;

// Checks the fixed geometry and the initial captions, button rows, progress range, timer and ini
// path of a window opened with no folder.
TEST(MainWindow, LayoutCaptionsAndButtonRows) {
    WindowHarness h;
    frmMain& w = h.w();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Sonivane"));
    // The designed client area, and the audition strip below it.
    EXPECT_EQ(w.size(), QSize(w.PixelsX(7320), w.PixelsY(8130) + w.StripHeight()));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()); // fixed size
    EXPECT_EQ(w.Label2[0]->text(), QStringLiteral("Sonivane V0.95"));
    EXPECT_EQ(w.cmdPlay->text(), QStringLiteral(">"));
    // Each of the two rows is checked for buttons 1 to 6 only; index 0 of a row is not looked at.
    for (auto* row : {&w.cmdMove, &w.cmdCopy}) {
        for (int n = 1; n <= 6; ++n) {
            QPushButton* b = (*row)[size_t(n)];
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text(), QString::number(n));
            EXPECT_EQ(b->toolTip(), QStringLiteral("empty ( click right to edit )"));
            EXPECT_TRUE(b->isVisible());
            if (n > 1) {
                QPushButton* prev = (*row)[size_t(n - 1)];
                // Buttons sit side by side with a 3 pixel gap, so for a width of 40 the next
                // button starts 43 pixels after the previous one.
                EXPECT_EQ(b->x(), prev->x() + prev->width() + 3);
                EXPECT_EQ(b->y(), prev->y());
                EXPECT_EQ(b->size(), prev->size());
            }
        }
    }
    // The six buttons of a row fit beside the label and before the Delete button.
    EXPECT_LT(w.cmdMove[6]->geometry().right(), w.cmdDeleteFiles->x());
    // The progress strip and the notification box lie beyond the client area.
    EXPECT_GE(w.picBase->mapTo(&w, QPoint(0, 0)).x(), w.width());
    EXPECT_GE(w.picNotify->x(), w.width());
    // The bar's range is 0 to 32767 with a page step of about a tenth of it; the progress and seek
    // tests below map fractions and times onto this range.
    EXPECT_EQ(w.HScroll1->maximum(), 32767);
    EXPECT_EQ(w.HScroll1->pageStep(), 3276);
    EXPECT_TRUE(w.Timer1->isActive());
    // Current of -1 means the player has no row open.
    EXPECT_EQ(w.player().Current(), -1);
    EXPECT_TRUE(w.AppPath.endsWith(u'/'));
    EXPECT_EQ(w.IniFile, w.AppPath + QStringLiteral("Sonivane.ini"));
}

// Three tone files of 2 s each are made, so the clicked row 1 is b.wav, and the reported length is
// 2000 ms.
TEST(MainWindow, ClickPlaysAtOnce) {
    ToneFolder folder(2.0);
    WindowHarness h(folder.path());
    ASSERT_EQ(h.w().File1->ListCount(), 3);
    h.clickFile(1);
    EXPECT_EQ(h.w().windowTitle(), QStringLiteral("b.wav - Sonivane"));
    EXPECT_EQ(h.w().State(), PlaybackState::Playing);
    EXPECT_EQ(h.w().player().Current(), 1);
    EXPECT_EQ(h.status("Length"), 2000);
    // The position must pass 200 ms within 3 s, which shows the sound really runs rather than only
    // being opened.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.status("Position") > 200; }, 3000));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// Rows 0, 2 and 3 are selected and row 1 is not, so the play-through must skip b.wav; each caption
// change is recorded to prove the order.
TEST(MainWindow, SelectedFilesPlayOneAfterAnotherInListOrder) {
    ToneFolder folder(0.3, {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                            QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    WindowHarness h(folder.path());
    QStringList captions;
    QObject::connect(&h.w(), &QWidget::windowTitleChanged,
                     [&](const QString& t) { captions.append(t); });
    h.clickFile(0);
    h.clickFile(2, Qt::ControlModifier);
    h.clickFile(3, Qt::ControlModifier);
    // The end is reached when the state is Idle and Timer1 has stopped; four 0.3 s files leave
    // ample margin in 10 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return h.w().State() == PlaybackState::Idle && !h.w().Timer1->isActive(); }, 10000));
    EXPECT_EQ(captions,
              (QStringList{QStringLiteral("a.wav - Sonivane"), QStringLiteral("c.wav - Sonivane"),
                           QStringLiteral("d.wav - Sonivane")}));
    // After the last selected file the player has no current row.
    EXPECT_EQ(h.w().player().Current(), -1);
}

// Pause (or Stop) pressed after the first file's last frame was heard but before the tick
// that would start the next file: the play-through holds there in silence. Pause pressed
// again goes on with the next file; Play after Stop plays the file again from its start.
TEST(MainWindow, PauseOrStopBetweenTwoFilesHoldsThePlayThrough) {
    // Each case names the button that holds the play-through, the state it must leave, the button
    // that goes on, the title and the tone frequency expected after going on.
    const struct {
        const char* what;
        void (frmMain::*hold)();
        PlaybackState held;
        void (frmMain::*goOn)();
        const char* next;
        double frequency;
    } cases[] = {
        {"pause", &frmMain::cmdPause_Click, PlaybackState::Paused, &frmMain::cmdPause_Click,
         "b.wav - Sonivane", 660},
        {"stop", &frmMain::cmdStop_Click, PlaybackState::Stopped, &frmMain::cmdPlay_Click,
         "a.wav - Sonivane", 550},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // Each case builds a fresh folder and window so the two cases share no player state.
        ToneFolder folder(1.0); // a 550 Hz, b 660 Hz, c 770 Hz
        WindowHarness h(folder.path());
        frmMain& w = h.w();
        h.clickFile(0);
        // The Ctrl-click adds b.wav to the selection without interrupting a.wav, as the next
        // assertion shows.
        h.clickFile(1, Qt::ControlModifier);
        ASSERT_EQ(w.windowTitle(), QStringLiteral("a.wav - Sonivane"));
        // No event is handled while the last frame is awaited, so no tick has seen the end.
        for (int i = 0; i < 500 && h.status("Position") != 1000; ++i)
            QThread::msleep(10);
        // The sleep loop blocks the event loop, so Timer1 cannot run while a.wav reaches its full
        // 1000 ms and the move to b.wav has not yet happened.
        ASSERT_EQ(h.status("Position"), 1000);
        (w.*row.hold)();

        // Recording for 2.5 s spans more than two ticks; no loud second in it shows that no next
        // file started while held.
        Recorder silence;
        ASSERT_TRUE(silence.Start());
        QTest::qWait(2500); // more than two ticks
        const ToneFacts quiet = AnalyseTone(silence.Stop());
        EXPECT_LT(quiet.firstLoudSecond, 0) << quiet.frequency << " Hz heard";
        EXPECT_EQ(w.windowTitle(), QStringLiteral("a.wav - Sonivane"));
        EXPECT_EQ(w.State(), row.held);
        EXPECT_EQ(w.player().Current(), 0);

        (w.*row.goOn)();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.windowTitle() == QLatin1String(row.next) && h.status("Position") > 0; },
            5000));
        EXPECT_EQ(w.State(), PlaybackState::Playing);
        Recorder rec;
        ASSERT_TRUE(rec.Start());
        const ToneFacts heard = AnalyseTone(rec.Stop());
        EXPECT_NEAR(heard.frequency, row.frequency, 15);
        EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
    }
}

// Both rows are selected with SuppressClick raised, and File1_Click is then called once by hand,
// as a Ctrl-click on the first item would reach it while nothing plays.
TEST(MainWindow, CtrlClickOnFirstItemPlaysWhenNothingIsPlaying) {
    ToneFolder folder(2.0);
    WindowHarness h(folder.path());
    h.w().SuppressClick = true;
    h.w().File1->setSelected(0, true);
    h.w().File1->setSelected(1, true);
    h.w().SuppressClick = false;
    h.w().File1_Click();
    EXPECT_EQ(h.w().windowTitle(), QStringLiteral("a.wav - Sonivane"));
    EXPECT_EQ(h.w().State(), PlaybackState::Playing);
}

// The second Ctrl-click on row 1 deselects b.wav, leaving it the list index but not selected, so
// the single selected row 0 is the one played.
TEST(MainWindow, OneSelectedItemIsPlayedEvenWhenAnotherIsCurrent) {
    ToneFolder folder(2.0);
    WindowHarness h(folder.path());
    h.clickFile(0);
    h.clickFile(1, Qt::ControlModifier);
    h.clickFile(1, Qt::ControlModifier); // b is current again, a is the one selected
    EXPECT_EQ(h.w().File1->ListIndex(), 1);
    EXPECT_EQ(h.w().GetFile1SelCount(), 1);
    EXPECT_EQ(h.w().windowTitle(), QStringLiteral("a.wav - Sonivane"));
    EXPECT_EQ(h.w().player().Current(), 0);
}

// Walks Pause, Stop and Play through a fixed table of expected states, including repeats that must
// change nothing.
TEST(MainWindow, TransportStateTable) {
    ToneFolder folder(3.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    // With no file opened Pause must leave the state Idle.
    w.cmdPause_Click(); // nothing started: nothing sent
    EXPECT_EQ(w.State(), PlaybackState::Idle);
    h.clickFile(0);
    ASSERT_EQ(w.State(), PlaybackState::Playing);
    struct Step {
        void (frmMain::*press)();
        PlaybackState state;
    } steps[] = {{&frmMain::cmdPause_Click, PlaybackState::Paused},
                 {&frmMain::cmdPause_Click, PlaybackState::Playing},
                 {&frmMain::cmdStop_Click, PlaybackState::Stopped},
                 {&frmMain::cmdStop_Click, PlaybackState::Stopped},
                 {&frmMain::cmdPlay_Click, PlaybackState::Playing},
                 {&frmMain::cmdPause_Click, PlaybackState::Paused},
                 {&frmMain::cmdPlay_Click, PlaybackState::Playing}};
    for (const Step& s : steps) {
        (w.*s.press)();
        EXPECT_EQ(w.State(), s.state);
    }
    // Paused, the position holds.
    w.cmdPause_Click();
    // The position is read twice 300 ms apart; equal values show the paused sound does not
    // advance.
    const long held = h.status("Position");
    QTest::qWait(300);
    EXPECT_EQ(h.status("Position"), held);
    // A transport button gives the focus back to the file list.
    QTest::mouseClick(w.cmdStop, Qt::LeftButton);
    EXPECT_TRUE(w.File1->hasFocus());
}

// Each change of what plays is told once, in the order the buttons made it; a press
// that changes nothing tells nothing.
TEST(MainWindow, PlayerTellsEachChangeOfStateOnce) {
    ToneFolder folder(3.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    std::vector<PlaybackState> told;
    QObject::connect(&w.player(), &FilePlayer::stateChanged, &w,
                     [&](PlaybackState s) { told.push_back(s); });
    w.cmdPause_Click(); // nothing open
    w.cmdStop_Click();
    h.clickFile(0);
    w.cmdPause_Click();
    w.cmdPause_Click();
    w.cmdStop_Click();
    w.cmdStop_Click();
    w.cmdPlay_Click();
    using S = PlaybackState;
    EXPECT_EQ(told, (std::vector<S>{S::Playing, S::Paused, S::Playing, S::Stopped, S::Playing}));
    // The last state told must match the window's own view of the state.
    EXPECT_EQ(told.back(), w.State());
}

// The player walks the selection in the list's order both ways, skipping the files that
// are not selected; past the last one nothing plays, before the first nothing changes.
TEST(MainWindow, PlayerStepsThroughTheSelectionBothWays) {
    // Four files are made but only rows 1 and 3 are selected, so stepping must jump over rows 0
    // and 2.
    ToneFolder folder(3.0, {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                            QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    FilePlayer& player = w.player();
    h.clickFile(1);
    h.clickFile(3, Qt::ControlModifier);
    ASSERT_EQ(player.Current(), 1);
    const struct {
        void (FilePlayer::*step)();
        int row;
        PlaybackState state;
        const char* title;
    } steps[] = {
        {&FilePlayer::PlayNext, 3, PlaybackState::Playing, "d.wav - Sonivane"},
        {&FilePlayer::PlayPrevious, 1, PlaybackState::Playing, "b.wav - Sonivane"},
        {&FilePlayer::PlayPrevious, 1, PlaybackState::Playing, "b.wav - Sonivane"},
        {&FilePlayer::PlayNext, 3, PlaybackState::Playing, "d.wav - Sonivane"},
        {&FilePlayer::PlayNext, -1, PlaybackState::Idle, "d.wav - Sonivane"},
        {&FilePlayer::PlayPrevious, -1, PlaybackState::Idle, "d.wav - Sonivane"},
    };
    for (const auto& s : steps) {
        (player.*s.step)();
        EXPECT_EQ(player.Current(), s.row);
        EXPECT_EQ(w.State(), s.state);
        EXPECT_EQ(w.windowTitle(), QLatin1String(s.title));
    }
    EXPECT_TRUE(h.dialogs->warnings.isEmpty());
}

// A seek by an amount goes from where the sound is, and never before the start. With
// nothing open it does nothing.
TEST(MainWindow, PlayerSeeksByAnAmountWithinTheFile) {
    // A 10 s tone leaves room for an 8000 ms seek forward.
    ToneFolder folder(10.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    // With nothing open SeekBy must not open or start anything.
    w.player().SeekBy(5000);
    EXPECT_EQ(w.State(), PlaybackState::Idle);
    h.clickFile(0);
    w.player().SeekBy(8000);
    EXPECT_GE(h.status("Position"), 8000);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    // A backward seek far past the start lands between 0 and the previous place, and playback
    // continues.
    w.player().SeekBy(-100000);
    EXPECT_LT(h.status("Position"), 8000);
    EXPECT_GE(h.status("Position"), 0);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
}

// Maps fractions to the bar's 0 to 32767 range and to a rounded percent in both labels.
TEST(MainWindow, ProgressTable) {
    WindowHarness h;
    struct Progress {
        float fraction;
        int scroll;
        const char* percent;
    } progress[] = {{62700.0f / 125400.0f, 16384, "50%"},
                    {0.0f, 0, "0%"},
                    {1.0f, 32767, "100%"},
                    {1.5f, 32767, "100%"},
                    {-0.2f, 0, "0%"},
                    {0.125f, 4096, "13%"}};
    for (const Progress& p : progress) {
        h.w().SetProgressValue(p.fraction);
        EXPECT_EQ(h.w().HScroll1->value(), p.scroll) << p.fraction;
        EXPECT_EQ(h.w().lblProgressValue[0]->text(), QString::fromLatin1(p.percent));
        EXPECT_EQ(h.w().lblProgressValue[1]->text(), QString::fromLatin1(p.percent));
    }
    // Setting the bar from code must not be taken as a user seek, so LastSeekValue stays 0.
    EXPECT_EQ(h.w().LastSeekValue, 0); // the program's own scroll moves never seek
}

// Checks that Timer1_Timer shows length, position and bar value, and that moving the bar seeks.
TEST(MainWindow, TickShowsPositionAndScrollSeeks) {
    ToneFolder folder(4.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    // A tick with nothing open shows 0:00 and leaves the bar at 0.
    w.Timer1_Timer(); // nothing open
    EXPECT_EQ(w.lblGesamt->text(), QStringLiteral("0:00"));
    EXPECT_EQ(w.HScroll1->value(), 0);
    h.clickFile(0);
    // 16384 of 32767 on a 4 s file is about 2000 ms, so lblAkt shows 0:02 at once and the sound
    // plays from there.
    w.HScroll1->setValue(16384); // as a drag of the thumb does
    EXPECT_EQ(w.LastSeekValue, 16384);
    EXPECT_EQ(w.lblAkt->text(), QStringLiteral("0:02"));
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    // After 200 ms the position must lie between 2000 and 3000 ms, which shows the seek took
    // effect.
    QTest::qWait(200);
    const long pos = h.status("Position");
    EXPECT_GE(pos, 2000);
    EXPECT_LT(pos, 3000);
    w.Timer1_Timer();
    EXPECT_EQ(w.lblGesamt->text(), QStringLiteral("0:04"));
    EXPECT_EQ(w.lblAkt->text(), QStringLiteral("0:02"));
    // The tick moves the bar back near 16384 as the sound goes on; 2000 covers the time played
    // since the seek.
    EXPECT_NEAR(w.HScroll1->value(), 16384, 2000);
    // While the left button holds the thumb, ticks change nothing.
    h.input->leftButton = true;
    w.lblAkt->setText(QStringLiteral("x"));
    w.Timer1_Timer();
    EXPECT_EQ(w.lblAkt->text(), QStringLiteral("x"));
}

// Every seek of the user seeks, also back to the place of the last seek once playback has
// gone on from there. Play with the bar already at 0 goes on where it stood; from
// elsewhere it starts again at the beginning.
TEST(MainWindow, ASeekBackToTheLastSeekPlaceSeeksAgain) {
    ToneFolder folder(6.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    h.clickFile(0);
    // 16384 of 32767 on a 6 s file is about 3000 ms.
    w.HScroll1->setValue(16384); // 3 s
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.status("Position") >= 4000; }, 5000));
    w.Timer1_Timer(); // the bar follows the sound
    // Once playback reaches 4000 ms the tick puts the bar near 21845, well past 16384 plus 2000.
    ASSERT_GT(w.HScroll1->value(), 16384 + 2000);
    // The bar gets the same value as the last seek; it must still seek, bringing the position back
    // to between 3000 and 3900 ms.
    w.HScroll1->setValue(16384); // dragged back to the same place
    long pos = h.status("Position");
    EXPECT_GE(pos, 3000);
    EXPECT_LT(pos, 3900);
    EXPECT_EQ(w.lblAkt->text(), QStringLiteral("0:03"));

    // From the bar elsewhere, Play starts at the beginning.
    w.cmdPlay_Click();
    EXPECT_LT(h.status("Position"), 900);
    EXPECT_EQ(w.State(), PlaybackState::Playing);

    // The bar still at 0 (no tick yet): paused and played again, it goes on.
    h.clickFile(1);
    // Stopping Timer1 keeps the bar at 0 while the sound advances, setting up Play from a bar that
    // already reads 0.
    w.Timer1->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.status("Position") >= 600; }, 3000));
    w.cmdPause_Click();
    ASSERT_EQ(w.HScroll1->value(), 0);
    const long paused = h.status("Position");
    w.cmdPlay_Click();
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    pos = h.status("Position");
    // Play here resumes from the paused place rather than restarting, so the position is at least
    // the paused one and keeps growing.
    EXPECT_GE(pos, paused);
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.status("Position") > paused + 100; }, 3000));
}

TEST(MainWindow, FileThatCannotBeOpenedGivesMessage) {
    ToneFolder folder(0.3, {QStringLiteral("good.wav")});
    // broken.wav holds only text, and sorts before good.wav, which makes it row 0.
    ASSERT_TRUE(WriteBytes(toNative(folder.path() + QStringLiteral("/broken.wav")),
                           QByteArray("this is not a sound file at all, only text\n")));
    WindowHarness h(folder.path());
    ASSERT_EQ(h.w().File1->ListCount(), 2);
    h.clickFile(0); // broken.wav
    // Exactly one warning is raised, prefixed with the player's error marker.
    ASSERT_EQ(h.dialogs->warnings.size(), 1);
    EXPECT_TRUE(h.dialogs->warnings[0].startsWith(QStringLiteral("MCI-Err: ")));
    // The reason is the file's, not the last typed open's "no such device here".
    EXPECT_NE(h.dialogs->warnings[0],
              QStringLiteral("MCI-Err: ") + FilePlayer::ErrorString(MCIERR_NO_SUCH_DEVICE_TYPE));
    // The failed open leaves the player Idle, while the title still names the clicked file.
    EXPECT_EQ(h.w().State(), PlaybackState::Idle);
    EXPECT_EQ(h.w().windowTitle(), QStringLiteral("broken.wav - Sonivane"));
}

// Names with quotes, a backslash, words that look like player commands, markup, and raw native
// bytes must each open their own file.
TEST(MainWindow, HostileNamesPlayTheRightFile) {
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("a \"quoted\" b.wav"), QStringLiteral("back\\slash.wav"),
                            QStringLiteral("x alias voice1 type AVIVideo.wav"),
                            QStringLiteral("<span style='color:white'>x.wav"),
                            fromNative(QByteArray("caf\xe9.wav"))};
    int ms = 500;
    // Each tone is written under a plain temporary name and renamed, so only the rename handles
    // the unusual name; lengths rise by 250 ms, 500 ms for the first name up to 1500 ms for the
    // fifth.
    for (const QString& n : names) {
        MakeTone(dir.path(), QStringLiteral("t.tmp.wav"), ms / 1000.0);
        ASSERT_EQ(::rename(toNative(dir.path() + QStringLiteral("/t.tmp.wav")).constData(),
                           toNative(dir.path() + u'/' + n).constData()),
                  0);
        ms += 250;
    }
    WindowHarness h(dir.path());
    ASSERT_EQ(h.w().File1->ListCount(), names.size());
    for (int i = 0; i < h.w().File1->ListCount(); ++i) {
        const QString name = h.w().File1->List(i);
        // The list may sort the names differently from the names list, so the expected length is
        // found from the name's place in it.
        const int expected = int(names.indexOf(name));
        ASSERT_GE(expected, 0) << name.toStdString();
        h.clickFile(i);
        EXPECT_EQ(h.w().State(), PlaybackState::Playing) << name.toStdString();
        // A length matching that index proves the clicked row opened the file of that name and no
        // other.
        EXPECT_EQ(h.status("Length"), 500 + 250 * expected) << name.toStdString();
    }
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

TEST(MainWindow, UnreadableDriveReturnsToLastGoodDrive) {
    QTemporaryDir good;
    WindowHarness h(QString(), true);
    // The first volume path does not exist; the second is a real folder with a label, listed as
    // path followed by the label in brackets.
    h.volumes->volumes = {{QStringLiteral("/nonexistent-volume"), QString()},
                          {good.path(), QStringLiteral("Card")}};
    h.w().Drive1->Refresh();
    const QString goodText = good.path() + QStringLiteral(" [Card]");
    ASSERT_TRUE(h.w().Drive1->setDrive(goodText));
    // A drive that can be read becomes LastGoodDrive and the folder list moves to it.
    EXPECT_EQ(h.w().LastGoodDrive, goodText);
    EXPECT_EQ(h.w().Dir1->Path(), good.path());
    // Choosing the missing volume raises one warning naming it and puts the drive list back on the
    // last good drive with the folder unchanged.
    ASSERT_TRUE(h.w().Drive1->setDrive(QStringLiteral("/nonexistent-volume")));
    EXPECT_EQ(h.dialogs->warnings,
              QStringList{QStringLiteral("Error accessing /nonexistent-volume")});
    EXPECT_EQ(h.w().Drive1->Drive(), goodText);
    EXPECT_EQ(h.w().Dir1->Path(), good.path());
}

// Checks the selection counting and walking helpers and how full names are built from the folder
// and a file name.
TEST(MainWindow, SelectionQueriesAndFullNames) {
    ToneFolder folder(0.1,
                      {QStringLiteral("1.wav"), QStringLiteral("2.wav"), QStringLiteral("3.wav")});
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    EXPECT_EQ(w.GetFile1SelCount(), 0);
    EXPECT_EQ(w.GetFile1FirstSelected(), -1);
    w.SuppressClick = true;
    w.File1->setSelected(1, true);
    w.File1->setSelected(2, true);
    w.SuppressClick = false;
    EXPECT_EQ(w.GetFile1SelCount(), 2);
    EXPECT_EQ(w.GetFile1FirstSelected(), 1);
    // GetFile1NextSelected returns the next selected row after the one given, or -1 when there is
    // none, including for a row past the list's end.
    EXPECT_EQ(w.GetFile1NextSelected(1), 2);
    EXPECT_EQ(w.GetFile1NextSelected(2), -1);
    EXPECT_EQ(w.GetFile1NextSelected(99), -1);
    EXPECT_EQ(w.GetFullFilename(2), folder.path() + QStringLiteral("/3.wav"));
    w.Dir1->setPath(QStringLiteral("/"));
    // Joining to the root folder gives a single slash, not two.
    EXPECT_EQ(w.GetFullFilenameByFilename(QStringLiteral("a.wav")), QStringLiteral("/a.wav"));
    EXPECT_EQ(w.GetFile1SelCount(), 0); // changing the folder empties the selection
}

TEST(MainWindow, SelectionQueriesFollowOverlappingAndSplitRanges) {
    // Eight empty files named 0.wav to 7.wav are enough for the list; none is played.
    QTemporaryDir dir;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(WriteBytes(toNative(dir.path() + QStringLiteral("/%1.wav").arg(i)), {}));
    WindowHarness h(dir.path());
    frmMain& w = h.w();
    QItemSelectionModel* model = w.File1->selectionModel();
    const auto rows = [&](int first, int last) {
        return QItemSelection(w.File1->model()->index(first, 0), w.File1->model()->index(last, 0));
    };
    w.SuppressClick = true;
    // Selecting 1 to 4 and 3 to 5, then deselecting 3, leaves the split ranges 1 to 2 and 4 to 5;
    // row 7 is added on its own.
    model->select(rows(1, 4), QItemSelectionModel::Select);
    model->select(rows(3, 5), QItemSelectionModel::Select);   // overlaps
    model->select(rows(3, 3), QItemSelectionModel::Deselect); // splits
    model->select(rows(7, 7), QItemSelectionModel::Select);
    w.SuppressClick = false;
    // Selected: 1, 2, 4, 5, 7.
    EXPECT_EQ(w.GetFile1SelCount(), 5);
    // Each pair is a start row and the next selected row after it; a start of -1 finds the first
    // selected row, and starts of 7 or 100 find none.
    const int expectedNext[][2] = {{-1, 1}, {0, 1}, {1, 2}, {2, 4},  {3, 4},
                                   {4, 5},  {5, 7}, {6, 7}, {7, -1}, {100, -1}};
    for (const auto& [base, next] : expectedNext)
        EXPECT_EQ(w.GetFile1NextSelected(base), next) << base;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w.File1->Selected(i), i == 1 || i == 2 || i == 4 || i == 5 || i == 7) << i;
}

TEST(MainWindow, StartsInAWorkingFolderWhoseNameIsNotUtf8) {
    QTemporaryDir dir;
    // The folder name is built from raw native bytes, and compared later as bytes rather than as
    // text.
    const QByteArray folder = toNative(dir.path()) + "/caf\xe9 takes";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_TRUE(WriteBytes(folder + "/take 1.wav", {}));
    const QByteArray before = toNative(WorkingFolder());
    // The window is made with no folder given, so it starts in the process's working folder.
    ASSERT_EQ(::chdir(folder.constData()), 0);
    WindowHarness h;
    // The previous working folder is restored right away so later tests do not run inside this
    // folder.
    ASSERT_EQ(::chdir(before.constData()), 0);
    EXPECT_EQ(toNative(h.w().Dir1->Path()), folder);
    EXPECT_EQ(h.w().File1->ListCount(), 1);
    EXPECT_EQ(toNative(h.w().GetFullFilename(0)), folder + "/take 1.wav");
}

TEST(MainWindow, FolderListIndexScheme) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Music/Rock")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Music/Jazz")));
    WindowHarness h(dir.path() + QStringLiteral("/Music"));
    FolderList* d = h.w().Dir1;
    // Index -1 is the open folder and -2 its parent; indexes from 0 are its subfolders in sorted
    // order, so Jazz comes before Rock.
    EXPECT_EQ(d->ListIndex(), -1);
    EXPECT_EQ(d->List(-1), dir.path() + QStringLiteral("/Music"));
    EXPECT_EQ(d->List(-2), dir.path());
    EXPECT_EQ(d->ListCount(), 2);
    EXPECT_EQ(d->List(0), dir.path() + QStringLiteral("/Music/Jazz"));
    EXPECT_EQ(d->List(1), dir.path() + QStringLiteral("/Music/Rock"));
    // A missing folder is refused and the path stays where it was.
    EXPECT_FALSE(d->setPath(dir.path() + QStringLiteral("/missing")));
    EXPECT_EQ(d->Path(), dir.path() + QStringLiteral("/Music"));
}

// The home-page label hands its address to the services' browser (a recording stand-in
// here), and a browser that cannot be started leaves the window as it was.
TEST(MainWindow, HomepageLabelOpensTheHomePageThroughTheServices) {
    // Both a browser that opens and one that fails must end the same way for the window.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "no browser" : "browser");
        WindowHarness h;
        h.links->fail = fail;
        QTest::mouseClick(h.w().lblHomepage, Qt::LeftButton);
        // The address is handed over exactly once per click.
        ASSERT_EQ(h.links->opened.size(), 1);
        EXPECT_EQ(h.links->opened.constFirst(),
                  QUrl(QStringLiteral("http://sonivane.example.org")));
        // No override cursor may remain, whether the open succeeded or failed.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the wait cursor is gone again
        EXPECT_TRUE(h.dialogs->warnings.isEmpty());
        EXPECT_TRUE(h.w().isVisible());
    }
}

// The real opener on a desktop that has no browser (the offscreen platform opens no
// address): an error that names the address, not a silent false.
TEST(MainWindow, DesktopLinkOpenerNamesTheAddressItCouldNotOpen) {
    DesktopLinkOpener opener;
    const Result<LinkError> result =
        opener.Open(QUrl(QStringLiteral("http://sonivane.example.org")));
    // The result carries the NotOpened kind and a message containing the address.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.kind(), LinkError::NotOpened);
    EXPECT_TRUE(result.message().contains(QStringLiteral("http://sonivane.example.org")))
        << result.message().toStdString();
}

TEST(MainWindow, MessageBoxIsThePlainTextWarning) {
    QtDialogs dialogs;
    QWidget owner;
    dialogs.setMainWindow(&owner);
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Warning shows a modal box and blocks, so a timer firing inside its event loop reads the
    // box's properties and accepts it to let Warning return.
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->accept();
    });
    // Markup in the text must appear literally, which the plain text format ensures.
    dialogs.Warning(QStringLiteral("<b>x.wav</b>"));
    EXPECT_EQ(title, QStringLiteral("Sonivane"));
    EXPECT_EQ(text, QStringLiteral("<b>x.wav</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
}

// Closing the window while a file plays must close the player and stop Timer1.
TEST(MainWindow, ClosingWhilePlayingStopsTheSound) {
    ToneFolder folder(3.0);
    WindowHarness h(folder.path());
    h.clickFile(0);
    ASSERT_EQ(h.w().State(), PlaybackState::Playing);
    h.w().close();
    EXPECT_FALSE(h.w().isVisible());
    // The status helper reports -1 once nothing is open.
    EXPECT_EQ(h.status("Position"), -1); // closed
    EXPECT_FALSE(h.w().Timer1->isActive());
}

// Without a sound output, a click on a good file says so, not that the file cannot be
// played (the answer of a typed open that would follow).
TEST(MainWindowWithoutServer, ClickNamesTheMissingSoundOutput) {
    // The same test binary runs as parent and child; the environment variable tells them apart, so
    // the parent skips when it is itself a child.
    if (qEnvironmentVariableIsSet("SONIVANE_WINDOW_CHILD"))
        GTEST_SKIP() << "runs in the parent only";
    int exitCode = -1;
    // The named child test runs in a new process without a sound server, and exit code 0 means it
    // passed.
    RunTestInChildWithoutServer(QStringLiteral("MainWindowChild.ClickWithoutServer"),
                                "SONIVANE_WINDOW_CHILD", &exitCode);
    EXPECT_EQ(exitCode, 0);
}

TEST(MainWindowChild, ClickWithoutServer) {
    // Run directly, without the variable, this test is skipped, since a sound server would be
    // present.
    if (!qEnvironmentVariableIsSet("SONIVANE_WINDOW_CHILD"))
        GTEST_SKIP() << "runs as a child of MainWindowWithoutServer";
    ToneFolder folder(0.3, {QStringLiteral("good.wav")});
    WindowHarness h(folder.path());
    h.clickFile(0);
    ASSERT_EQ(h.dialogs->warnings.size(), 1);
    // The warning must name the unavailable device, the error reached before the file is ever
    // examined.
    EXPECT_EQ(h.dialogs->warnings[0],
              QStringLiteral("MCI-Err: ") + FilePlayer::ErrorString(MCIERR_DEVICE_UNAVAILABLE));
    EXPECT_EQ(h.w().State(), PlaybackState::Idle);
}
