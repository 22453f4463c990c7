#include "platform/files/Trash.h"

#include "platform/files/FileHandles.h"
#include "platform/files/Folders.h"
#include "platform/files/NativePath.h"
#include "platform/files/SafeRename.h"
#include "platform/log/LogCategories.h"

#include <QList>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace sonivane {

namespace {

// Tries of "name", "name.2", "name.3", ... before giving up on a crowded trash.
constexpr int kNameTries = 1000;
// An entry's name leaves room for ".trashinfo" and a number within a name's 255 bytes.
constexpr qsizetype kLongestEntryName = 255 - 10 - 5;

QByteArray dataHome() {
    const char* xdg = ::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return QByteArray(xdg);
    const char* home = ::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return QByteArray(home) + "/.local/share";
}

// The device of a path that may not exist yet: that of its nearest existing folder.
bool deviceOf(QByteArray path, dev_t& device) {
    for (;;) {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        if (errno != ENOENT)
            return false;
        const QByteArray parent = NativeFolderOf(path);
        if (parent == path)
            return false;
        path = parent;
    }
}

QByteArray realFolder(const QByteArray& folder) {
    char buffer[PATH_MAX];
    return ::realpath(folder.constData(), buffer) ? QByteArray(buffer) : QByteArray();
}

// The top folder of the mount that holds `folder` (a canonical path): the highest
// ancestor on the same device.
QByteArray topFolder(const QByteArray& folder, dev_t device) {
    QByteArray top = folder;
    while (top != "/") {
        const QByteArray parent = NativeFolderOf(top);
        struct stat st {};
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

bool memoryBacked(const QByteArray& folder) {
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// A folder of ours: made with mode 0700 when missing; a link or another file is refused.
int ensureFolder(const QByteArray& path, bool mustBeOurs) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (mustBeOurs && st.st_uid != ::getuid())
        return EPERM;
    return 0;
}

int ensureTrashFolder(const QByteArray& trash, bool mustBeOurs) {
    if (const int err = ensureFolder(trash, mustBeOurs))
        return err;
    if (const int err = ensureFolder(trash + "/files", false))
        return err;
    return ensureFolder(trash + "/info", false);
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

// Creates the info file `info` (which must not exist) with its content on disk.
int writeInfo(const QByteArray& info, const QByteArray& content) {
    const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, content.constData(), content.size());
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(info.constData());
    return err;
}

void syncOrWarn(const QByteArray& folder) {
    if (const FileResult synced = SyncFolder(folder); !synced)
        qCWarning(lcFiles, "%s", qUtf8Printable(synced.message()));
}

// One trash folder and the Path value its info files hold for our file.
struct Place {
    QByteArray folder;
    QByteArray pathValue;
};

// Puts the file in `place`: reserves info/NAME.trashinfo with O_EXCL, then renames the
// file to files/NAME without replacing. Returns 0 with the name used, or errno.
int putInto(const QByteArray& file, const QByteArray& baseName, const Place& place,
            QByteArray& name) {
    const QByteArray content = "[Trash Info]\nPath=" + escapePath(place.pathValue) +
                               "\nDeletionDate=" + deletionDate() + "\n";
    const QByteArray stem = baseName.left(kLongestEntryName);
    for (int i = 1; i <= kNameTries; ++i) {
        name = i == 1 ? stem : stem + '.' + QByteArray::number(i);
        const QByteArray info = place.folder + "/info/" + name + ".trashinfo";
        int err = writeInfo(info, content);
        if (err == EEXIST)
            continue;
        if (err != 0)
            return err;
        const FileResult moved = RenameNoReplace(file, place.folder + "/files/" + name);
        if (moved) {
            // The file is in the trash either way; a folder that cannot be synced is only
            // less sure to keep that after a crash.
            syncOrWarn(place.folder + "/files");
            syncOrWarn(NativeFolderOf(file));
            return 0;
        }
        ::unlink(info.constData());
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
    struct stat st {};
    if (::lstat(file.constData(), &st) != 0) {
        const FileError cause = FileError(errno);
        return unavailable(cause, CauseText(cause));
    }
    const QByteArray folder = realFolder(NativeFolderOf(file));
    if (folder.isEmpty()) {
        const FileError cause = FileError(errno);
        return unavailable(cause, CauseText(cause));
    }
    const QByteArray baseName = file.mid(file.lastIndexOf('/') + 1);
    const QByteArray absolute = folder == "/" ? "/" + baseName : folder + "/" + baseName;

    // Where the file may go, best first. A rename that crosses mounts (a bind mount of
    // the same device) fails with EXDEV and the next place is tried.
    QList<Place> places;
    int lastErr = 0;
    const QByteArray home = dataHome();
    dev_t homeDevice = 0;
    if (!home.isEmpty() && deviceOf(home + "/Trash", homeDevice) && homeDevice == st.st_dev) {
        const FileResult made = MakeFolders(home);
        const int trashErr = !made ? int(made.kind()) : ensureTrashFolder(home + "/Trash", false);
        if (trashErr == 0)
            places.append({home + "/Trash", absolute});
        else
            lastErr = trashErr;
    }
    const QByteArray top = topFolder(folder, st.st_dev);
    const bool noVolumeTrash = memoryBacked(top);
    if (places.isEmpty() && !noVolumeTrash) {
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray prefix = top == "/" ? QByteArray() : top;
        const QByteArray relative =
            absolute.startsWith(prefix + "/") ? absolute.mid(prefix.size() + 1) : absolute;
        // $topdir/.Trash counts only as a real folder with the sticky bit set.
        struct stat shared {};
        const QByteArray sharedTrash = prefix + "/.Trash";
        if (::lstat(sharedTrash.constData(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
            (shared.st_mode & S_ISVTX)) {
            if (const int err = ensureTrashFolder(sharedTrash + "/" + uid, true); err == 0)
                places.append({sharedTrash + "/" + uid, relative});
            else
                lastErr = err;
        }
        if (const int err = ensureTrashFolder(prefix + "/.Trash-" + uid, true); err == 0)
            places.append({prefix + "/.Trash-" + uid, relative});
        else
            lastErr = err;
    }
    for (const Place& place : places) {
        QByteArray name;
        const int err = putInto(file, baseName, place, name);
        if (err == 0)
            return TrashEntry{fromNative(place.folder), fromNative(name)};
        lastErr = err;
        if (err != EXDEV)
            break;
    }
    if (places.isEmpty() && noVolumeTrash)
        return unavailable(FileError::NoTrash,
                           QStringLiteral("This volume (%1) keeps no trash: it lives in memory.")
                               .arg(fromNative(top)));
    if (lastErr == EXDEV)
        return unavailable(FileError::NoTrash,
                           QStringLiteral("There is no trash on the mount that holds this file."));
    const FileError cause = FileError(lastErr != 0 ? lastErr : EACCES);
    return unavailable(
        cause, QStringLiteral("There is no usable trash for this file: %1").arg(CauseText(cause)));
}

FileResult Trash::Restore(const TrashEntry& entry, const QString& path) {
    if (entry.IsEmpty())
        return FileFailure(FileError::NotFound, "restore from the trash", toNative(path));
    const QByteArray target = toNative(path);
    if (FileResult back = RenameNoReplace(toNative(entry.FilePath()), target); !back)
        return back;
    syncOrWarn(NativeFolderOf(target));
    // The file is back; an info file that cannot be removed only leaves a stale line in
    // the trash's listing.
    const QByteArray info = toNative(entry.InfoPath());
    if (::unlink(info.constData()) != 0)
        qCWarning(lcFiles, "%s",
                  qUtf8Printable(SystemFailure(errno, "remove the trash info file", info).message));
    return {};
}

} // namespace sonivane
