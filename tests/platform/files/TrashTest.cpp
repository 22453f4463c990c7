// The trash on real mounts: which trash a file goes to, the entry names it gets, and a
// second local user who tries to catch the files on their way.
#include "platform/files/Trash.h"
#include "platform/files/FileOpUndo.h"
#include "platform/files/Folders.h"
#include "platform/files/NativePath.h"
#include "platform/files/ShellFileOperation.h"
#include "support/FileFixtures.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// Another local user and the one who deletes, when the test acts as both: uids no
// account uses, and nobody.
constexpr uid_t kOwner = 4242;
constexpr uid_t kOtherUser = 65534;

QString Uid() {
    return QString::number(::getuid());
}

bool MakeFolder(const QString& path, mode_t mode, uid_t owner) {
    const QByteArray native = toNative(path);
    return ::mkdir(native.constData(), mode) == 0 && ::chmod(native.constData(), mode) == 0 &&
           ::chown(native.constData(), owner, owner) == 0;
}

bool IsUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Each test gets a home trash of its own on the file system of the temporary folders.
class Trashing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid() && home_.isValid());
        hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        SetDataHome(home_.path());
    }
    void TearDown() override {
        if (hadDataHome_)
            ::setenv("XDG_DATA_HOME", oldDataHome_.constData(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        for (const QString& dir : {tmp_.path(), home_.path()})
            test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
    }
    static void SetDataHome(const QString& path) {
        ::setenv("XDG_DATA_HOME", toNative(path).constData(), 1);
    }
    QString HomeTrash() const { return home_.path() + QStringLiteral("/Trash"); }

    QTemporaryDir tmp_, home_;
    Trash trash;

private:
    bool hadDataHome_ = false;
    QByteArray oldDataHome_;
};

} // namespace

// Overlayfs reports a file's layer device but the overlay's for its folders: the trash is
// still the one at the top of the overlay, never one inside the sound folder.
TEST_F(Trashing, OnOverlayfsTheTrashIsAtTheTopOfTheOverlay) {
    OverlayMount overlay(UpperLayer::InMemory);
    if (!overlay.ok())
        GTEST_SKIP() << overlay.why().toStdString();
    ASSERT_EQ(::mkdir(toNative(overlay.lower() + QStringLiteral("/sub")).constData(), 0755), 0);
    ASSERT_TRUE(Write(overlay.lower() + QStringLiteral("/sub/lower.wav"), "from the lower layer"));
    const QString sub = overlay.merged() + QStringLiteral("/sub");
    ASSERT_TRUE(Write(sub + QStringLiteral("/upper.wav"), "written through the overlay"));
    const QString top = overlay.merged() + QStringLiteral("/.Trash-") + Uid();
    // The layers lie on two file systems: a file reports its layer's device.
    ASSERT_NE(StatOf(sub).st_dev, StatOf(sub + QStringLiteral("/lower.wav")).st_dev);
    for (const char* name : {"lower.wav", "upper.wav"}) {
        SCOPED_TRACE(name);
        const QString file = sub + u'/' + QLatin1String(name);
        const QByteArray bytes = Bytes(file);
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
        ASSERT_TRUE(entry) << entry.message().toStdString();
        EXPECT_EQ(entry.value().folder, top);
        EXPECT_EQ(Bytes(top + QStringLiteral("/files/") + QLatin1String(name)), bytes);
        EXPECT_TRUE(
            Bytes(entry.value().InfoPath()).contains("\nPath=sub/" + QByteArray(name) + "\n"));
        EXPECT_FALSE(Exists(file));
    }
    EXPECT_EQ(Entries(sub), QList<QByteArray>{}); // no .Trash-$uid in the sound folder
    EXPECT_FALSE(Exists(HomeTrash()));
}

