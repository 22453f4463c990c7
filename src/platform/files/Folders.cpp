/*
 * Helpers on native byte paths: taking the folder part of a path, syncing a folder, creating a
 * chain of folders, and finding how a folder really spells an entry. MakeFolders and PathOnDisk
 * both build on NativeFolderOf. PathOnDisk reads the listing once and prefers an exact name, then
 * an entry with the same device and inode, then one that matches without regard to case.
 */
#include "platform/files/Folders.h"

#include "platform/files/FileHandles.h"
#include "platform/files/NativePath.h"

#include <fcntl.h>

namespace sonivane {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray NativeFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // A name with no slash lies in the working folder, so "a.wav" gives "."; "/a.wav" gives "/"
    // because the root has no shorter form.
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

FileResult SyncFolder(const QByteArray& folder) {
    UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return SystemFailure(errno, "open the folder", folder);
    // EINVAL and EROFS are what fsync reports where a folder cannot be synced, so those two count
    // as success.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return SystemFailure(errno, "sync the folder", folder);
    return {};
}

FileResult MakeFolders(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return FileFailure(FileError::NotAFolder, "create the folder", path);
    }
    // Any error other than a missing path (EACCES, ENOTDIR and the like) stops here, and nothing
    // is created.
    if (errno != ENOENT)
        return SystemFailure(errno, "create the folder", path);
    const QByteArray parent = NativeFolderOf(path);
    // The recursion ends at the root, because NativeFolderOf("/") returns "/" itself, and at "."
    // for a relative name with no slash.
    if (parent != path && parent != ".")
        if (FileResult made = MakeFolders(parent); !made)
            return made;
    // EEXIST is accepted because another process may make the folder between the stat and the
    // mkdir.
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        return SystemFailure(errno, "create the folder", path);
    return {};
}

bool FolderHasEntry(const QByteArray& folder, const QByteArray& name) {
    DirHandle dir(::opendir(folder.constData()));
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (name == entry->d_name)
            return true;
    }
    return false;
}

namespace {

QByteArray nameOnDisk(const QByteArray& folder, const QByteArray& name, const struct stat& found) {
    DirHandle dir(::opendir(folder.constData()));
    if (!dir)
        return name;
    const QString wanted = fromNative(name);
    QByteArray sameInode, caseBlind;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray entryName(entry->d_name);
        if (entryName == name)
            return name;
        if (entryName == "." || entryName == "..")
            continue;
        // d_ino only narrows the candidates; fstatat then compares the device as well as the
        // inode.
        if (sameInode.isEmpty() && entry->d_ino == found.st_ino) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(st, found))
                sameInode = entryName;
        }
        if (caseBlind.isEmpty() && fromNative(entryName).compare(wanted, Qt::CaseInsensitive) == 0)
            caseBlind = entryName;
    }
    if (!sameInode.isEmpty())
        return sameInode;
    return caseBlind.isEmpty() ? name : caseBlind;
}

} // namespace

QByteArray PathOnDisk(const QByteArray& path, const struct stat& found) {
    const qsizetype slash = path.lastIndexOf('/');
    // For a bare name, slash is -1, so left(0) is empty and mid(0) is the whole name: "a.wav" is
    // looked up in ".".
    return path.left(slash + 1) + nameOnDisk(NativeFolderOf(path), path.mid(slash + 1), found);
}

} // namespace sonivane
