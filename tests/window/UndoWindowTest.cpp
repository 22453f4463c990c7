// Ctrl+Z through the real window and the real sound server: each operation taken back,
// newest first, and the file that comes back into the folder on show plays again.
#include "file_ops/FileOperations.h"
#include "file_ops/TargetFolders.h"
#include "file_ops/UndoHistory.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/ShellFileOperation.h"
#include "support/FileFixtures.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

[[maybe_unused]] ::testing::Environment* const privateTrash =
    ::testing::AddGlobalTestEnvironment(new PrivateTrash);

// a.wav (2 s), b.wav (2.5 s), c.wav (3 s) on show, and two target folders. The lengths
// tell which file the channel has open.
class UndoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(src.isValid() && dst3.isValid() && dst4.isValid());
        a = MakeTone(src.path(), QStringLiteral("a.wav"), 2.0, 440);
        b = MakeTone(src.path(), QStringLiteral("b.wav"), 2.5, 550);
        c = MakeTone(src.path(), QStringLiteral("c.wav"), 3.0, 660);
        for (const QString& f : {a, b, c})
            original.append(Bytes(f));
        h = std::make_unique<WindowHarness>(src.path());
        w().Targets->SetPath(3, dst3.path());
        w().Targets->SetPath(4, dst4.path());
        ASSERT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    }
    frmMain& w() { return h->w(); }
    ScriptedDialogs& dialogs() { return *h->dialogs; }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w().File1, key, modifiers);
    }
    // Ctrl+Z acts whichever pane has the focus.
    void CtrlZ(QWidget* pane = nullptr) {
        if (!pane)
            pane = w().File1;
        pane->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
    }
    bool Advancing() {
        const long start = h->status("Position");
        return start >= 0 &&
               QTest::qWaitFor([&] { return h->status("Position") > start + 100; }, 3000);
    }
    // The file is listed, the only one selected, and plays from the channel.
    void ExpectBackAndPlaying(const QString& name, long lengthMs) {
        const int row = int(Names(*w().File1).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        EXPECT_EQ(SelectedRows(*w().File1), QList<int>{row});
        EXPECT_EQ(w().windowTitle(), name + QStringLiteral(" - Sonivane"));
        EXPECT_EQ(w().State(), PlaybackState::Playing);
        EXPECT_EQ(h->status("Length"), lengthMs);
        EXPECT_TRUE(Advancing()) << name.toStdString();
    }
    void ExpectAllBack() {
        const QString files[] = {a, b, c};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Bytes(files[i]), original[i]) << files[i].toStdString();
    }
    void ExpectNoWarnings() {
        EXPECT_TRUE(dialogs().warnings.isEmpty()) << dialogs().warnings.join(u'\n').toStdString();
    }

    QTemporaryDir src, dst3, dst4;
    QString a, b, c;
    QList<QByteArray> original;
    std::unique_ptr<WindowHarness> h;
};

} // namespace

TEST_F(UndoWindow, KeyThreeThenCtrlZBringsTheFileBackSelectedAndPlaying) {
    h->clickFile(1);
    Key(Qt::Key_3);
    ASSERT_EQ(Names(*w().File1), (QStringList{"a.wav", "c.wav"}));
    ASSERT_EQ(w().windowTitle(), QStringLiteral("c.wav - Sonivane"));

    QElapsedTimer timer;
    timer.start();
    CtrlZ();
    EXPECT_GE(timer.elapsed(), 300); // the hourglass is seen
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    EXPECT_TRUE(Entries(dst3.path()).isEmpty());
    ExpectAllBack();
    ExpectBackAndPlaying(QStringLiteral("b.wav"), 2500);

    // Nothing left to undo: nothing happens, and b plays on.
    const long position = h->status("Position");
    CtrlZ();
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    EXPECT_GE(h->status("Position"), position);
    ExpectBackAndPlaying(QStringLiteral("b.wav"), 2500);
    ExpectNoWarnings();
}

