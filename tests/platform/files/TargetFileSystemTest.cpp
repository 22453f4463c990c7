// Moves and copies into targets that behave unlike a plain local folder: case-blind
// volumes, the source folder seen through another mount, file systems that refuse modes
// or extended attributes, and folders where a killed run left its partial copy.
#include "platform/files/FileOpUndo.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/files/ShellFileOperation.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;
using Answer = Dialogs::OverwriteAnswer;

namespace {

const char* const kChildVariable = "SONIVANE_PARTIAL_COPY_CHILD";

class TargetFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        src = tmp_.path() + QStringLiteral("/src");
        ASSERT_EQ(::mkdir(toNative(src).constData(), 0755), 0);
    }
    QString File(const QString& folder, const QString& name, const QByteArray& data) {
        const QString path = JoinPath(folder, name);
        EXPECT_TRUE(Write(path, data)) << path.toStdString();
        return path;
    }
    FileOpResult Op(const QStringList& from, const QString& to, int op) {
        return shell.RunShellFileOp(MakePathList(from), MakePathList({to}), op, 0);
    }
    QString Warnings() const { return dialogs.warnings.join(u'\n'); }

    QTemporaryDir tmp_;
    QString src;
    ScriptedDialogs dialogs;
    ShellFileOperation shell{dialogs};
};

bool HasPartialCopy(const QString& folder) {
    for (const QByteArray& name : Entries(folder))
        if (name.startsWith(".sonivane-") && name.endsWith(".part"))
            return true;
    return false;
}

// The user.* attributes that desktop file managers keep (freedesktop.org's common
// extended attributes), and an access ACL that lets user 54321 read the file.
const QList<QPair<QByteArray, QByteArray>> kTags = {
    {"user.xdg.tags", "drums,kick"},
    {"user.xdg.comment", "take 3, the good one"},
    {"user.baloo.rating", "8"},
};

