// Each file operation followed by its undo, on real file systems: every file must come
// back byte for byte with its mode and modification time, and an undo that meets another
// file in the way overwrites nothing.
#include "platform/files/FileOpUndo.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/ShellFileOperation.h"
#include "support/FileFixtures.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// What must come back: the bytes, the mode and the modification time.
struct Snapshot {
    QByteArray bytes;
    mode_t mode = 0;
    timespec modified{};
    bool operator==(const Snapshot& o) const {
        return bytes == o.bytes && mode == o.mode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Snapshot SnapshotOf(const QString& path) {
    const struct stat st = StatOf(path);
    return {Bytes(path), st.st_mode, st.st_mtim};
}

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << s.bytes.size() << " bytes, mode " << std::oct << s.mode << std::dec << ", mtime "
               << s.modified.tv_sec << '.' << s.modified.tv_nsec;
}

// A file with its own bytes, an unusual mode and a modification time in the past with
// nanoseconds, so that a copy that loses any of them shows.
QString MakeFile(const QString& folder, const QString& name, int seed) {
    const QString path = JoinPath(folder, name);
    EXPECT_TRUE(Write(path, Pattern(3000 + seed * 1000, seed)));
    EXPECT_EQ(::chmod(toNative(path).constData(), 0640), 0);
    const timespec times[2] = {{1500000000, 123456789}, {1500000000 + seed, 987654321}};
    EXPECT_EQ(::utimensat(AT_FDCWD, toNative(path).constData(), times, 0), 0);
    return path;
}

// The home trash of this test: a fresh XDG_DATA_HOME for each test.
class Undo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid() && home_.isValid());
        ::setenv("XDG_DATA_HOME", toNative(home_.path()).constData(), 1);
        src = Folder(tmp_.path(), QStringLiteral("src"));
        dst = Folder(tmp_.path(), QStringLiteral("dst"));
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        for (const QString& dir : {tmp_.path(), home_.path()})
            test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
    }
    static QString Folder(const QString& parent, const QString& name) {
        const QString path = JoinPath(parent, name);
        EXPECT_EQ(::mkdir(toNative(path).constData(), 0755), 0);
        return path;
    }
    QString HomeTrash() const { return home_.path() + QStringLiteral("/Trash"); }
    // Runs the operation and returns it as an undo step.
    FileOpStep Do(const QStringList& from, const QString& to, int op, std::uint16_t flags = 0) {
        dialogs.confirmAnswers = {true};
        shell.RunShellFileOp(MakePathList(from), to.isEmpty() ? QString() : MakePathList({to}), op,
                             flags);
        return FileOpStep{op, shell.DoneFiles()};
    }
    QList<qsizetype> UndoStep(const FileOpStep& step) { return undo.Undo(step).back; }
    QString Warnings() const { return dialogs.warnings.join(u'\n'); }

    QTemporaryDir tmp_, home_;
    QString src, dst;
    ScriptedDialogs dialogs;
    ShellFileOperation shell{dialogs};
    FileOpUndo undo{dialogs};
};

enum class Where { SameFs, Tmpfs, Ext4, Fat };

struct Case {
    const char* name;
    int op;
    Where where;
    int files;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class UndoTable : public Undo, public ::testing::WithParamInterface<Case> {};

} // namespace

