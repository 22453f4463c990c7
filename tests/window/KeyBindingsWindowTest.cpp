// The [Keys] section of the settings file, through the real window and its key events.
#include "audition/AuditionStrip.h"
#include "file_ops/TargetFolders.h"
#include "main_window/FileList.h"
#include "platform/files/NativePath.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

bool Exists(const QString& path) {
    struct stat st {};
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// The program's folder with its settings file.
struct SettingsFolder {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QByteArray ini() const { return toNative(dir.path() + QStringLiteral("/Sonivane.ini")); }
    QByteArray bytes() const { return ReadBytes(ini()); }
    void write(const QByteArray& data) const { ASSERT_TRUE(WriteBytes(ini(), data)); }
};

} // namespace

TEST(KeyBindingsWindow, KeysSectionRebindsTheWindowsKeys) {
    ToneFolder music(2.0);
    QTemporaryDir target;
    SettingsFolder settings;
    settings.write("[Keys]\nMoveTo2=F6\nUndo=Ctrl+Y\nStop=F8\n");
    WindowHarness h(music.path(), true, settings.path());
    frmMain& w = h.w();
    w.Targets->SetPath(2, target.path());
    const QString a = music.file(QStringLiteral("a.wav"));
    const QString moved = target.path() + QStringLiteral("/a.wav");

    h.clickFile(0);
    ASSERT_EQ(w.State(), PlaybackState::Playing);
    QTest::keyClick(w.File1, Qt::Key_F8);
    EXPECT_EQ(w.State(), PlaybackState::Stopped);

    // 2 has lost its move; F6 has it.
    QTest::keyClick(w.File1, Qt::Key_2);
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(moved));
    QTest::keyClick(w.File1, Qt::Key_F6);
    EXPECT_FALSE(Exists(a));
    EXPECT_TRUE(Exists(moved));

    // Ctrl+Z has lost the undo; Ctrl+Y takes the move back.
    QTest::keyClick(w.File1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Exists(moved));
    QTest::keyClick(w.File1, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(moved));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// A key bound to a letter never reaches the file list's type-ahead, which would select
// and play the file that starts with it.
TEST(KeyBindingsWindow, LetterBoundToAnActionIsNotTypedIntoTheList) {
    ToneFolder music(2.0, {QStringLiteral("a.wav"), QStringLiteral("r.wav")});
    QTemporaryDir target;
    SettingsFolder settings;
    settings.write("[Keys]\nMoveTo1=R\n");
    WindowHarness h(music.path(), true, settings.path());
    frmMain& w = h.w();
    w.Targets->SetPath(1, target.path());
    h.clickFile(0);
    QTest::keyClick(w.File1, Qt::Key_R, Qt::NoModifier);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_TRUE(Exists(music.file(QStringLiteral("r.wav"))));
}

TEST(KeyBindingsWindow, BadEntryKeepsTheDefaultKeyAndIsLoggedOnce) {
    ToneFolder music;
    QTemporaryDir target;
    SettingsFolder settings;
    settings.write("[Keys]\nUndo=Ctrl+Nope\n");
    LogCapture log;
    WindowHarness h(music.path(), true, settings.path());
    frmMain& w = h.w();
    w.Targets->SetPath(1, target.path());
    int told = 0;
    for (const LogLine& line : log.Lines(QtWarningMsg, QStringLiteral("sonivane.settings")))
        told += line.text.contains(QStringLiteral("Undo=Ctrl+Nope")) ? 1 : 0;
    EXPECT_EQ(told, 1);

    const QString a = music.file(QStringLiteral("a.wav"));
    h.clickFile(0);
    QTest::keyClick(w.File1, Qt::Key_1);
    ASSERT_FALSE(Exists(a));
    QTest::keyClick(w.File1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Exists(a));
}

