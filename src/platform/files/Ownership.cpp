#include "platform/files/Ownership.h"

#include "platform/files/Folders.h"
#include "platform/posix/UniqueFd.h"

#include <QString>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sonivane {

namespace {

Error<FileError> Failed(const char* step, int err) {
    return {FileError(err), QLatin1String(step) + QStringLiteral(": ") +
                                QString::fromLocal8Bit(std::strerror(err))};
}

} // namespace

FileResult KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return Failed("fstat", errno);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            if (errno != EPERM)
                return Failed("fchown", errno);
            // Not root: the owner stays this user; a group the user is in can still be kept.
            if (now.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) != 0 &&
                errno != EPERM)
                return Failed("fchown", errno);
        }
    }
    // After fchown, which clears the set-user and set-group bits. A file system that refuses
    // those bits still gets the permissions.
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(fd, mode) != 0 && ::fchmod(fd, mode & 0777) != 0)
        return Failed("fchmod", errno);
    return {};
}

FileResult MakeFoldersOwnedLikeParent(const QByteArray& path) {
    QByteArray folder = path;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return FileFailure(FileError::NotAFolder, "create the folder", folder);
    }
    if (errno != ENOENT)
        return SystemFailure(errno, "create the folder", folder);
    const QByteArray parent = NativeFolderOf(folder);
    if (parent != folder && parent != ".")
        if (FileResult made = MakeFoldersOwnedLikeParent(parent); !made)
            return made;
    // By descriptors from here: the new folder is looked up in the folder it was made in,
    // never through a path that someone could have turned into a link meanwhile.
    UniqueFd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0)
        return SystemFailure(errno, "open the folder", parent);
    struct stat above {};
    if (::fstat(parentFd.get(), &above) != 0)
        return SystemFailure(errno, "look at the folder", parent);
    const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
    if (::mkdirat(parentFd.get(), name.constData(), 0777) != 0)
        return errno == EEXIST ? FileResult() : SystemFailure(errno, "create the folder", folder);
    if (above.st_uid == ::geteuid())
        return {};
    UniqueFd made(::openat(parentFd.get(), name.constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0)
        return SystemFailure(errno, "open the folder", folder);
    if (::fchown(made.get(), above.st_uid, above.st_gid) != 0 && errno != EPERM)
        return SystemFailure(errno, "give the owner of its parent to the folder", folder);
    return {};
}

} // namespace sonivane