// Operation, then undo: every source is back as it was, nothing is left behind where the
// operation put it, and nobody was asked or warned.
TEST_P(UndoTable, EveryFileComesBackAsItWas) {
    const Case& c = GetParam();
    std::unique_ptr<TmpfsMount> tmpfs;
    std::unique_ptr<Ext4Volume> ext4;
    std::unique_ptr<FatVolume> fat;
    QString folder = src; // where the files live
    QString target = dst; // where a move or copy takes them
    switch (c.where) {
    case Where::SameFs:
        break;
    case Where::Tmpfs:
        tmpfs = std::make_unique<TmpfsMount>("8m");
        if (!tmpfs->ok())
            GTEST_SKIP() << tmpfs->why().toStdString();
        target = tmpfs->path();
        break;
    case Where::Ext4:
        ext4 = std::make_unique<Ext4Volume>();
        if (!ext4->ok())
            GTEST_SKIP() << ext4->why().toStdString();
        folder = ext4->path();
        break;
    case Where::Fat:
        fat = std::make_unique<FatVolume>();
        if (!fat->ok())
            GTEST_SKIP() << fat->why().toStdString();
        folder = fat->path();
        break;
    }
    QStringList sources;
    QList<Snapshot> before;
    for (int i = 0; i < c.files; ++i) {
        sources.append(MakeFile(folder, QStringLiteral("take %1 'x'.wav").arg(i + 1), i + 1));
        before.append(SnapshotOf(sources.last()));
    }
    const QString renamed =
        c.where == Where::Fat ? QStringLiteral("TAKE 1 'X'.wav") : QStringLiteral("renamed.wav");
    const QString to = c.op == FO_RENAME   ? JoinPath(folder, renamed)
                       : c.op == FO_DELETE ? QString()
                                           : target;
    const FileOpStep step = Do(sources, to, c.op, c.op == FO_DELETE ? FOF_ALLOWUNDO : 0);
    ASSERT_EQ(step.files.size(), c.files) << Warnings().toStdString();
    if (c.op == FO_RENAME && c.where == Where::Fat) {
        ASSERT_TRUE(Entries(folder).contains(toNative(renamed)));
    }

    QList<qsizetype> all;
    for (qsizetype i = 0; i < c.files; ++i)
        all.append(i);
    EXPECT_EQ(UndoStep(step), all);

    for (int i = 0; i < c.files; ++i) {
        SCOPED_TRACE(sources[i].toStdString());
        EXPECT_EQ(SnapshotOf(sources[i]), before[i]);
    }
    switch (c.op) {
    case FO_MOVE:
        EXPECT_TRUE(Entries(target).isEmpty());
        break;
    case FO_COPY:
        // The copies went to the trash, not away for good.
        EXPECT_TRUE(Entries(target).isEmpty());
        for (int i = 0; i < c.files; ++i)
            EXPECT_EQ(Bytes(HomeTrash() + QStringLiteral("/files/") + BaseName(sources[i])),
                      before[i].bytes);
        break;
    case FO_DELETE: {
        const QString trash = c.where == Where::Ext4 || c.where == Where::Fat
                                  ? folder + QStringLiteral("/.Trash-%1").arg(::getuid())
                                  : HomeTrash();
        EXPECT_TRUE(Entries(trash + QStringLiteral("/files")).isEmpty());
        EXPECT_TRUE(Entries(trash + QStringLiteral("/info")).isEmpty());
        break;
    }
    case FO_RENAME:
        EXPECT_FALSE(Entries(folder).contains(toNative(renamed)));
        break;
    default:
        break;
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UndoTable,
    ::testing::Values(Case{"MoveOnOneFileSystem", FO_MOVE, Where::SameFs, 1},
                      Case{"MoveAcrossFileSystems", FO_MOVE, Where::Tmpfs, 1},
                      Case{"MoveOfThreeFilesAcrossFileSystems", FO_MOVE, Where::Tmpfs, 3},
                      Case{"CopyGoesToTheTrash", FO_COPY, Where::SameFs, 2},
                      Case{"DeleteToTheHomeTrash", FO_DELETE, Where::SameFs, 3},
                      Case{"DeleteToAVolumesTrash", FO_DELETE, Where::Ext4, 2},
                      Case{"DeleteToTheTrashOfAnExfatVolume", FO_DELETE, Where::Fat, 2},
                      Case{"Rename", FO_RENAME, Where::SameFs, 1},
                      Case{"CaseOnlyRenameOnFat", FO_RENAME, Where::Fat, 1}),
    CaseName);

// The same name deleted twice makes two trash entries; each undo takes back its own.
TEST_F(Undo, EachDeleteRestoresTheEntryItMade) {
    const QString path = MakeFile(src, QStringLiteral("kick.wav"), 1);
    const Snapshot first = SnapshotOf(path);
    const FileOpStep one = Do({path}, {}, FO_DELETE, FOF_ALLOWUNDO);
    const QString second = MakeFile(src, QStringLiteral("kick.wav"), 2);
    const Snapshot secondBefore = SnapshotOf(second);
    const FileOpStep two = Do({path}, {}, FO_DELETE, FOF_ALLOWUNDO);
    ASSERT_EQ(one.files.size(), 1);
    ASSERT_EQ(two.files.size(), 1);
    EXPECT_NE(one.files[0].trash.name, two.files[0].trash.name);

    EXPECT_EQ(UndoStep(two), QList<qsizetype>{0});
    EXPECT_EQ(SnapshotOf(path), secondBefore);
    // The older entry cannot come back over the newer file, and stays in the trash.
    EXPECT_TRUE(UndoStep(one).isEmpty());
    EXPECT_TRUE(Warnings().contains(QStringLiteral("taken by \"%1\"").arg(path)))
        << Warnings().toStdString();
    EXPECT_EQ(SnapshotOf(path), secondBefore);
    EXPECT_EQ(Bytes(one.files[0].trash.FilePath()), first.bytes);
    ASSERT_EQ(::unlink(toNative(path).constData()), 0);
    dialogs.warnings.clear();
    EXPECT_EQ(UndoStep(one), QList<qsizetype>{0});
    EXPECT_EQ(SnapshotOf(path), first);
    EXPECT_TRUE(Entries(HomeTrash() + QStringLiteral("/files")).isEmpty());
    EXPECT_TRUE(Entries(HomeTrash() + QStringLiteral("/info")).isEmpty());
}

// Something in the way of each kind of undo: nothing is overwritten or removed, the user is
// told which file and what stands in the way, and the files not in the way come back. A
// file whose result is gone for good (removed, changed, emptied from the trash, its volume
// elsewhere) is told apart from one that is only blocked for now (its old place taken).
TEST_F(Undo, ConflictsOverwriteNothing) {
    enum class Block { OldPlaceTaken, ResultChanged, ResultRemoved, TrashEmptied, VolumeElsewhere };
    const struct {
        const char* what;
        int op;
        Block block;
        const char* message;
        bool gone;
    } cases[] = {
        {"move, old place taken", FO_MOVE, Block::OldPlaceTaken, "Its old place is taken by",
         false},
        {"move, moved file changed", FO_MOVE, Block::ResultChanged, "no longer the file", true},
        {"move, moved file removed", FO_MOVE, Block::ResultRemoved, "It is no longer at", true},
        {"move, target volume elsewhere", FO_MOVE, Block::VolumeElsewhere, "It is no longer at",
         true},
        {"copy, copy changed", FO_COPY, Block::ResultChanged, "no longer the file", true},
        {"copy, copy removed", FO_COPY, Block::ResultRemoved, "It is no longer at", true},
        {"delete, old place taken", FO_DELETE, Block::OldPlaceTaken, "Its old place is taken by",
         false},
        {"delete, entry changed", FO_DELETE, Block::ResultChanged, "no longer the file", true},
        {"delete, entry emptied from the trash", FO_DELETE, Block::TrashEmptied,
         "It is no longer at", true},
        {"rename, old name taken", FO_RENAME, Block::OldPlaceTaken, "already exists", false},
        {"rename, renamed file changed", FO_RENAME, Block::ResultChanged, "no longer the file",
         true},
        {"rename, renamed file removed", FO_RENAME, Block::ResultRemoved, "It is no longer at",
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        dialogs.warnings.clear();
        const QString a = MakeFile(src, QStringLiteral("a.wav"), 1);
        const QString b = MakeFile(src, QStringLiteral("b.wav"), 2);
        const Snapshot bBefore = SnapshotOf(b);
        const FileOpStep step = row.op == FO_RENAME   ? Do({a}, JoinPath(src, "z.wav"), FO_RENAME)
                                : row.op == FO_DELETE ? Do({a, b}, {}, FO_DELETE, FOF_ALLOWUNDO)
                                                      : Do({a, b}, dst, row.op);
        ASSERT_FALSE(step.files.isEmpty());
        const QString result =
            row.op == FO_DELETE ? step.files[0].trash.FilePath() : step.files[0].target;
        const QString aside = tmp_.path() + QStringLiteral("/aside");
        switch (row.block) {
        case Block::OldPlaceTaken:
            ASSERT_TRUE(Write(a, "in the way"));
            break;
        case Block::ResultChanged: {
            const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, toNative(result).constData(), times, 0), 0);
            break;
        }
        case Block::ResultRemoved:
            ASSERT_EQ(::rename(toNative(result).constData(), toNative(aside).constData()), 0);
            break;
        case Block::TrashEmptied:
            ASSERT_EQ(::unlink(toNative(result).constData()), 0);
            ASSERT_EQ(::unlink(toNative(step.files[0].trash.InfoPath()).constData()), 0);
            break;
        case Block::VolumeElsewhere: // and nothing where it was
            ASSERT_EQ(::rename(toNative(dst).constData(), toNative(aside).constData()), 0);
            break;
        }
        const QByteArray resultBytes = Exists(result) ? Bytes(result) : QByteArray();
        const QByteArray oldPlaceBytes = Exists(a) ? Bytes(a) : QByteArray();

        const FileOpUndo::Result undone = undo.Undo(step);
        // The second file of the step is not in the way and comes back, unless its
        // volume went with the first.
        const bool secondBack = step.files.size() == 2 && row.block != Block::VolumeElsewhere;
        EXPECT_EQ(undone.back, secondBack ? QList<qsizetype>{1} : QList<qsizetype>{});
        EXPECT_EQ(undone.gone.contains(0), row.gone);
        const qsizetype told = row.block == Block::VolumeElsewhere ? 2 : 1;
        ASSERT_EQ(dialogs.warnings.size(), told) << Warnings().toStdString();
        EXPECT_TRUE(dialogs.warnings[0].contains(QLatin1String(row.message)))
            << dialogs.warnings[0].toStdString();
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("a.wav")) ||
                    dialogs.warnings[0].contains(QStringLiteral("z.wav")))
            << dialogs.warnings[0].toStdString();
        if (Exists(result)) {
            EXPECT_EQ(Bytes(result), resultBytes);
        }
        EXPECT_EQ(Exists(a) ? Bytes(a) : QByteArray(), oldPlaceBytes);
        if (row.op != FO_RENAME && row.op != FO_COPY && row.block != Block::VolumeElsewhere) {
            EXPECT_EQ(SnapshotOf(b), bBefore);
        }
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), src, dst, HomeTrash(), aside});
        src = Folder(tmp_.path(), QStringLiteral("src"));
        dst = Folder(tmp_.path(), QStringLiteral("dst"));
    }
}