// A bind mount of the home trash's own file system is another mount: a rename from it to
// the home trash fails, so its file goes to the trash at the top of the bind mount.
TEST_F(Trashing, FileOnABindMountGoesToTheTrashOfThatMount) {
    const QString folder = tmp_.path() + QStringLiteral("/bound");
    ASSERT_EQ(::mkdir(toNative(folder).constData(), 0755), 0);
    BindMount bound(folder);
    if (!bound.ok())
        GTEST_SKIP() << bound.why().toStdString();
    ASSERT_EQ(StatOf(bound.path()).st_dev, StatOf(home_.path()).st_dev);
    const QString file = bound.path() + QStringLiteral("/take 1.wav");
    ASSERT_TRUE(Write(file, "take"));

    const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
    ASSERT_TRUE(entry) << entry.message().toStdString();
    EXPECT_EQ(entry.value().folder, bound.path() + QStringLiteral("/.Trash-") + Uid());
    EXPECT_EQ(Bytes(entry.value().FilePath()), "take");
    EXPECT_TRUE(Bytes(entry.value().InfoPath()).contains("\nPath=take%201.wav\n"));
    EXPECT_FALSE(Exists(file));

    ASSERT_TRUE(Trash::Restore(entry.value(), file));
    EXPECT_EQ(Bytes(file), "take");
}

// A btrfs subvolume is a file system of its own inside the mount: no rename leaves it, so
// its files go to the trash at its own top, while the rest of the mount uses the home trash.
TEST_F(Trashing, BtrfsSubvolumeKeepsATrashOfItsOwn) {
    BtrfsVolume volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString music = volume.path() + QStringLiteral("/music");
    const QString plain = volume.path() + QStringLiteral("/plain");
    ASSERT_TRUE(volume.makeSubvolume(music));
    ASSERT_EQ(::mkdir(toNative(plain).constData(), 0755), 0);
    ASSERT_NE(StatOf(music).st_dev, StatOf(volume.path()).st_dev);
    SetDataHome(volume.path() + QStringLiteral("/data"));
    const struct {
        QString folder;
        QString trash;
    } cases[] = {
        {music, music + QStringLiteral("/.Trash-") + Uid()},
        {plain, volume.path() + QStringLiteral("/data/Trash")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder.toStdString());
        const QString file = row.folder + QStringLiteral("/a.wav");
        ASSERT_TRUE(Write(file, "take"));
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
        ASSERT_TRUE(entry) << entry.message().toStdString();
        EXPECT_EQ(entry.value().folder, row.trash);
        EXPECT_EQ(Bytes(entry.value().FilePath()), "take");
        EXPECT_FALSE(Exists(file));
    }
    EXPECT_FALSE(Exists(volume.path() + QStringLiteral("/.Trash-") + Uid()));
}

// $XDG_DATA_HOME/Trash may be a link: to a folder of ours it is the home trash; to a
// folder of another user it is not, and the volume's own trash takes the file.
TEST_F(Trashing, HomeTrashThatLinksToAFolderOfOursIsUsed) {
    Ext4Volume volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString data = volume.path() + QStringLiteral("/data");
    const QString link = data + QStringLiteral("/Trash");
    const QString ours = volume.path() + QStringLiteral("/our trash");
    const QString theirs = volume.path() + QStringLiteral("/their trash");
    const QString own = volume.path() + QStringLiteral("/.Trash-") + Uid();
    ASSERT_TRUE(MakeFolder(data, 0700, ::getuid()));
    ASSERT_TRUE(MakeFolder(ours, 0700, ::getuid()));
    ASSERT_TRUE(MakeFolder(theirs, 0777, kOtherUser));
    SetDataHome(data);
    const struct {
        const char* what;
        QString target;
        QString expected;
    } cases[] = {
        {"a folder of ours", ours, ours},
        {"a relative link to a folder of ours", QStringLiteral("../our trash"), ours},
        {"another user's folder", theirs, own},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ::unlink(toNative(link).constData());
        ASSERT_EQ(::symlink(toNative(row.target).constData(), toNative(link).constData()), 0);
        const QString file = volume.path() + QStringLiteral("/a.wav");
        ASSERT_TRUE(Write(file, row.what));
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
        ASSERT_TRUE(entry) << entry.message().toStdString();
        std::unique_ptr<char, decltype(&std::free)> real(
            ::realpath(toNative(entry.value().folder).constData(), nullptr), &std::free);
        ASSERT_TRUE(real);
        EXPECT_EQ(fromNative(real.get()), row.expected);
        EXPECT_EQ(Bytes(entry.value().FilePath()), row.what);
        ASSERT_TRUE(Trash::Restore(entry.value(), file));
        ASSERT_EQ(::unlink(toNative(file).constData()), 0);
    }
    EXPECT_TRUE(Entries(theirs).isEmpty());
}