QByteArray ReadAccessAcl() {
    // The kernel's posix_acl_xattr form: version 2, then (tag, permissions, id) entries.
    QByteArray acl;
    const auto put = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.append(char((value >> (8 * i)) & 0xff));
    };
    put(2, 4);
    const quint32 none = 0xffffffffu;
    for (const auto& [tag, perm, id] :
         {std::tuple{0x01u, 6u, none}, std::tuple{0x02u, 4u, 54321u}, std::tuple{0x04u, 4u, none},
          std::tuple{0x10u, 4u, none}, std::tuple{0x20u, 4u, none}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

bool SetAttribute(const QString& path, const QByteArray& name, const QByteArray& value) {
    return ::setxattr(toNative(path).constData(), name.constData(), value.constData(),
                      size_t(value.size()), 0) == 0;
}

// The value of an attribute, or "<missing>".
QByteArray Attribute(const QString& path, const QByteArray& name) {
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t n = ::getxattr(toNative(path).constData(), name.constData(), value.data(),
                                 size_t(value.size()));
    return n < 0 ? QByteArrayLiteral("<missing>") : value.left(n);
}

// A tagged, rated file with an ACL; false when the source's file system takes none.
bool Tag(const QString& path) {
    for (const auto& [name, value] : kTags)
        if (!SetAttribute(path, name, value))
            return false;
    return SetAttribute(path, "system.posix_acl_access", ReadAccessAcl());
}

} // namespace

// Kick.wav and kick.wav from a case-sensitive folder arrive on exFAT as one name: the
// second must never replace the first, whatever the user said to replacing.
TEST_F(TargetFileSystem, CaseBlindTargetNeverReplacesAFileThisOperationPutThere) {
    FatVolume fat;
    if (!fat.ok())
        GTEST_SKIP() << "no FAT volume here (" << fat.why().toStdString() << ")";
    std::cout << "[ INFO ] FAT volume: " << fat.kind().toStdString() << std::endl;
    struct Case {
        const char* what;
        int op;
        Answer answer;
    } cases[] = {{"move, Replace all", FO_MOVE, Answer::ReplaceAll},
                 {"move, Replace", FO_MOVE, Answer::Replace},
                 {"copy, Replace all", FO_COPY, Answer::ReplaceAll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.warnings.clear();
        dialogs.overwriteQuestions.clear();
        dialogs.overwriteAnswers = {c.answer, c.answer};
        const QString first = File(src, QStringLiteral("Kick.wav"), "first take");
        const QString second = File(src, QStringLiteral("kick.wav"), "second take");
        EXPECT_EQ(Op({first, second}, fat.path(), c.op), FileOpResult::Incomplete);

        EXPECT_EQ(Entries(fat.path()), QList<QByteArray>{"Kick.wav"});
        EXPECT_EQ(Bytes(fat.path() + QStringLiteral("/Kick.wav")), "first take");
        EXPECT_EQ(Bytes(second), "second take");
        EXPECT_EQ(Exists(first), c.op == FO_COPY);
        EXPECT_TRUE(dialogs.overwriteQuestions.isEmpty());
        ASSERT_EQ(dialogs.warnings.size(), 1) << Warnings().toStdString();
        EXPECT_TRUE(dialogs.warnings[0].contains(second));
        EXPECT_TRUE(dialogs.warnings[0].contains(fat.path() + QStringLiteral("/Kick.wav")));

        ::unlink(toNative(first).constData());
        ::unlink(toNative(second).constData());
        ::unlink(toNative(fat.path() + QStringLiteral("/Kick.wav")).constData());
    }
}

// The question names the file that is there, in its own letter case; a file that was
// there before the operation is still replaced when the user says so.
TEST_F(TargetFileSystem, CaseBlindTargetAsksAboutTheEntryByItsNameOnDisk) {
    FatVolume fat;
    if (!fat.ok())
        GTEST_SKIP() << "no FAT volume here (" << fat.why().toStdString() << ")";
    const QString onDisk = File(fat.path(), QStringLiteral("Snare.WAV"), "old snare");
    const QString source = File(src, QStringLiteral("snare.wav"), "new snare");

    dialogs.overwriteAnswers = {Answer::Skip};
    EXPECT_EQ(Op({source}, fat.path(), FO_COPY), FileOpResult::Incomplete);
    EXPECT_EQ(dialogs.overwriteQuestions, QStringList{onDisk});
    EXPECT_EQ(Bytes(onDisk), "old snare");

    dialogs.overwriteAnswers = {Answer::Replace};
    EXPECT_EQ(Op({source}, fat.path(), FO_MOVE), FileOpResult::Done) << Warnings().toStdString();
    EXPECT_EQ(dialogs.overwriteQuestions, (QStringList{onDisk, onDisk}));
    EXPECT_EQ(Entries(fat.path()).size(), 1);
    EXPECT_EQ(Bytes(fat.path() + QStringLiteral("/snare.wav")), "new snare");
    EXPECT_FALSE(Exists(source));
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
}

// The merged folder of an overlay shows the upper and lower folders' files under another
// device number: a move between them must refuse, not "replace" the file by itself.
TEST_F(TargetFileSystem, SourceSeenThroughAnOverlayIsTheSameFile) {
    OverlayMount overlay;
    if (!overlay.ok())
        GTEST_SKIP() << overlay.why().toStdString();
    for (const QString& layer : {overlay.upper(), overlay.lower()})
        ASSERT_EQ(::mkdir(toNative(layer + QStringLiteral("/dir")).constData(), 0755), 0);
    const QByteArray data = Pattern(3 * 1024 * 1024 + 5, 11);
    const QString upperFile = File(overlay.upper() + QStringLiteral("/dir"), "a.wav", data);
    const QString lowerFile = File(overlay.lower() + QStringLiteral("/dir"), "b.wav", data);
    const QString merged = overlay.merged() + QStringLiteral("/dir");
    ASSERT_EQ(Bytes(merged + QStringLiteral("/a.wav")), data);
    ASSERT_NE(StatOf(upperFile).st_dev, StatOf(merged + QStringLiteral("/a.wav")).st_dev);

    struct Case {
        QString source, target;
    } cases[] = {{upperFile, merged},
                 {merged + QStringLiteral("/a.wav"), overlay.upper() + QStringLiteral("/dir")},
                 {lowerFile, merged}};
    for (const Case& c : cases) {
        for (const int op : {FO_MOVE, FO_COPY}) {
            SCOPED_TRACE(c.source.toStdString() + " -> " + c.target.toStdString() +
                         (op == FO_MOVE ? " move" : " copy"));
            dialogs.warnings.clear();
            dialogs.overwriteQuestions.clear();
            dialogs.overwriteAnswers = {Answer::Replace};
            EXPECT_EQ(Op({c.source}, c.target, op), FileOpResult::Incomplete);
            EXPECT_TRUE(dialogs.overwriteQuestions.isEmpty());
            ASSERT_EQ(dialogs.warnings.size(), 1);
            EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("same file")))
                << dialogs.warnings[0].toStdString();
            EXPECT_EQ(Bytes(upperFile), data);
            EXPECT_EQ(Bytes(lowerFile), data);
            EXPECT_EQ(Bytes(merged + QStringLiteral("/a.wav")), data);
            EXPECT_EQ(Entries(merged), (QList<QByteArray>{"a.wav", "b.wav"}));
        }
    }
}

