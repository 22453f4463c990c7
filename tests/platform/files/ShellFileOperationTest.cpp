/*
 * Tests ShellFileOperation::RunShellFileOp for move, copy, rename and delete, along with path
 * lists and the lower-level CopyThroughTemporary and RenameNoReplace. The fixture makes src and
 * dst folders in a temporary folder, and Op turns the sources and the target into NUL-terminated
 * path lists. ScriptedDialogs supplies the queued answers to confirmation, overwrite and progress
 * and records the questions and warnings. The tests check those records against file contents,
 * inodes, modes, times and folder entries. Cases that need a second file system use a tmpfs mount
 * and skip, or run with less, when it cannot be made.
 */
#include "platform/files/ShellFileOperation.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "support/FileFixtures.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;
using Answer = Dialogs::OverwriteAnswer;

namespace {

class ShellFileOp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        src = Folder(tmp_.path(), "src");
        dst = Folder(tmp_.path(), "dst");
    }
    // QTemporaryDir cannot remove names that are not UTF-8.
    void TearDown() override {
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), tmp_.path()});
    }

    // mkdir is used directly so that folder names given as raw bytes work; a failure is reported
    // with the name.
    static QString Folder(const QString& parent, const QByteArray& name) {
        const QString path = parent + u'/' + fromNative(name);
        EXPECT_EQ(::mkdir(toNative(path).constData(), 0755), 0) << name.constData();
        return path;
    }
    static QString File(const QString& folder, const QByteArray& name, const QByteArray& data) {
        const QString path = folder + u'/' + fromNative(name);
        EXPECT_TRUE(Write(path, data)) << name.constData();
        return path;
    }
    // An empty target passes a null QString rather than a one-entry list, as delete needs; flags
    // default to 0.
    FileOpResult Op(const QStringList& from, const QString& to, int op, std::uint16_t flags = 0) {
        return shell.RunShellFileOp(MakePathList(from),
                                    to.isEmpty() ? QString() : MakePathList({to}), op, flags);
    }

    QTemporaryDir tmp_;
    QString src, dst;
    ScriptedDialogs dialogs;
    // Declared after dialogs, so it is built from an already constructed ScriptedDialogs.
    ShellFileOperation shell{dialogs};
};

} // namespace

TEST(PathList, EachPathEndsInNulAndTheListInOneMore) {
    const QStringList paths{QStringLiteral("/In/x.wav"), QStringLiteral("/In/a*b.wav"),
                            QStringLiteral("/In/my song.wav")};
    // Each path ends in a NUL and one more NUL ends the list; the "*" stays a literal character.
    const QString list = MakePathList(paths);
    EXPECT_EQ(list, QStringLiteral("/In/x.wav") + QChar(0) + QStringLiteral("/In/a*b.wav") +
                        QChar(0) + QStringLiteral("/In/my song.wav") + QChar(0) + QChar(0));
    EXPECT_EQ(SplitPathList(list), paths);
    // A string with no NUL at all is read as one path.
    EXPECT_EQ(SplitPathList(QStringLiteral("/one/path")), QStringList{QStringLiteral("/one/path")});
    // An empty list reads back as no paths.
    EXPECT_TRUE(SplitPathList(MakePathList({})).isEmpty());
}

TEST_F(ShellFileOp, MoveOnOneFileSystemIsARename) {
    const QString a = File(src, "a.wav", Pattern(5000, 1));
    // The inode is kept so the check below can show that the file was renamed, not copied.
    const ino_t inode = StatOf(a).st_ino;
    EXPECT_EQ(Op({a}, dst, FO_MOVE), FileOpResult::Done);
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(StatOf(dst + QStringLiteral("/a.wav")).st_ino, inode);
    EXPECT_EQ(Bytes(dst + QStringLiteral("/a.wav")), Pattern(5000, 1));
    EXPECT_TRUE(dialogs.warnings.isEmpty());
    EXPECT_EQ(Entries(dst), QList<QByteArray>{"a.wav"});
}