// Move, copy, delete to the trash and rename, then Ctrl+Z four times: newest first.
TEST_F(UndoWindow, EveryKindIsUndoneNewestFirst) {
    h->clickFile(0);
    Key(Qt::Key_3);                    // a -> dst3; b plays
    Key(Qt::Key_4, Qt::ShiftModifier); // a copy of b in dst4
    ASSERT_EQ(Bytes(dst4.path() + QStringLiteral("/b.wav")), original[1]);
    h->clickFile(1);
    dialogs().confirmAnswers = {true};
    Key(Qt::Key_Delete); // c to the trash
    ASSERT_EQ(Bytes(PrivateTrash::Files() + QStringLiteral("c.wav")), original[2]);
    h->clickFile(0);
    dialogs().inputAnswers = {QStringLiteral("renamed.wav")};
    Key(Qt::Key_F2);
    ASSERT_EQ(Names(*w().File1), (QStringList{"renamed.wav"}));

    CtrlZ();
    EXPECT_EQ(Names(*w().File1), (QStringList{"b.wav"}));
    ExpectBackAndPlaying(QStringLiteral("b.wav"), 2500);

    CtrlZ(w().Dir1);
    EXPECT_EQ(Names(*w().File1), (QStringList{"b.wav", "c.wav"}));
    EXPECT_FALSE(Exists(PrivateTrash::Files() + QStringLiteral("c.wav")));
    ExpectBackAndPlaying(QStringLiteral("c.wav"), 3000);

    // The copy goes to the trash; the folder on show does not change and c plays on.
    CtrlZ(w().Drive1);
    EXPECT_TRUE(Entries(dst4.path()).isEmpty());
    EXPECT_EQ(Bytes(PrivateTrash::Files() + QStringLiteral("b.wav")), original[1]);
    EXPECT_EQ(Names(*w().File1), (QStringList{"b.wav", "c.wav"}));
    ExpectBackAndPlaying(QStringLiteral("c.wav"), 3000);

    CtrlZ();
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    EXPECT_TRUE(Entries(dst3.path()).isEmpty());
    ExpectBackAndPlaying(QStringLiteral("a.wav"), 2000);
    ExpectAllBack();
    ExpectNoWarnings();
}

TEST_F(UndoWindow, PermanentDeleteIsPassedOverAndTheStepBeforeStays) {
    h->clickFile(0);
    Key(Qt::Key_3); // a -> dst3
    h->clickFile(0);
    dialogs().confirmAnswers = {true};
    Key(Qt::Key_Delete, Qt::ShiftModifier); // b deleted for good
    ASSERT_FALSE(Exists(b));

    CtrlZ();
    ASSERT_EQ(dialogs().warnings.size(), 1);
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("cannot be undone")));
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("b.wav")));
    EXPECT_FALSE(Exists(b));
    EXPECT_TRUE(Exists(dst3.path() + QStringLiteral("/a.wav")));

    CtrlZ();
    EXPECT_EQ(Bytes(a), original[0]);
    ExpectBackAndPlaying(QStringLiteral("a.wav"), 2000);
    EXPECT_EQ(dialogs().warnings.size(), 1);
}

// The old place is taken: nothing is overwritten, the message names the file, and the
// step stays, so that Ctrl+Z works once the way is clear.
TEST_F(UndoWindow, ABlockedStepStaysUntilTheWayIsClear) {
    h->clickFile(1);
    Key(Qt::Key_3);
    ASSERT_TRUE(Write(b, "in the way"));

    CtrlZ();
    ASSERT_EQ(dialogs().warnings.size(), 1);
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("b.wav")));
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("taken")));
    EXPECT_EQ(Bytes(b), "in the way");
    EXPECT_EQ(Bytes(dst3.path() + QStringLiteral("/b.wav")), original[1]);
    EXPECT_EQ(w().FileOps->History().Size(), 1u);

    ASSERT_EQ(::unlink(toNative(b).constData()), 0);
    CtrlZ();
    EXPECT_EQ(dialogs().warnings.size(), 1);
    ExpectAllBack();
    EXPECT_TRUE(w().FileOps->History().IsEmpty());
}

