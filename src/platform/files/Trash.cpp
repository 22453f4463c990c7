#include "platform/files/Trash.h"

#include "platform/files/Folders.h"
#include "platform/files/Mounts.h"
#include "platform/files/NativePath.h"
#include "platform/files/SafeRename.h"
#include "platform/files/TrashFolders.h"
#include "platform/files/TrashInfo.h"
#include "platform/log/LogCategories.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

using namespace trash;

namespace {

// "take.wav", "take.2.wav" ... "take.99.wav", then a random part: however often one name
// is deleted, a free entry name is found.
constexpr int kNumberedNames = 99;
constexpr int kRandomNames = 64;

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
    const QByteArray content = infoText(place.pathValue);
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
