#include "platform/files/TrashFolders.h"

#include "platform/files/Folders.h"
#include "platform/files/Mounts.h"
#include "platform/files/NativePath.h"
#include "platform/posix/XdgFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace sonivane::trash {

namespace {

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

// The same, made with mode 0700 when it is missing and `making` says so.
int openOrMakeFolder(int parent, const char* name, int flags, Making making, UniqueFd& out) {
    const int err = openFolder(parent, name, flags, out);
    if (err != ENOENT || making == Making::OpenOnly)
        return err;
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return errno;
    return openFolder(parent, name, flags, out);
}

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

bool isMountRoot(const struct statx& stx) {
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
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

} // namespace

QByteArray dataHome() {
    return QByteArray::fromStdString(XdgFolderOf(XdgFolder::Data, WithoutHome::GiveNothing).folder);
}

QByteArray realFolder(const QByteArray& folder) {
    char buffer[PATH_MAX];
    return ::realpath(folder.constData(), buffer) ? QByteArray(buffer) : QByteArray();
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

} // namespace sonivane::trash