// At least the last 1,000 operations are kept, the newest last.
TEST(UndoHistoryLimit, KeepsTheNewestSteps) {
    UndoHistory history;
    history.Record(FO_MOVE, {}); // an operation that carried out nothing is no step
    EXPECT_TRUE(history.IsEmpty());
    const std::size_t count = UndoHistory::kLimit + 5;
    for (std::size_t i = 0; i < count; ++i)
        history.Record(FO_MOVE, {FileOpDone{QString::number(i), QStringLiteral("t"), {}, {}}});
    EXPECT_GE(UndoHistory::kLimit, 1000u);
    EXPECT_EQ(history.Size(), UndoHistory::kLimit);
    EXPECT_EQ(history.Last().files[0].source, QString::number(count - 1));
}

// Move a with key 3, copy b with Shift+4 onto a volume without a trash: Ctrl+Z says the
// copy stays. Once the user has removed the copy, Ctrl+Z says it is gone, once, and passes
// the step over; the next Ctrl+Z takes the move back.
TEST_F(UndoWindow, AStepWhoseFilesAreGoneForGoodIsPassedOverAfterSayingSoOnce) {
    TmpfsMount volume("4m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    w().Targets->SetPath(4, volume.path());
    h->clickFile(0);
    Key(Qt::Key_3);                    // a -> dst3; b plays
    Key(Qt::Key_4, Qt::ShiftModifier); // a copy of b on the volume
    const QString copy = volume.path() + QStringLiteral("/b.wav");
    ASSERT_EQ(Bytes(copy), original[1]);

    CtrlZ();
    ASSERT_EQ(dialogs().warnings.size(), 1);
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("cannot be moved to the Trash")))
        << dialogs().warnings[0].toStdString();
    EXPECT_EQ(w().FileOps->History().Size(), 2u);

    ASSERT_EQ(::unlink(toNative(copy).constData()), 0);
    CtrlZ();
    ASSERT_EQ(dialogs().warnings.size(), 2);
    EXPECT_TRUE(dialogs().warnings[1].contains(QStringLiteral("It is no longer at")))
        << dialogs().warnings[1].toStdString();
    EXPECT_EQ(w().FileOps->History().Size(), 1u);

    CtrlZ();
    EXPECT_EQ(dialogs().warnings.size(), 2);
    ExpectAllBack();
    ExpectBackAndPlaying(QStringLiteral("a.wav"), 2000);
    EXPECT_TRUE(w().FileOps->History().IsEmpty());
}

// One file of a step gone for good, the other blocked for now: the gone one is reported
// once and leaves the step, the blocked one stays until its way is clear.
TEST_F(UndoWindow, APartlyGoneStepKeepsOnlyItsBlockedFiles) {
    h->clickFile(0);
    h->clickFile(1, Qt::ControlModifier);
    Key(Qt::Key_3); // a and b -> dst3
    ASSERT_EQ(Names(*w().File1), QStringList{"c.wav"});
    ASSERT_EQ(::unlink(toNative(dst3.path() + QStringLiteral("/a.wav")).constData()), 0);
    ASSERT_TRUE(Write(b, "in the way"));

    CtrlZ();
    ASSERT_EQ(dialogs().warnings.size(), 2) << dialogs().warnings.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs().warnings[0].contains(QStringLiteral("It is no longer at")));
    EXPECT_TRUE(dialogs().warnings[1].contains(QStringLiteral("taken")));
    ASSERT_EQ(w().FileOps->History().Size(), 1u);
    ASSERT_EQ(w().FileOps->History().Last().files.size(), 1);
    EXPECT_EQ(w().FileOps->History().Last().files[0].source, b);

    ASSERT_EQ(::unlink(toNative(b).constData()), 0);
    CtrlZ();
    EXPECT_EQ(dialogs().warnings.size(), 2);
    EXPECT_EQ(Bytes(b), original[1]);
    ExpectBackAndPlaying(QStringLiteral("b.wav"), 2500);
    EXPECT_TRUE(w().FileOps->History().IsEmpty());
}