// A copy whose volume keeps no trash stays where it is: an undo never deletes for good.
TEST_F(Undo, CopyWithoutATrashStays) {
    TmpfsMount volume("4m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString a = MakeFile(src, QStringLiteral("a.wav"), 1);
    const FileOpStep step = Do({a}, volume.path(), FO_COPY);
    ASSERT_EQ(step.files.size(), 1);
    EXPECT_TRUE(UndoStep(step).isEmpty());
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("cannot be moved to the Trash")));
    EXPECT_EQ(Bytes(volume.path() + QStringLiteral("/a.wav")), Bytes(a));
}

// A delete for good leaves nothing to restore; the undo says so and touches nothing.
TEST_F(Undo, PermanentDeleteCannotComeBack) {
    const QString a = MakeFile(src, QStringLiteral("a.wav"), 1);
    const FileOpStep step = Do({a}, {}, FO_DELETE, 0);
    ASSERT_EQ(step.files.size(), 1);
    EXPECT_TRUE(step.files[0].trash.IsEmpty());
    EXPECT_TRUE(UndoStep(step).isEmpty());
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("deleted for good")));
    EXPECT_FALSE(Exists(a));
}

// The info file of a delete names the file's old path, escaped as the trash format asks.
TEST_F(Undo, TrashInfoNamesTheOldPathEscaped) {
    const QString a = MakeFile(src, fromNative("a b%\xff.wav"), 1);
    const FileOpStep step = Do({a}, {}, FO_DELETE, FOF_ALLOWUNDO);
    ASSERT_EQ(step.files.size(), 1);
    const QByteArray info = Bytes(step.files[0].trash.InfoPath());
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + toNative(src) + "/a%20b%25%FF.wav\n"))
        << info.constData();
    const struct stat st = StatOf(step.files[0].trash.InfoPath());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The longest name a file can have still fits in the trash: its entry is shortened so that