// Field recorders start their numbering again, so one name is deleted again and again:
// every delete finds an entry of its own, with the name's extension.
TEST_F(Trashing, OneNameDeletedOverAThousandTimesAlwaysFindsAnEntry) {
    // In memory: a thousand deletes, each synced to disk, would take long on a busy disk.
    TmpfsMount volume("16m");
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    SetDataHome(volume.path() + QStringLiteral("/data"));
    const QString trashFolder = volume.path() + QStringLiteral("/data/Trash");
    constexpr int kDeletes = 1005;
    const QString file = volume.path() + QStringLiteral("/ZOOM0001.WAV");
    QSet<QString> names;
    QList<TrashEntry> entries;
    for (int i = 0; i < kDeletes; ++i) {
        ASSERT_TRUE(Write(file, "take " + QByteArray::number(i)));
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
        ASSERT_TRUE(entry) << "delete " << i + 1 << ": " << entry.message().toStdString();
        EXPECT_TRUE(entry.value().name.endsWith(QStringLiteral(".WAV")))
            << entry.value().name.toStdString();
        names.insert(entry.value().name);
        entries.append(entry.value());
    }
    EXPECT_EQ(names.size(), kDeletes);
    EXPECT_EQ(entries[0].folder, trashFolder);
    EXPECT_EQ(Entries(trashFolder + QStringLiteral("/files")).size(), kDeletes);
    EXPECT_EQ(Entries(trashFolder + QStringLiteral("/info")).size(), kDeletes);
    for (int i : {0, 1, 998, 999, 1000, kDeletes - 1})
        EXPECT_EQ(Bytes(entries[i].FilePath()), "take " + QByteArray::number(i));
}

namespace {

enum class Volume { Home, Exfat, Vfat };

std::string VolumeName(const ::testing::TestParamInfo<Volume>& info) {
    return info.param == Volume::Home    ? "HomeTrashOnExt4"
           : info.param == Volume::Exfat ? "ExfatThroughFuse"
                                         : "Vfat";
}

void PrintTo(Volume volume, std::ostream* out) {
    *out << VolumeName(::testing::TestParamInfo<Volume>(volume, 0));
}

class TrashLongNames : public Trashing, public ::testing::WithParamInterface<Volume> {};

} // namespace