// Copying to either file system, and moving to the tmpfs, must bring the whole content across
// along with mode 0751 and the modification time down to the nanosecond.
TEST_F(ShellFileOp, CopyAndCrossDeviceMoveArriveWholeWithModeAndTime) {
    TmpfsMount volume("64m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const QByteArray data = Pattern(3 * 1024 * 1024 + 17, move);
        const QString file = File(src, move ? "moved.wav" : "copied.wav", data);
        ASSERT_EQ(::chmod(toNative(file).constData(), 0751), 0);
        // times[0] sets the access time and times[1] the modification time; only the latter is
        // checked.
        const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, toNative(file).constData(), times, 0), 0);

        for (const QString& target : {dst, volume.path()}) {
            const QString arrived = target + u'/' + BaseName(file);
            // A move within one file system is a rename, which the previous test covers.
            if (move && target == dst)
                continue; // same file system: the rename test above
            EXPECT_EQ(Op({file}, target, move ? FO_MOVE : FO_COPY), FileOpResult::Done);
            EXPECT_EQ(Bytes(arrived), data);
            const struct stat st = StatOf(arrived);
            EXPECT_EQ(st.st_mode & 07777, 0751u);
            EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
            EXPECT_EQ(Exists(file), !move);
            // The copy pass leaves copied.wav on the tmpfs, so after the move pass it holds two
            // entries, while dst never receives moved.wav.
            EXPECT_EQ(Entries(target).size(), 1 + (target == volume.path() && move ? 1 : 0));
        }
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << dialogs.warnings.join(u'\n').toStdString();
}

// A 3 MiB file meets a 1 MiB tmpfs: both move and copy give Incomplete and one warning naming the
// file and ENOSPC, and they leave the source whole and the volume empty.
TEST_F(ShellFileOp, DiskFullLeavesSourceWholeAndNoPartialFile) {
    TmpfsMount volume("1m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    const QByteArray data = Pattern(3 * 1024 * 1024, 7);
    const QString big = File(src, "big take.wav", data);
    for (const int op : {FO_MOVE, FO_COPY}) {
        dialogs.warnings.clear();
        EXPECT_EQ(Op({big}, volume.path(), op), FileOpResult::Incomplete);
        ASSERT_EQ(dialogs.warnings.size(), 1);
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("big take.wav")));
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("No space left on device")))
            << dialogs.warnings[0].toStdString();
        EXPECT_EQ(Bytes(big), data);
        EXPECT_TRUE(Entries(volume.path()).isEmpty());
    }
}

// Three files move into dst, where 1.wav and 2.wav already exist; each clash asks a question
// unless ReplaceAll answered the first one, and a file moved before a Cancel stays moved.
TEST_F(ShellFileOp, ExistingNameIsReplacedOnlyAsAnswered) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        FileOpResult result;
        int questions;
        bool firstReplaced, secondReplaced;
    } cases[] = {
        {"Replace, Skip",
         {Answer::Replace, Answer::Skip},
         FileOpResult::Incomplete,
         2,
         true,
         false},
        {"Replace all", {Answer::ReplaceAll}, FileOpResult::Done, 1, true, true},
        {"Skip, Replace",
         {Answer::Skip, Answer::Replace},
         FileOpResult::Incomplete,
         2,
         false,
         true},
        {"Cancel", {Answer::Cancel}, FileOpResult::Cancelled, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.overwriteQuestions.clear();
        // Answers are used in order, one per clash.
        dialogs.overwriteAnswers.assign(c.answers.begin(), c.answers.end());
        const QString fresh = File(src, "0 fresh.wav", "fresh");
        const QString one = File(src, "1.wav", "new one");
        const QString two = File(src, "2.wav", "new two");
        File(dst, "1.wav", "old one");
        File(dst, "2.wav", "old two");
        EXPECT_EQ(Op({fresh, one, two}, dst, FO_MOVE), c.result);
        EXPECT_EQ(dialogs.overwriteQuestions.size(), c.questions);
        EXPECT_EQ(dialogs.overwriteQuestions.value(0), dst + QStringLiteral("/1.wav"));
        EXPECT_EQ(Bytes(dst + QStringLiteral("/0 fresh.wav")), "fresh"); // done before stays done
        EXPECT_EQ(Bytes(dst + QStringLiteral("/1.wav")), c.firstReplaced ? "new one" : "old one");
        EXPECT_EQ(Bytes(dst + QStringLiteral("/2.wav")), c.secondReplaced ? "new two" : "old two");
        // A skipped or cancelled file stays in src; a replaced one is gone from it.
        EXPECT_EQ(Exists(one), !c.firstReplaced);
        EXPECT_EQ(Exists(two), !c.secondReplaced);
        EXPECT_TRUE(dialogs.warnings.isEmpty());
        ::unlink(toNative(one).constData());
        ::unlink(toNative(two).constData());
        // A shell glob empties dst between cases; the path is single-quoted for the shell.
        test::Run(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("rm -f '%1'/*").arg(dst)});
    }
}