// A folder seen through another mount is told apart from one that merely looks alike; the
// window refuses the former as a target before any file is touched. (An exact "cp -a" copy
// on another device counts as the same folder: only the content would tell them apart.)
TEST_F(TargetFileSystem, FolderSeenThroughAnotherMountIsTheSameFolder) {
    OverlayMount overlay;
    TmpfsMount volume("8m");
    if (!overlay.ok() || !volume.ok())
        GTEST_SKIP() << overlay.why().toStdString() << volume.why().toStdString();
    const QString upperOnly = overlay.upper() + QStringLiteral("/up");
    const QString lowerOnly = overlay.lower() + QStringLiteral("/low");
    const QString both[] = {overlay.upper() + QStringLiteral("/both"),
                            overlay.lower() + QStringLiteral("/both")};
    for (const QString& folder : {upperOnly, lowerOnly, both[0], both[1]}) {
        ASSERT_EQ(::mkdir(toNative(folder).constData(), 0755), 0);
        File(folder, QStringLiteral("a.wav"), "a");
        File(folder, QStringLiteral("b.wav"), "bb");
    }
    File(both[1], QStringLiteral("only below.wav"), "c");
    // Look-alikes on another device: one with a file of another size, one touched since.
    ASSERT_TRUE(test::Run(QStringLiteral("cp"), {QStringLiteral("-a"), upperOnly, volume.path()}));
    ASSERT_TRUE(test::Run(QStringLiteral("cp"), {QStringLiteral("-a"), upperOnly,
                                                 volume.path() + QStringLiteral("/touched")}));
    const QString resized = volume.path() + QStringLiteral("/up");
    const QString touched = volume.path() + QStringLiteral("/touched");
    File(resized, QStringLiteral("b.wav"), "bbb");
    for (const QString& name : {QStringLiteral("b.wav"), QString()}) {
        const timespec times[2] = {{0, UTIME_OMIT}, StatOf(JoinPath(upperOnly, name)).st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, toNative(JoinPath(resized, name)).constData(), times, 0),
                  0);
    }
    ASSERT_TRUE(SameDirectoryElsewhere(upperOnly, touched)); // cp -a keeps every time
    ASSERT_EQ(::utimensat(AT_FDCWD, toNative(touched).constData(), nullptr, 0), 0);

    struct Case {
        QString a, b;
        bool same;
    } cases[] = {
        {upperOnly, overlay.merged() + QStringLiteral("/up"), true},
        {overlay.merged() + QStringLiteral("/up/"), upperOnly, true},
        {lowerOnly, overlay.merged() + QStringLiteral("/low"), true},
        {both[0], overlay.merged() + QStringLiteral("/both"), false}, // the merged one holds more
        {upperOnly, upperOnly, false}, // one device: SameDirectory's case
        {upperOnly, resized, false},
        {upperOnly, touched, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " | " + c.b.toStdString());
        EXPECT_EQ(SameDirectoryElsewhere(c.a, c.b), c.same);
    }
}

