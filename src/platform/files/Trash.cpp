#include "platform/files/Trash.h"

#include "platform/files/FileHandles.h"
#include "platform/files/Folders.h"
#include "platform/files/Mounts.h"
#include "platform/files/NativePath.h"
#include "platform/files/SafeRename.h"
#include "platform/log/LogCategories.h"
#include "platform/posix/WriteAll.h"
#include "platform/posix/XdgFolders.h"

#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace sonivane {

namespace {

// "take.wav", "take.2.wav" ... "take.99.wav", then a random part: however often one name
// is deleted, a free entry name is found.
constexpr int kNumberedNames = 99;
constexpr int kRandomNames = 64;
// FAT and exFAT hold a name of up to 255 UTF-16 units, whatever its length in bytes.
constexpr qsizetype kLongestNameUnits = 255;
// A part after the last dot up to this long is the extension, kept when a name is cut.
constexpr qsizetype kLongestExtension = 16;
constexpr char kInfoSuffix[] = ".trashinfo";

// $XDG_DATA_HOME, else ~/.local/share; empty without an absolute HOME.
QByteArray dataHome() {
    return QByteArray::fromStdString(XdgFolderOf(XdgFolder::Data, WithoutHome::GiveNothing).folder);
}

QByteArray realFolder(const QByteArray& folder) {
    char buffer[PATH_MAX];
    return ::realpath(folder.constData(), buffer) ? QByteArray(buffer) : QByteArray();
}

// File systems without modes of their own: every folder shows the mode the mount was
// given. Anyone who may write there could reach the file where it was just as well.
bool keepsNoModes(const QByteArray& type) {
    return type == "vfat" || type == "msdos" || type == "exfat" || type == "fuseblk" ||
           type == "ntfs" || type == "ntfs3";
}

// What a trash folder must be. Always a real folder of ours.
struct FolderRule {
    bool rootMayOwn = false;  // the shared $topdir/.Trash may be root's
    bool sticky = false;      // the shared $topdir/.Trash, else others could rename our folder
    bool privateMode = false; // no one else may write in it
};

int checkFolder(int fd, const FolderRule& rule) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::getuid() && !(rule.rootMayOwn && st.st_uid == 0))
        return EPERM;
    if (rule.sticky && !(st.st_mode & S_ISVTX))
        return EPERM;
    if (rule.privateMode && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return EPERM;
    return 0;
}

// Opens the folder `name` in `parent`; with O_NOFOLLOW in `flags` a link is refused.
int openFolder(int parent, const char* name, int flags, UniqueFd& out) {
    out = UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    return out ? 0 : errno;
}

// A delete makes the trash folders it misses; an undo only opens them.
enum class Making { Make, OpenOnly };

// The same, made with mode 0700 when it is missing and `making` says so.
int openOrMakeFolder(int parent, const char* name, int flags, Making making, UniqueFd& out) {
    const int err = openFolder(parent, name, flags, out);
    if (err != ENOENT || making == Making::OpenOnly)
        return err;
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return errno;
    return openFolder(parent, name, flags, out);
}

// One trash folder, open for a delete. Every step in it goes through these descriptors,
// so that a folder renamed or swapped meanwhile is never followed.
struct Place {
    QByteArray folder;    // its path, for the entry the delete returns
    QByteArray pathValue; // the Path value its info files hold for our file
    UniqueFd files, info;
};

// Opens files/ and info/ of a checked trash folder, making them when missing.
int openInside(int trash, const FolderRule& rule, Making making, Place& place) {
    if (const int err = openOrMakeFolder(trash, "files", O_NOFOLLOW, making, place.files))
        return err;
    if (const int err = checkFolder(place.files.get(), rule))
        return err;
    if (const int err = openOrMakeFolder(trash, "info", O_NOFOLLOW, making, place.info))
        return err;
    return checkFolder(place.info.get(), rule);
}