// Across devices, the first move gets Skip and keeps the old file; the second move gets the queued
// Replace and puts the new file in place, leaving a single entry.
TEST_F(ShellFileOp, CopyOntoExistingNameAcrossDevicesReplacesOnlyAfterYes) {
    TmpfsMount volume("8m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    const QString file = File(src, "a.wav", "new");
    File(volume.path(), "a.wav", "old");
    dialogs.overwriteAnswers = {Answer::Skip, Answer::Replace};
    EXPECT_EQ(Op({file}, volume.path(), FO_MOVE), FileOpResult::Incomplete);
    EXPECT_EQ(Bytes(volume.path() + QStringLiteral("/a.wav")), "old");
    EXPECT_EQ(Op({file}, volume.path(), FO_MOVE), FileOpResult::Done);
    EXPECT_EQ(Bytes(volume.path() + QStringLiteral("/a.wav")), "new");
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Entries(volume.path()), QList<QByteArray>{"a.wav"});
}

TEST_F(ShellFileOp, SourceThatIsItsOwnTargetIsRefused) {
    const QString file = File(src, "keep.wav", "precious");
    ASSERT_EQ(::symlink(toNative(src).constData(),
                        toNative(tmp_.path() + QStringLiteral("/link")).constData()),
              0);
    // Every spelling names src itself: a trailing slash, "/.", a path through dst/.., and a link
    // with or without a trailing slash.
    const QString spellings[] = {
        src + u'/', src + QStringLiteral("/."), dst + QStringLiteral("/../src"),
        tmp_.path() + QStringLiteral("/link"), tmp_.path() + QStringLiteral("/link/")};
    for (const QString& target : spellings) {
        for (const int op : {FO_MOVE, FO_COPY}) {
            SCOPED_TRACE(target.toStdString() + (op == FO_MOVE ? " move" : " copy"));
            dialogs.warnings.clear();
            // Each gives Incomplete with one "same file" warning, leaves the file untouched and
            // asks no overwrite question.
            EXPECT_EQ(Op({file}, target, op), FileOpResult::Incomplete);
            ASSERT_EQ(dialogs.warnings.size(), 1);
            EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("same file")));
            EXPECT_EQ(Bytes(file), "precious");
            EXPECT_EQ(Entries(src), QList<QByteArray>{"keep.wav"});
        }
    }
    EXPECT_TRUE(dialogs.overwriteQuestions.isEmpty());
}

// src/take.wav is a link to dst/take.wav; even with Replace answered, the move is refused and the
// real file stays a regular file with its data.
TEST_F(ShellFileOp, LinkToTheTargetFileIsNotMovedOverIt) {
    const QString real = File(dst, "take.wav", "the recording");
    ASSERT_EQ(::symlink(toNative(real).constData(),
                        toNative(src + QStringLiteral("/take.wav")).constData()),
              0);
    dialogs.overwriteAnswers = {Answer::Replace};
    EXPECT_EQ(Op({src + QStringLiteral("/take.wav")}, dst, FO_MOVE), FileOpResult::Incomplete);
    EXPECT_EQ(Bytes(real), "the recording");
    EXPECT_FALSE(S_ISLNK(StatOf(real).st_mode));
}