// The guard is no wider than it must be: a different file of the same size and time on
// another device is still a file the user may replace.
TEST_F(TargetFileSystem, EqualSizeAndTimeWithOtherContentIsStillAsked) {
    TmpfsMount volume("8m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString source = File(src, QStringLiteral("take.wav"), "new take");
    const QString other = File(volume.path(), QStringLiteral("take.wav"), "old take");
    const timespec times[2] = {{1000000000, 0}, {1234567890, 5}};
    for (const QString& path : {source, other})
        ASSERT_EQ(::utimensat(AT_FDCWD, toNative(path).constData(), times, 0), 0);
    dialogs.overwriteAnswers = {Answer::Replace};
    EXPECT_EQ(Op({source}, volume.path(), FO_MOVE), FileOpResult::Done) << Warnings().toStdString();
    EXPECT_EQ(dialogs.overwriteQuestions, QStringList{other});
    EXPECT_EQ(Bytes(other), "new take");
    EXPECT_FALSE(Exists(source));
}

// Past every question: once the copy stands at the target, the source is removed only
// while its path still names the file that was copied.
TEST_F(TargetFileSystem, MovedSourceIsRemovedOnlyWhileItIsTheCopiedFile) {
    OverlayMount overlay;
    TmpfsMount volume("8m");
    if (!overlay.ok() || !volume.ok())
        GTEST_SKIP() << overlay.why().toStdString() << volume.why().toStdString();
    const QByteArray data = Pattern(100000, 4);
    struct stat opened {};

    // The copy took the source's own name through the merged folder.
    const QString upperFile = File(overlay.upper(), QStringLiteral("a.wav"), data);
    const QByteArray mergedFile = toNative(overlay.merged() + QStringLiteral("/a.wav"));
    ASSERT_TRUE(CopyThroughTemporary(toNative(upperFile), mergedFile, true, {}, &opened).ok());
    EXPECT_EQ(KindOf(RemoveMovedSource(toNative(upperFile), opened, mergedFile)),
              FileError::SourceKept);
    EXPECT_EQ(Bytes(upperFile), data);

    // The source changed after it was opened.
    const QString changed = File(src, QStringLiteral("changed.wav"), data);
    const QByteArray changedCopy = toNative(volume.path() + QStringLiteral("/changed.wav"));
    ASSERT_TRUE(CopyThroughTemporary(toNative(changed), changedCopy, false, {}, &opened).ok());
    QThread::msleep(20);
    ASSERT_TRUE(Write(changed, data + "more"));
    EXPECT_EQ(KindOf(RemoveMovedSource(toNative(changed), opened, changedCopy)),
              FileError::SourceKept);
    EXPECT_EQ(Bytes(changed), data + "more");

    // The plain case: removed.
    const QString plain = File(src, QStringLiteral("plain.wav"), data);
    const QByteArray plainCopy = toNative(volume.path() + QStringLiteral("/plain.wav"));
    ASSERT_TRUE(CopyThroughTemporary(toNative(plain), plainCopy, false, {}, &opened).ok());
    EXPECT_TRUE(RemoveMovedSource(toNative(plain), opened, plainCopy).ok());
    EXPECT_FALSE(Exists(plain));
    EXPECT_EQ(Bytes(fromNative(plainCopy)), data);
}

// FAT and exFAT refuse the setuid, setgid and sticky bits: the file still arrives whole,
// with the permission bits and time that the volume keeps.
TEST_F(TargetFileSystem, ModeBitsTheTargetRefusesDoNotFailTheCopy) {
    FatVolume fat;
    if (!fat.ok())
        GTEST_SKIP() << "no FAT volume here (" << fat.why().toStdString() << ")";
    std::cout << "[ INFO ] FAT volume: " << fat.kind().toStdString() << std::endl;
    const mode_t modes[] = {02755, 01644, 04755, 07644};
    for (const int op : {FO_COPY, FO_MOVE}) {
        for (const mode_t mode : modes) {
            SCOPED_TRACE(QStringLiteral("mode %1 %2")
                             .arg(mode, 0, 8)
                             .arg(op == FO_MOVE ? u"move" : u"copy")
                             .toStdString());
            dialogs.warnings.clear();
            const QString name = QStringLiteral("%1-%2.wav").arg(op).arg(mode, 0, 8);
            const QByteArray data = Pattern(200000 + int(mode), int(mode));
            const QString file = File(src, name, data);
            ASSERT_EQ(::chmod(toNative(file).constData(), mode), 0);
            const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, toNative(file).constData(), times, 0), 0);

            EXPECT_EQ(Op({file}, fat.path(), op), FileOpResult::Done) << Warnings().toStdString();
            const QString arrived = JoinPath(fat.path(), name);
            EXPECT_EQ(Bytes(arrived), data);
            EXPECT_EQ(StatOf(arrived).st_mtim.tv_sec, 1234567890);
            EXPECT_EQ(Exists(file), op == FO_COPY);
            EXPECT_TRUE(dialogs.warnings.isEmpty());
        }
    }
    EXPECT_FALSE(HasPartialCopy(fat.path()));

    // And back: a move out of the FUSE volume removes each source once its copy is whole.
    const QList<QByteArray> arrived = Entries(fat.path());
    QStringList back;
    for (const QByteArray& name : arrived)
        back.append(JoinPath(fat.path(), fromNative(name)));
    const QString home = tmp_.path() + QStringLiteral("/back");
    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Op(back, home, FO_MOVE), FileOpResult::Done) << Warnings().toStdString();
    EXPECT_TRUE(Entries(fat.path()).isEmpty());
    EXPECT_EQ(Entries(home), arrived);
}