// Names near the longest a volume takes (exFAT and vfat count UTF-16 units, ext4 bytes)
// get an entry cut at a character, within the volume's limit and with their extension,
// and come back under their own name.
TEST_P(TrashLongNames, CutAtACharacterKeepTheExtensionAndComeBack) {
    std::unique_ptr<FatVolume> fat;
    QString folder = tmp_.path();
    if (GetParam() != Volume::Home) {
        fat = std::make_unique<FatVolume>(GetParam() == Volume::Vfat ? FatKind::Vfat
                                                                     : FatKind::Exfat);
        if (!fat->ok())
            GTEST_SKIP() << fat->why().toStdString();
        folder = fat->path();
    }
    const QByteArray names[] = {
        QByteArray(239, 'a') + "\xc3\xa9.wav",                                   // 245 bytes
        "Take " + QString(80, QChar(0x97f3)).toUtf8() + ".wav",                  // 249 bytes
        QByteArray(238, 'x') + "\xf0\x9f\x8e\xb5" + QByteArray(9, 'y') + ".wav", // 255 bytes
    };
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.size());
        const QString file = folder + u'/' + fromNative(name);
        ASSERT_TRUE(Write(file, name)) << "the volume does not take the name itself";
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(file);
        ASSERT_TRUE(entry) << entry.message().toStdString();
        const QByteArray entryName = toNative(entry.value().name);
        EXPECT_TRUE(IsUtf8(entryName)) << entryName.toHex().constData();
        EXPECT_TRUE(entryName.endsWith(".wav")) << entryName.constData();
        EXPECT_TRUE(name.startsWith(entryName.left(entryName.size() - 4)));
        // Its info file's name fits: in bytes as the volume counts, and in UTF-16 units.
        const QByteArray infoName = entryName + ".trashinfo";
        EXPECT_LE(infoName.size(), ::pathconf(toNative(folder).constData(), _PC_NAME_MAX));
        EXPECT_LE(QString::fromUtf8(infoName).size(), 255);
        EXPECT_EQ(Bytes(entry.value().FilePath()), name);
        EXPECT_TRUE(Exists(entry.value().InfoPath()));
        ASSERT_TRUE(Trash::Restore(entry.value(), file));
        EXPECT_EQ(Bytes(file), name);
        ASSERT_EQ(::unlink(toNative(file).constData()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, TrashLongNames,
                         ::testing::Values(Volume::Home, Volume::Exfat, Volume::Vfat), VolumeName);

namespace {

constexpr char kOwnerChild[] = "SONIVANE_TRASH_OWNER_CHILD";
constexpr int kRaceFiles = 1000;

// Drops root for the user `id`, for good; the process stays dumpable so that the leak
// checker may still look at it.
bool BecomeUser(uid_t id) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 &&
           ::setresuid(id, id, id) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Trashes every file of `folder` as the user kOwner, in a process of its own whose home
// lies in `home`; the child's exit code.
int TrashEveryFileAsTheOwner(const QString& folder, const QString& home) {
    int exitCode = -1;
    test::RunTestInChild(QStringLiteral("TrashAsOwnerChild.TrashEveryFile"), kOwnerChild,
                         {QStringLiteral("SONIVANE_TRASH_FOLDER=") + folder,
                          QStringLiteral("XDG_DATA_HOME=") + home, QStringLiteral("HOME=") + home},
                         &exitCode);
    return exitCode;
}

QByteArray RaceName(int i) {
    return "take " + QByteArray::number(i).rightJustified(4, '0') + ".wav";
}

} // namespace

// On a shared volume another user swaps our trash folder with a link to a folder of his,
// again and again, while we trash a thousand files: our folder in a sticky $topdir/.Trash
// of his (its owner may rename anything in it), or our $topdir/.Trash-$uid in a top folder
// without the sticky bit. Every file ends in our trash or stays where it was; none
// reaches him.
TEST(TrashRace, AnotherUserSwappingTheTrashPathCatchesNoFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    const struct {
        const char* what;
        bool inHisTrash; // else .Trash-$uid in a top folder of mode 0777
        bool allTrashed; // his .Trash is refused outright: the volume's own trash takes all
    } cases[] = {
        {"our folder in his sticky .Trash", true, true},
        {"our .Trash-$uid in a top folder without the sticky bit", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // The image in memory: the thousand deletes sync each step.
        TmpfsMount scratch("64m");
        ASSERT_TRUE(scratch.ok()) << scratch.why().toStdString();
        Ext4Volume volume(scratch.path());
        ASSERT_TRUE(volume.ok()) << volume.why().toStdString();
        // The other users must reach the mount point.
        const QString top = volume.path();
        ASSERT_EQ(::chmod(NativeFolderOf(toNative(top)).constData(), 0755), 0);
        ASSERT_EQ(::chmod(toNative(top).constData(), row.inHisTrash ? 01777 : 0777), 0);
        const QString shared = top + QStringLiteral("/.Trash");
        const QString ownTrash = top + QStringLiteral("/.Trash-") + QString::number(kOwner);
        const QString ours = row.inHisTrash ? shared + u'/' + QString::number(kOwner) : ownTrash;
        const QString decoy = (row.inHisTrash ? shared : top) + QStringLiteral("/decoy");
        const QString his = top + QStringLiteral("/his");
        const QString sounds = top + QStringLiteral("/sounds");
        if (row.inHisTrash) {
            ASSERT_TRUE(MakeFolder(shared, 01777, kOtherUser));
        }
        for (const QString& folder :
             {his, his + QStringLiteral("/files"), his + QStringLiteral("/info")}) {
            ASSERT_TRUE(MakeFolder(folder, 0777, kOtherUser));
        }
        ASSERT_EQ(::symlink(toNative(his).constData(), toNative(decoy).constData()), 0);
        ASSERT_EQ(::lchown(toNative(decoy).constData(), kOtherUser, kOtherUser), 0);
        // Our trash folder, as an earlier delete would have left it.
        for (const QString& folder :
             {ours, ours + QStringLiteral("/files"), ours + QStringLiteral("/info")}) {
            ASSERT_TRUE(MakeFolder(folder, 0700, kOwner));
        }
        ASSERT_TRUE(MakeFolder(sounds, 0755, kOwner));
        for (int i = 0; i < kRaceFiles; ++i) {
            const QString file = sounds + u'/' + fromNative(RaceName(i));
            ASSERT_TRUE(Write(file, RaceName(i)));
            ASSERT_EQ(::chown(toNative(file).constData(), kOwner, kOwner), 0);
        }

        const QByteArray a = toNative(ours), b = toNative(decoy);
        const pid_t swapper = ::fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!BecomeUser(kOtherUser))
                ::_exit(2);
            for (;;)
                ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        }
        const int exitCode = TrashEveryFileAsTheOwner(
            sounds, fromNative(NativeFolderOf(toNative(top))) + QStringLiteral("/home"));
        ::kill(swapper, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the other user could not start swapping";
        EXPECT_EQ(exitCode, 0);

        EXPECT_EQ(Entries(his + QStringLiteral("/files")), QList<QByteArray>{});
        EXPECT_EQ(Entries(his + QStringLiteral("/info")), QList<QByteArray>{});
        // Our trash folders, under whichever name the swaps left them: real folders of ours.
        QList<QByteArray> found;
        QSet<ino_t> seen;
        for (const QString& name : {ownTrash, ours, decoy}) {
            struct stat st {};
            if (::lstat(toNative(name).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != kOwner || seen.contains(st.st_ino))
                continue;
            seen.insert(st.st_ino);
            for (const QByteArray& entry : Entries(name + QStringLiteral("/files")))
                found.append(Bytes(name + QStringLiteral("/files/") + fromNative(entry)));
        }
        const QList<QByteArray> inPlace = Entries(sounds);
        for (const QByteArray& name : inPlace)
            found.append(Bytes(sounds + u'/' + fromNative(name)));
        std::sort(found.begin(), found.end());
        QList<QByteArray> expected;
        for (int i = 0; i < kRaceFiles; ++i)
            expected.append(RaceName(i));
        EXPECT_EQ(found, expected);
        if (row.allTrashed) {
            EXPECT_EQ(inPlace.size(), 0);
        }
    }
}

namespace {

constexpr char kUndoChild[] = "SONIVANE_TRASH_UNDO_CHILD";
constexpr int kUndoRounds = 200;

// What another user leaves in his folder for one of our takes: a file of his under its
// name, readable and writable by all, with its info file.
QByteArray HisBytes(const QByteArray& name) {
    return "his file in place of " + name;
}

} // namespace

// Our $topdir/.Trash-$uid lies in a top folder that all may write without the sticky bit.
// We trash our takes, then undo each delete while another user swaps that folder with a
// link to a folder of his, again and again; his files and info folders hold files of his
// under our takes' names. Nothing of his reaches our folder or is touched; each take is
// back in its folder with its info file gone, or still in our trash with its info file;
// no undo says a take is back that is not.
TEST(TrashRace, AnotherUserSwappingTheTrashDuringUndoGetsNothingRestored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    TmpfsMount scratch("64m");
    ASSERT_TRUE(scratch.ok()) << scratch.why().toStdString();
    Ext4Volume volume(scratch.path());
    ASSERT_TRUE(volume.ok()) << volume.why().toStdString();
    const QString top = volume.path();
    ASSERT_EQ(::chmod(NativeFolderOf(toNative(top)).constData(), 0755), 0);
    ASSERT_EQ(::chmod(toNative(top).constData(), 0777), 0);
    const QString ours = top + QStringLiteral("/.Trash-") + QString::number(kOwner);
    const QString decoy = top + QStringLiteral("/decoy");
    const QString his = top + QStringLiteral("/his");
    const QString sounds = top + QStringLiteral("/sounds");
    const QString gate = top + QStringLiteral("/gate");
    for (const QString& folder :
         {his, his + QStringLiteral("/files"), his + QStringLiteral("/info")}) {
        ASSERT_TRUE(MakeFolder(folder, 0777, kOtherUser));
    }
    for (int i = 0; i < kUndoRounds; ++i) {
        const QByteArray name = RaceName(i);
        const QString file = his + QStringLiteral("/files/") + fromNative(name);
        const QString info = his + QStringLiteral("/info/") + fromNative(name + ".trashinfo");
        ASSERT_TRUE(Write(file, HisBytes(name)));
        ASSERT_TRUE(Write(info, "[Trash Info]\nPath=sounds/" + name + "\n"));
        for (const QString& path : {file, info}) {
            ASSERT_EQ(::chmod(toNative(path).constData(), 0666), 0);
            ASSERT_EQ(::chown(toNative(path).constData(), kOtherUser, kOtherUser), 0);
        }
    }
    ASSERT_EQ(::symlink(toNative(his).constData(), toNative(decoy).constData()), 0);
    ASSERT_EQ(::lchown(toNative(decoy).constData(), kOtherUser, kOtherUser), 0);
    for (const QString& folder :
         {ours, ours + QStringLiteral("/files"), ours + QStringLiteral("/info")}) {
        ASSERT_TRUE(MakeFolder(folder, 0700, kOwner));
    }
    ASSERT_TRUE(MakeFolder(sounds, 0755, kOwner));
    ASSERT_TRUE(MakeFolder(gate, 0755, kOwner));
    for (int i = 0; i < kUndoRounds; ++i) {
        const QString file = sounds + u'/' + fromNative(RaceName(i));
        ASSERT_TRUE(Write(file, RaceName(i)));
        ASSERT_EQ(::chown(toNative(file).constData(), kOwner, kOwner), 0);
    }

    // He starts once every take is in the trash, and swaps until the undos are over.
    const QByteArray a = toNative(ours), b = toNative(decoy);
    const QByteArray go = toNative(gate + QStringLiteral("/go"));
    // His swaps, counted where we can read them: a race he never ran proves nothing.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* swaps = new (shared) std::atomic<long>(0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!BecomeUser(kOtherUser))
            ::_exit(2);
        while (::access(go.constData(), F_OK) != 0)
            ::usleep(1000);
        for (;;) {
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                swaps->fetch_add(1);
        }
    }
    int exitCode = -1;
    const QByteArray childLog = test::RunTestInChild(
        QStringLiteral("TrashAsOwnerChild.TrashThenUndoEveryFile"), kUndoChild,
        {QStringLiteral("SONIVANE_TRASH_FOLDER=") + sounds,
         QStringLiteral("SONIVANE_TRASH_GATE=") + fromNative(go),
         QStringLiteral("XDG_DATA_HOME=") + scratch.path() + QStringLiteral("/home"),
         QStringLiteral("HOME=") + scratch.path() + QStringLiteral("/home")},
        &exitCode);
    ::kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the other user could not start swapping";
    EXPECT_GT(swaps->load(), 0) << "the other user never swapped";
    ::munmap(shared, sizeof(std::atomic<long>));
    EXPECT_EQ(exitCode, 0);

    // His files are where he put them, as he wrote them.
    for (int i = 0; i < kUndoRounds; ++i) {
        const QByteArray name = RaceName(i);
        EXPECT_EQ(Bytes(his + QStringLiteral("/files/") + fromNative(name)), HisBytes(name));
        EXPECT_TRUE(Exists(his + QStringLiteral("/info/") + fromNative(name + ".trashinfo")))
            << name.constData();
    }
    // Our trash folder, under whichever name the swaps left it.
    QString trash;
    for (const QString& name : {ours, decoy}) {
        struct stat st {};
        if (::lstat(toNative(name).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == kOwner)
            trash = name;
    }
    ASSERT_FALSE(trash.isEmpty());
    int restored = 0;
    for (int i = 0; i < kUndoRounds; ++i) {
        const QByteArray name = RaceName(i);
        SCOPED_TRACE(name.constData());
        const QString back = sounds + u'/' + fromNative(name);
        const QString trashed = trash + QStringLiteral("/files/") + fromNative(name);
        const bool hasInfo =
            Exists(trash + QStringLiteral("/info/") + fromNative(name + ".trashinfo"));
        if (Exists(back)) {
            ++restored;
            EXPECT_EQ(Bytes(back), name);
            EXPECT_EQ(StatOf(back).st_uid, kOwner);
            EXPECT_FALSE(Exists(trashed));
            EXPECT_FALSE(hasInfo) << "an info file left behind for a restored take";
        } else {
            EXPECT_EQ(Bytes(trashed), name);
            EXPECT_TRUE(hasInfo);
        }
    }
    EXPECT_EQ(Entries(sounds).size(), restored);
    std::fprintf(stderr, "%s", childLog.mid(childLog.indexOf("undo:")).constData());
}

// A folder on the way that lets us through but not read it (mode 0711), and a shared
// trash of mode 1733, still lead the file to the trash.
TEST(TrashPermissions, FoldersWeMayOnlyPassThroughStillLeadToTheTrash) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Ext4Volume volume;
    ASSERT_TRUE(volume.ok()) << volume.why().toStdString();
    const QString top = volume.path();
    ASSERT_EQ(::chmod(NativeFolderOf(toNative(top)).constData(), 0711), 0);
    ASSERT_EQ(::chmod(toNative(top).constData(), 0711), 0);
    const QString shared = top + QStringLiteral("/.Trash");
    const QString passage = top + QStringLiteral("/passage");
    const QString sounds = passage + QStringLiteral("/sounds");
    ASSERT_TRUE(MakeFolder(shared, 01733, 0));
    ASSERT_TRUE(MakeFolder(passage, 0711, 0));
    ASSERT_TRUE(MakeFolder(sounds, 0755, kOwner));
    const QString file = sounds + QStringLiteral("/a.wav");
    ASSERT_TRUE(Write(file, "take"));
    ASSERT_EQ(::chown(toNative(file).constData(), kOwner, kOwner), 0);

    EXPECT_EQ(TrashEveryFileAsTheOwner(sounds, fromNative(NativeFolderOf(toNative(top))) +
                                                   QStringLiteral("/home")),
              0);
    const QString trash = shared + u'/' + QString::number(kOwner);
    EXPECT_EQ(Bytes(trash + QStringLiteral("/files/a.wav")), "take");
    EXPECT_TRUE(Bytes(trash + QStringLiteral("/info/a.wav.trashinfo"))
                    .contains("\nPath=passage/sounds/a.wav\n"));
    EXPECT_FALSE(Exists(file));
}

// The deleting side of the tests above, as the user kOwner in a process of its own.
TEST(TrashAsOwnerChild, TrashEveryFile) {
    if (!qEnvironmentVariableIsSet(kOwnerChild))
        GTEST_SKIP() << "runs only as the child of another test";
    ASSERT_TRUE(BecomeUser(kOwner));
    const QString folder = qEnvironmentVariable("SONIVANE_TRASH_FOLDER");
    Trash trash;
    int trashed = 0;
    for (const QByteArray& name : Entries(folder)) {
        if (trash.MoveToTrash(folder + u'/' + fromNative(name)))
            ++trashed;
    }
    std::fprintf(stderr, "trashed %d files\n", trashed);
}

// The undoing side of the race above, as the user kOwner: trashes every file of the
// folder, lets the other user start, then undoes each delete on its own, as Ctrl+Z does.
// A take said to be back must be the very file that was trashed, at its old path.
TEST(TrashAsOwnerChild, TrashThenUndoEveryFile) {
    if (!qEnvironmentVariableIsSet(kUndoChild))
        GTEST_SKIP() << "runs only as the child of another test";
    ASSERT_TRUE(BecomeUser(kOwner));
    const QString folder = qEnvironmentVariable("SONIVANE_TRASH_FOLDER");
    Trash trash;
    QList<FileOpDone> deleted;
    for (const QByteArray& name : Entries(folder)) {
        const QString path = folder + u'/' + fromNative(name);
        const struct stat st = StatOf(path);
        const FileResultOf<TrashEntry> entry = trash.MoveToTrash(path);
        ASSERT_TRUE(entry) << entry.message().toStdString();
        deleted.append({path, {}, FileStamp::Of(st), entry.value()});
    }
    ASSERT_EQ(deleted.size(), kUndoRounds);
    ASSERT_TRUE(Write(qEnvironmentVariable("SONIVANE_TRASH_GATE"), "go"));
    ScriptedDialogs dialogs;
    FileOpUndo undo(dialogs);
    int back = 0, gone = 0;
    for (const FileOpDone& file : deleted) {
        SCOPED_TRACE(file.source.toStdString());
        const FileOpUndo::Result result = undo.Undo(FileOpStep{FO_DELETE, {file}});
        gone += int(result.gone.size());
        if (result.back.isEmpty())
            continue;
        ++back;
        struct stat st {};
        ASSERT_EQ(::lstat(toNative(file.source).constData(), &st), 0) << "said to be back";
        EXPECT_TRUE(file.stamp.Matches(st)) << "another file is said to be our take";
        EXPECT_EQ(st.st_uid, kOwner);
    }
    std::fprintf(stderr, "undo: %d back, %d gone, %d blocked\n", back, gone,
                 kUndoRounds - back - gone);
}