TEST_F(ShellFileOp, MissingTargetFolderIsCreatedOnlyAfterYes) {
    const QString file = File(src, "a.wav", "x");
    const QString target = dst + QStringLiteral("/new/deeper");
    // A "no" to creating the missing folders gives Cancelled, makes neither level, and keeps the
    // file.
    dialogs.confirmAnswers = {false};
    EXPECT_EQ(Op({file}, target, FO_MOVE), FileOpResult::Cancelled);
    EXPECT_FALSE(Exists(dst + QStringLiteral("/new")));
    EXPECT_TRUE(Exists(file));
    ASSERT_EQ(dialogs.confirmations.size(), 1);
    EXPECT_TRUE(dialogs.confirmations[0].contains(target));

    dialogs.confirmAnswers = {true};
    // A "yes" makes both missing levels and then moves the file into the deeper one.
    EXPECT_EQ(Op({file}, target, FO_MOVE), FileOpResult::Done);
    EXPECT_EQ(Bytes(target + QStringLiteral("/a.wav")), "x");
    EXPECT_FALSE(Exists(file));

    // A target that exists as a plain file brings no question and one warning.
    File(dst, "plain", "not a folder");
    dialogs.confirmations.clear();
    EXPECT_EQ(Op({target + QStringLiteral("/a.wav")}, dst + QStringLiteral("/plain"), FO_COPY),
              FileOpResult::Incomplete);
    EXPECT_TRUE(dialogs.confirmations.isEmpty());
    EXPECT_EQ(dialogs.warnings.size(), 1);
}

TEST_F(ShellFileOp, FolderAsSourceIsRefused) {
    const QString folder = Folder(src, "album");
    File(folder, "inside.wav", "x");
    // Two "yes" answers are queued, so a confirmation asked along the way does not decide the
    // outcome.
    dialogs.confirmAnswers = {true, true};
    for (const int op : {FO_MOVE, FO_COPY, FO_DELETE, FO_RENAME}) {
        SCOPED_TRACE(op);
        dialogs.warnings.clear();
        // A rename gets a new name in src, a delete gets no target, and move and copy go to dst.
        const QString to = op == FO_RENAME   ? src + QStringLiteral("/renamed")
                           : op == FO_DELETE ? QString()
                                             : dst;
        // Every op is refused with one warning and leaves the folder's contents; delete runs with
        // flags 0 and the others with FOF_FILESONLY.
        EXPECT_EQ(Op({folder}, to, op, op == FO_DELETE ? 0 : FOF_FILESONLY),
                  FileOpResult::Incomplete);
        EXPECT_EQ(dialogs.warnings.size(), 1);
        EXPECT_EQ(Bytes(folder + QStringLiteral("/inside.wav")), "x");
    }
    EXPECT_TRUE(Entries(dst).isEmpty());
}

TEST_F(ShellFileOp, OddNamesAreMovedCopiedAndRenamedByTheirBytes) {
    TmpfsMount volume("8m");
    // Each name is copied to dst, renamed in src with a "renamed " prefix, and then moved to the
    // tmpfs or, without one, to the parent of dst.
    const QByteArray names[] = {
        "with blank.wav",  "quote\" and 'single'.wav",        "star*.wav", "new\nline.wav",
        "back\\slash.wav", "bad \xff\xfe latin1 caf\xe9.wav", "alias.wav"};
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().constData());
        const QString file = File(src, name, name);
        EXPECT_EQ(Op({file}, dst, FO_COPY), FileOpResult::Done);
        EXPECT_EQ(Bytes(dst + u'/' + fromNative(name)), name);
        const QString renamed = src + u'/' + fromNative("renamed " + name);
        EXPECT_EQ(Op({file}, renamed, FO_RENAME), FileOpResult::Done);
        EXPECT_EQ(Bytes(renamed), name);
        // Without a tmpfs, "dst/.." is the temporary root on the same file system, so the last
        // step becomes a rename.
        EXPECT_EQ(Op({renamed}, volume.ok() ? volume.path() : dst + QStringLiteral("/.."), FO_MOVE),
                  FileOpResult::Done);
        EXPECT_FALSE(Exists(renamed));
    }
    EXPECT_TRUE(Entries(src).isEmpty());
    // dst holds only the copies; the moved files end up on the tmpfs or in the temporary root.
    EXPECT_EQ(Entries(dst).size(), std::size(names));
    if (volume.ok()) {
        EXPECT_EQ(Entries(volume.path()).size(), std::size(names));
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << dialogs.warnings.join(u'\n').toStdString();
}