// A move killed with SIGKILL halfway leaves its partial copy. While the copy runs, its
// lock keeps it from the sweep; once the process is dead the next operation into that
// folder removes it, and leaves alone everything that is not ours or is still locked.
TEST_F(TargetFileSystem, PartialCopyOfAKilledMoveIsRemovedByTheNextOperation) {
    TmpfsMount volume("64m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString target = volume.path();
    const QByteArray data = Pattern(12 * 1024 * 1024, 9);
    const QString big = File(src, QStringLiteral("long take.wav"), data);

    auto startChild = [&](QProcess& child, const char* test, const QStringList& env) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        for (const QString& entry : env)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PartialCopyChild.") + QLatin1String(test)});
        QByteArray out;
        while (!out.contains("ready\n") && child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
        return out.contains("ready\n");
    };

    QProcess mover;
    ASSERT_TRUE(startChild(
        mover, "MoveThatStopsHalfway",
        {QStringLiteral("SONIVANE_SOURCE=") + big, QStringLiteral("SONIVANE_TARGET=") + target}));
    ASSERT_TRUE(HasPartialCopy(target));

    // Our own names that do not have our form, and names of others: never touched.
    const QString others[] = {QStringLiteral(".sonivan-0123456789abcdef.part"),
                              QStringLiteral(".sonivane-notes.part"),
                              QStringLiteral("sonivane-0123456789abcdef.part"),
                              QStringLiteral(".sonivane-0123456789abcdef.partial"),
                              QStringLiteral(".sonivane-0123456789ABCDEF.part"),
                              QStringLiteral(".other-0123456789abcdef.part")};
    for (const QString& name : others)
        File(target, name, "someone's");
    // A partial copy of a live run in another process, holding its lock.
    const QString live = File(target, QStringLiteral(".sonivane-00000000000000aa.part"), "live");
    QProcess holder;
    ASSERT_TRUE(startChild(holder, "HoldLock", {QStringLiteral("SONIVANE_LOCKED=") + live}));

    // An operation while the move is still running leaves its partial copy alone.
    const QString small = File(src, QStringLiteral("small.wav"), "small");
    EXPECT_EQ(Op({small}, target, FO_COPY), FileOpResult::Done) << Warnings().toStdString();
    EXPECT_TRUE(HasPartialCopy(target));

    mover.kill(); // SIGKILL
    ASSERT_TRUE(mover.waitForFinished(30000));
    EXPECT_EQ(mover.exitStatus(), QProcess::CrashExit);
    const qsizetype before = Entries(target).size();

    const QString next = File(src, QStringLiteral("next.wav"), "next");
    EXPECT_EQ(Op({next}, target, FO_MOVE), FileOpResult::Done) << Warnings().toStdString();
    QList<QByteArray> expected{"next.wav", "small.wav", toNative(BaseName(live))};
    for (const QString& name : others)
        expected.append(toNative(name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(target), expected);
    EXPECT_EQ(Entries(target).size(), before); // one partial copy gone, one file arrived
    for (const QString& name : others)
        EXPECT_EQ(Bytes(JoinPath(target, name)), "someone's");
    EXPECT_EQ(Bytes(live), "live");
    EXPECT_EQ(Bytes(big), data); // the killed move never removed its source

    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
}

// Run only as child processes of the test above.
class PartialCopyChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kChildVariable))
            GTEST_SKIP() << "runs only as a child process";
    }
};