// The window reads the section and never writes it: a save after a change keeps every
// byte of it, its odd spacing, line ends, comments and bad entries included.
TEST(KeyBindingsWindow, SaveKeepsTheKeysSectionByteForByte) {
    ToneFolder music;
    SettingsFolder settings;
    const QByteArray keys = "; my keys\r\n[Keys]\r\n  Undo = Ctrl+Y \r\nBogus=Whatever\n"
                            "Rename=\n;end\n\n";
    settings.write(keys + "[Settings]\nLeft=10\nTop=20\n");
    {
        WindowHarness h(music.path(), true, settings.path());
        h.w().Targets->SetPath(5, music.path());
        h.window->close();
    }
    const QByteArray saved = settings.bytes();
    EXPECT_TRUE(saved.startsWith(keys)) << saved.toStdString();
    EXPECT_TRUE(saved.contains("CopyMoveToPath5=" + toNative(music.path()))) << saved.toStdString();
}

TEST(KeyBindingsWindow, ToolTipsNameTheKeys) {
    const struct {
        const char* what;
        QByteArray keys;
        QString move, copy, rename, remove, play;
    } cases[] = {
        {"defaults", "", QStringLiteral("Keys: 1, 2, 3, 4, 5, 6"),
         QStringLiteral("Keys: Shift+1, Shift+2, Shift+3, Shift+4, Shift+5, Shift+6"),
         QStringLiteral("Key: F2"),
         QStringLiteral("Keys: Del, Clear\nDelete for good: Shift+Del, Shift+Clear"), QString()},
        {"rebound", "[Keys]\nMoveTo3=F9\nRename=F3\nPlay=Space\nDeleteForGood=\nDelete=Ctrl+D\n",
         QStringLiteral("Keys: 1, 2, F9, 4, 5, 6"),
         QStringLiteral("Keys: Shift+1, Shift+2, Shift+3, Shift+4, Shift+5, Shift+6"),
         QStringLiteral("Key: F3"), QStringLiteral("Key: Ctrl+D"), QStringLiteral("Key: Space")},
    };
    ToneFolder music;
    for (const auto& c : cases) {
        SettingsFolder settings;
        settings.write(c.keys);
        WindowHarness h(music.path(), true, settings.path());
        frmMain& w = h.w();
        EXPECT_EQ(w.lblMove->toolTip(), c.move) << c.what;
        EXPECT_EQ(w.lblCopy->toolTip(), c.copy) << c.what;
        EXPECT_EQ(w.cmdRename->toolTip(), c.rename) << c.what;
        EXPECT_EQ(w.cmdDeleteFiles->toolTip(), c.remove) << c.what;
        EXPECT_EQ(w.cmdPlay->toolTip(), c.play) << c.what;
        // The target buttons keep showing their folders.
        EXPECT_EQ(w.cmdMove[3]->toolTip(), QStringLiteral("empty ( click right to edit )"))
            << c.what;
    }
}

// Ctrl+L turns loop mode on for the file that plays and the files opened after it, shows
// it beside the facts, and turns it off again: the file then ends and the next plays.
TEST(KeyBindingsWindow, CtrlLLoopsTheFileThatPlaysAndTheNextOnes) {
    ToneFolder music(0.3);
    WindowHarness h(music.path());
    frmMain& w = h.w();
    const auto loopStatus = [&w] {
        std::string answer;
        EXPECT_EQ(w.Mci("status voice1 loop", &answer, 16), 0u);
        return answer;
    };
    auto* mark = w.picAudition->findChild<QLabel*>(QStringLiteral("loopMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisible());
    EXPECT_TRUE(mark->toolTip().contains(QStringLiteral("Ctrl+L")));

    h.clickFile(0);
    ASSERT_EQ(w.State(), PlaybackState::Playing);
    QTest::keyClick(w.File1, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(loopStatus(), "on");
    // Three times the file's length later it still plays, and no other file has come.
    QTest::qWait(900);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    EXPECT_EQ(w.player().Current(), 0);

    // The mode carries over to the next file.
    h.clickFile(1);
    ASSERT_EQ(w.player().Current(), 1);
    EXPECT_EQ(loopStatus(), "on");

    QTest::keyClick(w.File1, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(mark->isVisible());
    EXPECT_EQ(loopStatus(), "off");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.player().Current() != 1; }, 3000));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}