TEST_F(ShellFileOp, WildcardCharactersAreTakenLiterally) {
    // "a?.wav" and "a[b].wav" would match other names as patterns, so ab.wav shows whether any
    // step touched more than the named file.
    const QString odd = File(src, "a?.wav", "question");
    File(src, "ab.wav", "b");
    File(src, "a[b].wav", "bracket");
    EXPECT_EQ(Op({odd}, dst, FO_COPY), FileOpResult::Done);
    EXPECT_EQ(Entries(dst), QList<QByteArray>{"a?.wav"});
    // No answer is queued at this point, and the test expects that to turn down the new folder.
    EXPECT_EQ(Op({odd}, dst + QStringLiteral("/sub"), FO_MOVE),
              FileOpResult::Cancelled); // "no" to a new folder
    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Op({odd}, dst + QStringLiteral("/sub"), FO_MOVE), FileOpResult::Done);
    EXPECT_EQ(Entries(dst + QStringLiteral("/sub")), QList<QByteArray>{"a?.wav"});
    EXPECT_EQ(Entries(src), (QList<QByteArray>{"a[b].wav", "ab.wav"}));

    dialogs.confirmAnswers = {true};
    // Each delete, with flags 0 and so permanent, needs its own "yes".
    EXPECT_EQ(Op({dst + QStringLiteral("/a?.wav")}, QString(), FO_DELETE), FileOpResult::Done);
    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Op({src + QStringLiteral("/a[b].wav")}, QString(), FO_DELETE), FileOpResult::Done);
    EXPECT_EQ(Entries(src), QList<QByteArray>{"ab.wav"});
    EXPECT_EQ(Bytes(src + QStringLiteral("/ab.wav")), "b");
}

TEST_F(ShellFileOp, RenameTakesOnlyAPlainNewNameInTheSameFolder) {
    const QString file = File(src, "a.wav", "a");
    File(src, "b.wav", "b");
    // Refused targets are an empty name, src with a trailing slash, "." and "..", paths into a
    // subfolder in either form, and a name in another folder.
    const QString refused[] = {QString(),
                               src + u'/',
                               src + QStringLiteral("/."),
                               src + QStringLiteral("/.."),
                               src + QStringLiteral("/x/y.wav"),
                               QStringLiteral("x/y.wav"),
                               dst + QStringLiteral("/a.wav")};
    for (const QString& to : refused) {
        SCOPED_TRACE(to.toStdString());
        dialogs.warnings.clear();
        EXPECT_EQ(shell.RunShellFileOp(MakePathList({file}), MakePathList({to}), FO_RENAME, 0),
                  FileOpResult::Incomplete);
        ASSERT_EQ(dialogs.warnings.size(), 1);
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("not a valid file name")));
    }
    EXPECT_EQ(Entries(src), (QList<QByteArray>{"a.wav", "b.wav"}));
    EXPECT_TRUE(Entries(dst).isEmpty());

    // Onto an existing name, also another link of the same file: refused, both kept.
    ASSERT_EQ(
        ::link(toNative(file).constData(), toNative(src + QStringLiteral("/hard.wav")).constData()),
        0);
    // Both b.wav and hard.wav, a second hard link to a.wav, count as names that already exist.
    for (const char* existing : {"b.wav", "hard.wav"}) {
        SCOPED_TRACE(existing);
        dialogs.warnings.clear();
        EXPECT_EQ(Op({file}, src + u'/' + QLatin1String(existing), FO_RENAME),
                  FileOpResult::Incomplete);
        ASSERT_EQ(dialogs.warnings.size(), 1);
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("already exists")));
    }
    EXPECT_EQ(Entries(src), (QList<QByteArray>{"a.wav", "b.wav", "hard.wav"}));
    EXPECT_EQ(Bytes(src + QStringLiteral("/b.wav")), "b");
    EXPECT_EQ(Bytes(file), "a");

    // A bare name works as well as a full path; a letter-case change is a new name here.
    EXPECT_EQ(Op({file}, QStringLiteral("A.wav"), FO_RENAME), FileOpResult::Done);
    // A bare name is taken in the source's folder; a.wav is gone and A.wav is there in its place.
    EXPECT_EQ(Entries(src), (QList<QByteArray>{"A.wav", "b.wav", "hard.wav"}));
}