namespace {

// Reports "ready" once the first MiB is written, then never returns: the parent kills the
// process there.
class StopHalfwayDialogs : public ScriptedDialogs {
public:
    std::unique_ptr<Progress> StartProgress(const QString&) override {
        class Halfway : public Progress {
        public:
            bool Update(qint64 done, qint64, const QString&) override {
                if (done > 0) {
                    std::cout << "ready" << std::endl;
                    for (;;)
                        ::pause();
                }
                return true;
            }
        };
        return std::make_unique<Halfway>();
    }
};

} // namespace

TEST_F(PartialCopyChild, MoveThatStopsHalfway) {
    StopHalfwayDialogs dialogs;
    ShellFileOperation shell(dialogs);
    shell.RunShellFileOp(MakePathList({qEnvironmentVariable("SONIVANE_SOURCE")}),
                         MakePathList({qEnvironmentVariable("SONIVANE_TARGET")}), FO_MOVE, 0);
    ADD_FAILURE() << "the move ran to its end";
}

TEST_F(PartialCopyChild, HoldLock) {
    const int fd =
        ::open(toNative(qEnvironmentVariable("SONIVANE_LOCKED")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    std::cout << "ready" << std::endl;
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    ::close(fd);
}

// A tagged and rated file moved, copied or moved back to another disk keeps its user.*
// attributes and its ACL, as mv and cp -a keep them, and its mode.
TEST_F(TargetFileSystem, ExtendedAttributesAndTheAclGoAlongToAnotherDisk) {
    Ext4Volume stick;
    if (!stick.ok())
        GTEST_SKIP() << stick.why().toStdString();
    const QByteArray acl = ReadAccessAcl();
    for (const int op : {FO_MOVE, FO_COPY}) {
        SCOPED_TRACE(op == FO_MOVE ? "move" : "copy");
        const QString source = File(src, QStringLiteral("a1.wav"), "tagged take");
        ASSERT_TRUE(Tag(source)) << "the source's file system takes no attributes";
        const mode_t mode = StatOf(source).st_mode & 07777;
        LogCapture log;
        ASSERT_EQ(Op({source}, stick.path(), op), FileOpResult::Done) << Warnings().toStdString();
        const QString arrived = stick.path() + QStringLiteral("/a1.wav");
        EXPECT_EQ(Bytes(arrived), "tagged take");
        for (const auto& [name, value] : kTags)
            EXPECT_EQ(Attribute(arrived, name), value) << name.toStdString();
        EXPECT_EQ(Attribute(arrived, "system.posix_acl_access"), acl);
        EXPECT_EQ(StatOf(arrived).st_mode & 07777, mode);
        EXPECT_TRUE(log.Lines(QtWarningMsg, QStringLiteral("sonivane.files")).isEmpty());

        if (op == FO_MOVE) {
            // Undone: the file comes back across the disks with them.
            ASSERT_FALSE(Exists(source));
            FileOpUndo undo(dialogs);
            EXPECT_EQ(undo.Undo({FO_MOVE, shell.DoneFiles()}).back, QList<qsizetype>{0})
                << Warnings().toStdString();
            EXPECT_EQ(Bytes(source), "tagged take");
            for (const auto& [name, value] : kTags)
                EXPECT_EQ(Attribute(source, name), value) << name.toStdString();
            EXPECT_EQ(Attribute(source, "system.posix_acl_access"), acl);
        }
        ::unlink(toNative(source).constData());
        ::unlink(toNative(arrived).constData());
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
}

// A copy takes the source's permissions, not an ACL that the target folder's default ACL
// would give it, as cp -p does.
TEST_F(TargetFileSystem, ACopyDropsTheAclItsFolderWouldGiveIt) {
    Ext4Volume stick;
    if (!stick.ok())
        GTEST_SKIP() << stick.why().toStdString();
    const QString folder = stick.path() + QStringLiteral("/shared");
    ASSERT_EQ(::mkdir(toNative(folder).constData(), 0755), 0);
    QByteArray inherited = ReadAccessAcl();
    ASSERT_TRUE(SetAttribute(folder, "system.posix_acl_default", inherited));
    const QString source = File(src, QStringLiteral("plain.wav"), "plain");
    ASSERT_EQ(::chmod(toNative(source).constData(), 0640), 0);
    ASSERT_EQ(Op({source}, folder, FO_COPY), FileOpResult::Done) << Warnings().toStdString();
    const QString arrived = folder + QStringLiteral("/plain.wav");
    EXPECT_EQ(Attribute(arrived, "system.posix_acl_access"), "<missing>");
    EXPECT_EQ(StatOf(arrived).st_mode & 07777, 0640u);
}

// exFAT (or FAT) takes no extended attributes: the files still arrive, nothing is shown as a
// failure, and the loss is one log line for the whole operation.
TEST_F(TargetFileSystem, ATargetThatRefusesAttributesStillGetsTheFilesAndOneLogLine) {
    FatVolume fat;
    if (!fat.ok())
        GTEST_SKIP() << "no FAT volume here (" << fat.why().toStdString() << ")";
    std::cout << "[ INFO ] FAT volume: " << fat.kind().toStdString() << std::endl;
    for (const int op : {FO_MOVE, FO_COPY}) {
        SCOPED_TRACE(op == FO_MOVE ? "move" : "copy");
        QStringList sources;
        for (const char* name : {"a1.wav", "a2.wav", "a3.wav"}) {
            sources << File(src, QString::fromLatin1(name), name);
            ASSERT_TRUE(Tag(sources.back()));
        }
        LogCapture log;
        EXPECT_EQ(Op(sources, fat.path(), op), FileOpResult::Done) << Warnings().toStdString();
        EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
        for (const char* name : {"a1.wav", "a2.wav", "a3.wav"})
            EXPECT_EQ(Bytes(fat.path() + u'/' + QLatin1String(name)), name);
        for (const QString& source : sources)
            EXPECT_EQ(Exists(source), op == FO_COPY);
        const QList<LogLine> lines = log.Lines(QtWarningMsg, QStringLiteral("sonivane.files"));
        ASSERT_EQ(lines.size(), 1);
        const QString& line = lines.front().text;
        EXPECT_TRUE(line.startsWith(op == FO_MOVE ? QStringLiteral("3 files moved without")
                                                  : QStringLiteral("3 files copied without")))
            << line.toStdString();
        for (const char* name :
             {"user.xdg.tags", "user.baloo.rating", "system.posix_acl_access", "a1.wav"})
            EXPECT_TRUE(line.contains(QLatin1String(name))) << line.toStdString();
        for (const char* name : {"a1.wav", "a2.wav", "a3.wav"}) {
            ::unlink(toNative(fat.path() + u'/' + QLatin1String(name)).constData());
            ::unlink(toNative(src + u'/' + QLatin1String(name)).constData());
        }
    }
}