// $XDG_DATA_HOME/Trash, when it lies on the mount `mount`. A link there is followed (the
// data folder is the user's own); the folder it leads to must be ours.
int openHomeTrash(const QByteArray& home, quint64 mount, Making making, Place& place) {
    if (making == Making::Make) {
        if (const FileResult made = MakeFolders(home); !made)
            return int(made.kind());
    }
    UniqueFd data(::open(home.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data)
        return errno;
    UniqueFd trash;
    if (const int err = openOrMakeFolder(data.get(), "Trash", 0, making, trash))
        return err;
    const FolderRule rule;
    if (const int err = checkFolder(trash.get(), rule))
        return err;
    quint64 trashMount = 0;
    if (const int err = MountIdOf(trash.get(), "", AT_EMPTY_PATH, trashMount))
        return err;
    if (trashMount != mount)
        return EXDEV;
    place.folder = home + "/Trash";
    return openInside(trash.get(), rule, making, place);
}

// The top folder of the file's volume.
struct Volume {
    UniqueFd top;
    QByteArray prefix; // its path; empty for "/"
    bool keepsModes = true;
    bool inMemory = false;
};

bool isMountRoot(const struct statx& stx) {
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Whether the volume of the mount `mount` keeps owners and modes of its own. Without the
// mount table it counts as one that does: the stricter rule.
bool keepsModesOn(quint64 mount) {
    const FileResultOf<QByteArray> type = FileSystemTypeOf(mount);
    return !type || !keepsNoModes(type.value());
}

// Walks up from the file's folder `dir` (canonical path `folder`) through ".." on
// descriptors to the highest folder on the same mount and the same device as that folder:
// the top of the mount, or of a btrfs subvolume inside it, across which no rename goes.
int openVolume(int dir, const QByteArray& folder, quint64 mount, Volume& volume) {
    // O_PATH: a folder on the way may grant search but not read permission.
    UniqueFd current(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!current || ::fstat(current.get(), &st) != 0)
        return errno;
    QByteArray path = folder;
    for (;;) {
        struct statx stx {};
        if (::statx(current.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0)
            return errno;
        if (isMountRoot(stx) || path == "/")
            break;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (!parent || ::fstat(parent.get(), &up) != 0)
            return errno;
        quint64 upMount = 0;
        if (const int err = MountIdOf(parent.get(), "", AT_EMPTY_PATH, upMount))
            return err;
        if (SameFile(up, st) || up.st_dev != st.st_dev || upMount != mount)
            break;
        current = std::move(parent);
        st = up;
        path = NativeFolderOf(path);
    }
    volume.top = std::move(current);
    volume.prefix = path == "/" ? QByteArray() : path;
    volume.keepsModes = keepsModesOn(mount);
    struct statfs fs {};
    volume.inMemory = ::fstatfs(volume.top.get(), &fs) == 0 &&
                      (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    return 0;
}

// Our trash folder `name` in `parent` (made when missing), checked as ours, with its files
// and info folders; `folder` is its path for the entries' texts.
int openOwnFolder(int parent, const QByteArray& name, const Volume& volume,
                  const QByteArray& folder, Making making, Place& place) {
    UniqueFd mine;
    if (const int err = openOrMakeFolder(parent, name.constData(), O_NOFOLLOW, making, mine))
        return err;
    const FolderRule rule{.privateMode = volume.keepsModes};
    if (const int err = checkFolder(mine.get(), rule))
        return err;
    place.folder = folder;
    return openInside(mine.get(), rule, making, place);
}

QByteArray sharedTrashPath(const Volume& volume, const QByteArray& uid) {
    return volume.prefix + "/.Trash/" + uid;
}

QByteArray ownTrashPath(const Volume& volume, const QByteArray& uid) {
    return volume.prefix + "/.Trash-" + uid;
}

// $topdir/.Trash/$uid: only in a real folder with the sticky bit, owned by root or by us
// (its owner may rename anything in it).
int openSharedTrash(const Volume& volume, const QByteArray& uid, Making making, Place& place) {
    UniqueFd shared;
    // O_PATH: a shared trash of mode 1733 lets us in without letting us read it.
    if (const int err = openFolder(volume.top.get(), ".Trash", O_NOFOLLOW | O_PATH, shared))
        return err;
    if (const int err = checkFolder(shared.get(), {.rootMayOwn = true, .sticky = true}))
        return err;
    return openOwnFolder(shared.get(), uid, volume, sharedTrashPath(volume, uid), making, place);
}

// $topdir/.Trash-$uid, made only when it is used.
int openOwnTrash(const Volume& volume, const QByteArray& uid, Making making, Place& place) {
    return openOwnFolder(volume.top.get(), ".Trash-" + uid, volume, ownTrashPath(volume, uid),
                         making, place);
}

// Opens the trash folder `wanted` when it is one that a file of the folder `dir` (canonical
// path `folder`, on the mount `mount`) may go to, by the same steps and checks as a delete,
// without making anything. ENOENT when it is none of them, or no longer there.
int openTrashOf(const QByteArray& wanted, int dir, const QByteArray& folder, quint64 mount,
                Place& place) {
    const QByteArray home = dataHome();
    if (!home.isEmpty() && wanted == home + "/Trash")
        return openHomeTrash(home, mount, Making::OpenOnly, place);
    Volume volume;
    if (const int err = openVolume(dir, folder, mount, volume))
        return err;
    const QByteArray uid = QByteArray::number(::getuid());
    if (wanted == sharedTrashPath(volume, uid))
        return openSharedTrash(volume, uid, Making::OpenOnly, place);
    if (wanted == ownTrashPath(volume, uid))
        return openOwnTrash(volume, uid, Making::OpenOnly, place);
    return ENOENT;
}

// Bytes of the character that starts at `i`: a whole UTF-8 sequence, else the one byte.
qsizetype charLength(const QByteArray& s, qsizetype i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const qsizetype n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (n == 1 || i + n > s.size())
        return 1;
    for (qsizetype k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

// UTF-16 units of a name; a byte that is not UTF-8 counts as one.
qsizetype utf16Units(const QByteArray& s) {
    qsizetype units = 0;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype n = charLength(s, i);
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The entry name for `baseName` with `tag` (".2", ...) before its extension, such that
// its info file's name fits in `nameMax` bytes and in 255 UTF-16 units: the part before
// the extension is cut at a character. Empty when nothing fits.
QByteArray entryName(const QByteArray& baseName, const QByteArray& tag, qsizetype nameMax) {
    const qsizetype dot = baseName.lastIndexOf('.');
    const bool hasExtension = dot > 0 && baseName.size() - dot <= kLongestExtension;
    const QByteArray stem = hasExtension ? baseName.left(dot) : baseName;
    const QByteArray tail = tag + (hasExtension ? baseName.mid(dot) : QByteArray());
    QList<qsizetype> ends; // where each character of the stem ends
    for (qsizetype i = 0; i < stem.size();) {
        i += charLength(stem, i);
        ends.append(i);
    }
    for (qsizetype k = ends.size(); k > 0; --k) {
        const QByteArray name = stem.left(ends[k - 1]) + tail;
        const QByteArray info = name + kInfoSuffix;
        if (info.size() <= nameMax && utf16Units(info) <= kLongestNameUnits)
            return name;
    }
    return {};
}

// The Path value of an info file: bytes outside the unreserved set escaped as %XX.
QByteArray escapePath(const QByteArray& path) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            std::strchr("/-_.!~*'()", c)) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

QByteArray deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (!::localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "1970-01-01T00:00:00";
    return text;
}

// Creates the info file `name` in `infoDir` (it must not exist) with its content on disk.
int writeInfo(int infoDir, const QByteArray& name, const QByteArray& content) {
    UniqueFd fd(::openat(infoDir, name.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return errno;
    int err = WriteAll(fd.get(), content.constData(), std::size_t(content.size()));
    if (err == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL)
        err = errno;
    if (const int closed = fd.close(); err == 0)
        err = closed;
    if (err != 0)
        ::unlinkat(infoDir, name.constData(), 0);
    return err;
}

void syncOrWarn(int fd, const QByteArray& folder) {
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        qCWarning(lcFiles, "%s",
                  qUtf8Printable(SystemFailure(errno, "sync the folder", folder).message));
}

long nameMaxOf(int fd) {
    errno = 0;
    const long max = ::fpathconf(fd, _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

// Puts the file `baseName` of the folder `dir` into `place`: reserves
// info/NAME.trashinfo with O_EXCL, then renames the file to files/NAME without replacing.
// Returns 0 with the name used, or errno.
int putInto(int dir, const QByteArray& folder, const QByteArray& baseName, const Place& place,
            QByteArray& name) {
    const QByteArray content = "[Trash Info]\nPath=" + escapePath(place.pathValue) +
                               "\nDeletionDate=" + deletionDate() + "\n";
    const long nameMax = std::min(nameMaxOf(place.files.get()), nameMaxOf(place.info.get()));
    for (int i = 1; i <= kNumberedNames + kRandomNames; ++i) {
        const QByteArray tag =
            i == 1 ? QByteArray()
            : i <= kNumberedNames
                ? "." + QByteArray::number(i)
                : "." + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        name = entryName(baseName, tag, nameMax);
        if (name.isEmpty())
            return ENAMETOOLONG;
        const QByteArray info = name + kInfoSuffix;
        int err = writeInfo(place.info.get(), info, content);
        if (err == EEXIST)
            continue;
        if (err != 0)
            return err;
        const FileResult moved = RenameNoReplaceAt(dir, baseName, place.files.get(), name);
        if (moved) {
            // The file is in the trash either way; a folder that cannot be synced is only
            // less sure to keep that after a crash.
            syncOrWarn(place.files.get(), place.folder + "/files");
            syncOrWarn(dir, folder);
            return 0;
        }
        ::unlinkat(place.info.get(), info.constData(), 0);
        err = int(moved.kind());
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

} // namespace

FileResultOf<TrashEntry> Trash::MoveToTrash(const QString& path) {
    const QByteArray file = toNative(path);
    // The user reads the cause in a question that names the file; the log keeps both for
    // whoever asks why later.
    const auto unavailable = [&path](FileError kind, const QString& reason) {
        qCWarning(lcFiles, "trash unavailable for %s: %s", qUtf8Printable(path),
                  qUtf8Printable(reason));
        return Error<FileError>{kind, reason};
    };
    const auto failed = [&unavailable](int err) {
        const FileError cause = FileError(err);
        return unavailable(cause, CauseText(cause));
    };
    const QByteArray folderPath = NativeFolderOf(file);
    const QByteArray baseName = file.mid(file.lastIndexOf('/') + 1);
    UniqueFd dir(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return failed(errno);
    quint64 mount = 0;
    if (const int err = MountIdOf(dir.get(), baseName.constData(), AT_SYMLINK_NOFOLLOW, mount))
        return failed(err);
    const QByteArray folder = realFolder(folderPath);
    if (folder.isEmpty())
        return failed(errno);
    const QByteArray absolute = folder == "/" ? "/" + baseName : folder + "/" + baseName;
    struct stat origin {};
    if (::fstat(dir.get(), &origin) != 0)
        return failed(errno);
    // What an undo checks before it takes the file back: the file as it lies in the trash
    // (seen through the trash's own descriptor) and the folder it came from.
    const auto entry = [&origin](const Place& place, const QByteArray& name) {
        TrashEntry made{fromNative(place.folder), fromNative(name), {}, FolderId::Of(origin)};
        struct stat st {};
        if (::fstatat(place.files.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            made.file = FileStamp::Of(st);
        else
            qCWarning(lcFiles, "%s: an undo will not take it back",
                      qUtf8Printable(SystemFailure(errno, "look at the trashed file",
                                                   place.folder + "/files/" + name)
                                         .message));
        return made;
    };

    // The home trash, when it is on the mount that holds the file. A rename that still
    // crosses mounts (EXDEV) goes on to the volume's own trash.
    int lastErr = 0;
    int homeErr = 0; // why the home trash on the file's mount could not be used
    const QByteArray home = dataHome();
    quint64 homeMount = 0;
    if (!home.isEmpty() && MountIdOfPath(home + "/Trash", homeMount) == 0 && homeMount == mount) {
        Place place;
        lastErr = openHomeTrash(home, mount, Making::Make, place);
        homeErr = lastErr == EXDEV ? 0 : lastErr;
        if (lastErr == 0) {
            place.pathValue = absolute;
            QByteArray name;
            lastErr = putInto(dir.get(), folderPath, baseName, place, name);
            if (lastErr == 0)
                return entry(place, name);
            if (lastErr != EXDEV)
                return unavailable(FileError(lastErr),
                                   QStringLiteral("There is no usable trash for this file: %1")
                                       .arg(CauseText(FileError(lastErr))));
        }
    }

    Volume volume;
    if (const int err = openVolume(dir.get(), folder, mount, volume))
        return failed(lastErr != 0 ? lastErr : err);
    if (volume.inMemory)
        return unavailable(FileError::NoTrash,
                           QStringLiteral("This volume (%1) keeps no trash: it lives in memory.")
                               .arg(fromNative(volume.prefix.isEmpty() ? "/" : volume.prefix)));
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray relative = absolute.startsWith(volume.prefix + "/")
                                    ? absolute.mid(volume.prefix.size() + 1)
                                    : absolute;
    for (const auto open : {openSharedTrash, openOwnTrash}) {
        Place place;
        if (const int err = open(volume, uid, Making::Make, place)) {
            qCDebug(lcFiles, "trash folder refused for %s: %s", qUtf8Printable(path),
                    qUtf8Printable(CauseText(FileError(err))));
            lastErr = err;
            continue;
        }
        place.pathValue = relative;
        QByteArray name;
        lastErr = putInto(dir.get(), folderPath, baseName, place, name);
        if (lastErr == 0)
            return entry(place, name);
        if (lastErr != EXDEV)
            break;
    }
    if (lastErr == EXDEV && homeErr == 0)
        return unavailable(FileError::NoTrash,
                           QStringLiteral("There is no trash on the mount that holds this file."));
    // The home trash's own fault says more than a volume trash tried in its place.
    const FileError cause = FileError(homeErr != 0 ? homeErr : lastErr != 0 ? lastErr : EACCES);
    return unavailable(
        cause, QStringLiteral("There is no usable trash for this file: %1").arg(CauseText(cause)));
}

Trash::RestoreResult Trash::Restore(const TrashEntry& entry, const QString& path) {
    const QByteArray target = toNative(path);
    const QByteArray folderPath = NativeFolderOf(target);
    const QByteArray baseName = target.mid(target.lastIndexOf('/') + 1);
    const auto refused = [](RestoreError kind, int err, const char* action, const QByteArray& what,
                            const QByteArray& to = {}) {
        return Error<RestoreError>{kind, SystemFailure(err, action, what, to).message};
    };
    if (entry.IsEmpty())
        return refused(RestoreError::EntryGone, ENOENT, "restore from the trash", target);

    // The folder it came from, and no other that has taken its path since.
    UniqueFd dir(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int err = errno;
        return refused(err == ENOENT || err == ENOTDIR ? RestoreError::OldFolderGone
                                                       : RestoreError::Failed,
                       err, "open", folderPath);
    }
    struct stat folderStat {};
    quint64 mount = 0;
    if (::fstat(dir.get(), &folderStat) != 0)
        return refused(RestoreError::Failed, errno, "look at", folderPath);
    if (const int err = MountIdOf(dir.get(), "", AT_EMPTY_PATH, mount))
        return refused(RestoreError::Failed, err, "look at", folderPath);
    // Where the volume keeps no owners it gives no folder a lasting inode number either
    // (FAT numbers them anew when it reads them again), and anyone may write anywhere.
    if (!entry.origin.Is(folderStat) && keepsModesOn(mount))
        return refused(RestoreError::OldFolderOther, ESTALE, "restore into", folderPath);
    const QByteArray folder = realFolder(folderPath);
    if (folder.isEmpty())
        return refused(RestoreError::Failed, errno, "look at", folderPath);

    // The trash folder, opened and checked step by step as a delete opens it.
    const QByteArray trashFolder = toNative(entry.folder);
    Place place;
    if (const int err = openTrashOf(trashFolder, dir.get(), folder, mount, place))
        return refused(err == ENOENT ? RestoreError::EntryGone : RestoreError::TrashRefused, err,
                       "open the trash folder", trashFolder);

    // The entry, still the file the delete left there.
    const QByteArray name = toNative(entry.name);
    const QByteArray entryPath = trashFolder + "/files/" + name;
    struct stat st {};
    if (::fstatat(place.files.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return refused(err == ENOENT ? RestoreError::EntryGone : RestoreError::Failed, err,
                       "look at", entryPath);
    }
    if (!entry.file.Matches(st))
        return refused(RestoreError::EntryChanged, ESTALE, "restore", entryPath);

    if (FileResult back = RenameNoReplaceAt(place.files.get(), name, dir.get(), baseName); !back)
        return Error<RestoreError>{
            back.kind() == FileError::Exists ? RestoreError::OldPlaceTaken : RestoreError::Failed,
            SystemFailure(int(back.kind()), "rename", entryPath, target).message};
    syncOrWarn(dir.get(), folderPath);
    // The file is back; an info file that cannot be removed only leaves a stale line in
    // the trash's listing.
    const QByteArray info = name + kInfoSuffix;
    if (::unlinkat(place.info.get(), info.constData(), 0) != 0)
        qCWarning(lcFiles, "%s",
                  qUtf8Printable(SystemFailure(errno, "remove the trash info file",
                                               trashFolder + "/info/" + info)
                                     .message));
    return {};
}

} // namespace sonivane