// On a case-blind FAT volume, changing only the case of a file's own name goes through. Renaming
// onto another file's name in different case is refused and leaves that file as it was.
TEST(ShellFileOpFat, CaseOnlyRenameIsCarriedOutAndOtherNamesStayRefused) {
    FatVolume fat;
    if (!fat.ok())
        GTEST_SKIP() << "no FAT volume here (" << fat.why().toStdString() << ")";
    ScriptedDialogs dialogs;
    ShellFileOperation shell(dialogs);
    const QString song = fat.path() + QStringLiteral("/song.wav");
    const QString other = fat.path() + QStringLiteral("/other.wav");
    ASSERT_TRUE(Write(song, "song"));
    ASSERT_TRUE(Write(other, "other"));
    // Opening the file under its upper-case spelling proves the volume is case-blind; on failure
    // the volume's kind is reported.
    ASSERT_TRUE(Exists(fat.path() + QStringLiteral("/SONG.WAV")))
        << "not case-blind: " << fat.kind().toStdString();

    EXPECT_EQ(shell.RunShellFileOp(MakePathList({song}),
                                   MakePathList({fat.path() + QStringLiteral("/Song.wav")}),
                                   FO_RENAME, 0),
              FileOpResult::Done)
        << dialogs.warnings.join(u'\n').toStdString();
    // The listing shows the new spelling, so the case change reached the directory entry.
    EXPECT_EQ(Entries(fat.path()), (QList<QByteArray>{"Song.wav", "other.wav"}));
    EXPECT_EQ(Bytes(fat.path() + QStringLiteral("/Song.wav")), "song");

    // OTHER.wav names other.wav on this volume, so the rename gives Incomplete.
    EXPECT_EQ(shell.RunShellFileOp(MakePathList({fat.path() + QStringLiteral("/Song.wav")}),
                                   MakePathList({fat.path() + QStringLiteral("/OTHER.wav")}),
                                   FO_RENAME, 0),
              FileOpResult::Incomplete);
    EXPECT_EQ(Entries(fat.path()), (QList<QByteArray>{"Song.wav", "other.wav"}));
    EXPECT_EQ(Bytes(other), "other");
    std::cout << "[ INFO ] FAT volume: " << fat.kind().toStdString() << std::endl;
}