// "NAME.trashinfo" fits, and the undo brings the file back under its own name.
TEST_F(Undo, LongestNameGoesToTheTrashAndComesBack) {
    const QString a = MakeFile(src, QString(251, u'x') + QStringLiteral(".wav"), 1);
    const Snapshot before = SnapshotOf(a);
    const FileOpStep step = Do({a}, {}, FO_DELETE, FOF_ALLOWUNDO);
    ASSERT_EQ(step.files.size(), 1) << Warnings().toStdString();
    EXPECT_FALSE(step.files[0].trash.IsEmpty());
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(UndoStep(step), QList<qsizetype>{0});
    EXPECT_EQ(SnapshotOf(a), before);
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
}

// Moving back across file systems shows its progress; a cancel in the middle leaves the
// moved file whole where it was, no partial copy at the old place, and nothing counted as
// back.
TEST_F(Undo, CancelledMoveBackLeavesTheMovedFileWhole) {
    TmpfsMount volume("16m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString a = JoinPath(src, QStringLiteral("long take.wav"));
    ASSERT_TRUE(Write(a, Pattern(5 << 20, 7)));
    const Snapshot before = SnapshotOf(a);
    const FileOpStep step = Do({a}, volume.path(), FO_MOVE);
    ASSERT_EQ(step.files.size(), 1);
    const QString moved = step.files[0].target;

    dialogs.progressUpdates = 0;
    dialogs.cancelProgressAfter = 3;
    EXPECT_TRUE(UndoStep(step).isEmpty());
    EXPECT_EQ(dialogs.progressUpdates, 3);
    EXPECT_FALSE(Exists(a));
    EXPECT_TRUE(Entries(src).isEmpty()); // no partial copy either
    EXPECT_EQ(SnapshotOf(moved), before);

    dialogs.cancelProgressAfter = -1;
    EXPECT_EQ(UndoStep(step), QList<qsizetype>{0});
    EXPECT_EQ(SnapshotOf(a), before);
    EXPECT_TRUE(Entries(volume.path()).isEmpty());
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << Warnings().toStdString();
}

// The trash folder or the old folder replaced before Ctrl+Z: the trash (or its files
// folder) by a link to a folder that holds another file under the entry's name, the trash
// by another user's folder, the old folder by another. Nothing comes back and nothing of
// the stand-in is touched; the user is told what was replaced; the take stays in the trash,
// blocked rather than gone, and a later Ctrl+Z brings it back once all is as it was.
TEST_F(Undo, ReplacedTrashOrOldFolderBringsNothingBack) {
    Ext4Volume volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    enum class Swap { TrashByLink, FilesByLink, TrashByOthersFolder, OldFolderByAnother };
    const struct {
        const char* what;
        Swap swap;
        const char* message;
    } cases[] = {
        {"trash replaced by a link", Swap::TrashByLink, "has been replaced"},
        {"files folder replaced by a link", Swap::FilesByLink, "has been replaced"},
        {"trash replaced by another user's folder", Swap::TrashByOthersFolder, "has been replaced"},
        {"old folder replaced by another", Swap::OldFolderByAnother,
         "not the folder it was deleted from"},
    };
    const QString top = volume.path();
    const QString sounds = top + QStringLiteral("/sounds");
    const QString trash = top + QStringLiteral("/.Trash-%1").arg(::getuid());
    const QString decoy = top + QStringLiteral("/decoy");
    const QString aside = top + QStringLiteral("/aside");
    const auto rename = [](const QString& from, const QString& to) {
        return ::rename(toNative(from).constData(), toNative(to).constData()) == 0;
    };
    const auto link = [](const QString& target, const QString& at) {
        return ::symlink(toNative(target).constData(), toNative(at).constData()) == 0;
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        dialogs.warnings.clear();
        Folder(top, QStringLiteral("sounds"));
        const QString take = MakeFile(sounds, QStringLiteral("take.wav"), 1);
        const Snapshot before = SnapshotOf(take);
        const FileOpStep step = Do({take}, {}, FO_DELETE, FOF_ALLOWUNDO);
        ASSERT_EQ(step.files.size(), 1) << Warnings().toStdString();
        ASSERT_EQ(step.files[0].trash.folder, trash);
        // The stand-in: a trash folder whose entry of that name is another file.
        for (const char* folder : {"decoy", "decoy/files", "decoy/info"})
            Folder(top, QLatin1String(folder));
        ASSERT_TRUE(Write(decoy + QStringLiteral("/files/take.wav"), "not the take"));
        ASSERT_TRUE(Write(decoy + QStringLiteral("/info/take.wav.trashinfo"),
                          "[Trash Info]\nPath=sounds/take.wav\n"));
        QString standIn = decoy; // where the stand-in lies during the undo
        QString ours = trash;    // where our trash folder lies during the undo
        switch (row.swap) {
        case Swap::TrashByLink:
            ASSERT_TRUE(rename(trash, aside) && link(decoy, trash));
            ours = aside;
            break;
        case Swap::FilesByLink:
            ASSERT_TRUE(rename(trash + QStringLiteral("/files"), aside) &&
                        link(decoy + QStringLiteral("/files"), trash + QStringLiteral("/files")));
            break;
        case Swap::TrashByOthersFolder:
            ASSERT_TRUE(rename(trash, aside) && rename(decoy, trash));
            ASSERT_TRUE(test::Run(QStringLiteral("chown"),
                                  {QStringLiteral("-R"), QStringLiteral("65534:65534"), trash}));
            standIn = trash;
            ours = aside;
            break;
        case Swap::OldFolderByAnother:
            ASSERT_TRUE(rename(sounds, aside));
            Folder(top, QStringLiteral("sounds"));
            break;
        }

        const FileOpUndo::Result undone = undo.Undo(step);
        EXPECT_TRUE(undone.back.isEmpty());
        EXPECT_TRUE(undone.gone.isEmpty());
        ASSERT_EQ(dialogs.warnings.size(), 1);
        EXPECT_TRUE(dialogs.warnings[0].contains(QLatin1String(row.message)))
            << dialogs.warnings[0].toStdString();
        EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("take.wav")));
        EXPECT_FALSE(Exists(take));
        EXPECT_EQ(Bytes(standIn + QStringLiteral("/files/take.wav")), "not the take");
        EXPECT_TRUE(Exists(standIn + QStringLiteral("/info/take.wav.trashinfo")));
        const QString files =
            row.swap == Swap::FilesByLink ? aside : ours + QStringLiteral("/files");
        EXPECT_EQ(Bytes(files + QStringLiteral("/take.wav")), before.bytes);
        EXPECT_TRUE(Exists(ours + QStringLiteral("/info/take.wav.trashinfo")));

        // All as it was: the take comes back, and its info file goes.
        switch (row.swap) {
        case Swap::TrashByLink:
            ASSERT_EQ(::unlink(toNative(trash).constData()), 0);
            ASSERT_TRUE(rename(aside, trash));
            break;
        case Swap::FilesByLink:
            ASSERT_EQ(::unlink(toNative(trash + QStringLiteral("/files")).constData()), 0);
            ASSERT_TRUE(rename(aside, trash + QStringLiteral("/files")));
            break;
        case Swap::TrashByOthersFolder:
            ASSERT_TRUE(rename(trash, decoy) && rename(aside, trash));
            break;
        case Swap::OldFolderByAnother:
            ASSERT_EQ(::rmdir(toNative(sounds).constData()), 0);
            ASSERT_TRUE(rename(aside, sounds));
            break;
        }
        dialogs.warnings.clear();
        EXPECT_EQ(UndoStep(step), QList<qsizetype>{0}) << Warnings().toStdString();
        EXPECT_EQ(SnapshotOf(take), before);
        EXPECT_FALSE(Exists(trash + QStringLiteral("/info/take.wav.trashinfo")));
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), sounds, decoy, aside, trash});
    }
}