// A 40 MiB copy is cancelled through the progress dialog after 5 updates. The result must be
// Cancelled, with nothing left in the target and the source whole, on dst for copy and, when a
// tmpfs exists, on it for both copy and move.
TEST_F(ShellFileOp, CancelDuringLargeCopyLeavesNoPartialFile) {
    TmpfsMount volume("128m");
    const QByteArray data = Pattern(40 * 1024 * 1024, 3);
    const QString big = File(src, "long session.wav", data);
    QStringList targets{dst};
    if (volume.ok())
        targets.append(volume.path());
    for (const QString& target : targets) {
        for (const int op : {FO_COPY, FO_MOVE}) {
            SCOPED_TRACE(target.toStdString() + (op == FO_MOVE ? " move" : " copy"));
            if (op == FO_MOVE && target == dst)
                continue; // a rename: nothing to cancel
            // The progress counters are reset for each pass.
            dialogs.progressUpdates = 0;
            dialogs.cancelProgressAfter = 5;
            EXPECT_EQ(Op({big}, target, op), FileOpResult::Cancelled);
            EXPECT_GE(dialogs.progressUpdates, 5);
            // No partial or temporary file is left in the target.
            EXPECT_TRUE(Entries(target).isEmpty());
            EXPECT_EQ(Bytes(big), data);
        }
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty());
    if (!volume.ok())
        std::cout << "[ INFO ] cross-device cancel not run: " << volume.why().toStdString()
                  << std::endl;
}

// A copy step that fails says what kind of failure it was and names both files and the
// cause; the target folder is left as it was.
TEST_F(ShellFileOp, CopyStepFailureHasAKindAndNamesTheFiles) {
    // Calls CopyThroughTemporary directly with four failures, each of its own kind: disk full, a
    // missing source, a FIFO source, and a target that already exists.
    TmpfsMount volume("1m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    const QString big = File(src, "big take.wav", Pattern(3 * 1024 * 1024, 7));
    const QString small = File(src, "small.wav", "s");
    const QString fifo = src + QStringLiteral("/pipe.wav");
    ASSERT_EQ(::mkfifo(toNative(fifo).constData(), 0644), 0);
    const QString taken = File(volume.path(), "taken.wav", "old");
    const struct {
        const char* what;
        QString source;
        QString target;
        FileError kind;
        const char* cause;
    } cases[] = {
        {"disk full", big, volume.path() + QStringLiteral("/big take.wav"), FileError(ENOSPC),
         "No space left on device"},
        {"missing source", src + QStringLiteral("/gone.wav"),
         volume.path() + QStringLiteral("/gone.wav"), FileError::NotFound,
         "No such file or directory"},
        {"not a regular file", fifo, volume.path() + QStringLiteral("/pipe.wav"),
         FileError::NotAFile, "Invalid argument"},
        {"name taken", small, taken, FileError::Exists, "File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileResult copied =
            CopyThroughTemporary(toNative(c.source), toNative(c.target), false, {});
        // The failure's kind must match the case, with ENOSPC carried as a FileError value of its
        // own.
        ASSERT_EQ(KindOf(copied), c.kind);
        const QString message = copied.message();
        EXPECT_TRUE(message.contains(QLatin1String(c.cause))) << message.toStdString();
        // The name-taken case names the target; the other cases name the source.
        EXPECT_TRUE(message.contains(c.kind == FileError::Exists ? c.target : c.source))
            << message.toStdString();
        // After each failure the volume still holds only taken.wav, with its old content.
        EXPECT_EQ(Entries(volume.path()), QList<QByteArray>{"taken.wav"});
        EXPECT_EQ(Bytes(taken), "old");
    }
}

// RenameNoReplace fails with Exists onto an existing name and keeps both files; onto a free name
// it succeeds.
TEST_F(ShellFileOp, RenameNoReplaceNeverOverwrites) {
    const QString a = File(src, "a.wav", "a");
    const QString b = File(src, "b.wav", "b");
    EXPECT_EQ(KindOf(RenameNoReplace(toNative(a), toNative(b))), FileError::Exists);
    EXPECT_EQ(Bytes(a), "a");
    EXPECT_EQ(Bytes(b), "b");
    const FileResult renamed =
        RenameNoReplace(toNative(a), toNative(src + QStringLiteral("/c.wav")));
    EXPECT_TRUE(renamed.ok()) << renamed.message().toStdString();
    EXPECT_EQ(Entries(src), (QList<QByteArray>{"b.wav", "c.wav"}));
}
