/*
 * Renames files without ever replacing a name that already exists. The no-replace entry points
 * share one helper. It tries renameat2 with RENAME_NOREPLACE first, then a hard link followed by
 * an unlink, and last a look at the target followed by a plain rename. Each entry point turns a
 * nonzero errno into a FileResult that names both paths. RenameThroughTemporary builds on
 * RenameNoReplace to give a file a name that its folder already resolves to that same file.
 */
#include "platform/files/SafeRename.h"

#include "platform/files/Folders.h"
#include "platform/files/TemporaryFiles.h"
#include "platform/log/LogCategories.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

namespace {

// 0 or errno.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only the "not supported" errors EINVAL, ENOSYS and EOPNOTSUPP lead on to the fallbacks; any
    // other errno, such as EEXIST, is the answer.
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // No RENAME_NOREPLACE here: a hard link fails on an existing name.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        // Once the link exists, both names point at the file, and removing the old name completes
        // the move. If that removal fails, the new link is taken away again, so the file is left
        // under its old name only.
        if (::unlinkat(fromDir, from, 0) == 0)
            return 0;
        err = errno;
        ::unlinkat(toDir, to, 0);
        return err;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
        return err;
    // No hard links either (FAT): check just before the rename.
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes the entry itself count, so even a dangling symlink under the
    // target name counts as taken.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // A lookup error other than ENOENT is returned instead of going on to the rename.
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

} // namespace

FileResult RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (const int err = renameNoReplace(AT_FDCWD, from.constData(), AT_FDCWD, to.constData()))
        return SystemFailure(err, "rename", from, to);
    return {};
}

FileResult RenameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (const int err = renameNoReplace(fromDir, from.constData(), toDir, to.constData()))
        return SystemFailure(err, "rename", from, to);
    return {};
}

FileResult RenameInto(const QByteArray& from, const QByteArray& to, bool replace) {
    if (!replace)
        return RenameNoReplace(from, to);
    if (::rename(from.constData(), to.constData()) != 0)
        return SystemFailure(errno, "rename", from, to);
    return {};
}

FileResult RenameThroughTemporary(const QByteArray& from, const QByteArray& to) {
    const QByteArray folder = NativeFolderOf(from);
    QByteArray temporary;
    for (int i = 0;; ++i) {
        // Each try that meets an existing name (Exists) draws a fresh temporary name. Any other
        // failure ends the loop at once, and the file keeps its old name.
        if (i == kTemporaryNameTries)
            return FileFailure(FileError::Exists, "find a free temporary name in", folder);
        temporary = TemporaryName(folder, ".renaming");
        const FileResult moved = RenameNoReplace(from, temporary);
        if (moved)
            break;
        if (moved.kind() != FileError::Exists)
            return moved;
    }
    // Under the temporary name, the final name no longer finds this file, so this no-replace
    // rename succeeds unless another file really holds that name.
    FileResult renamed = RenameNoReplace(temporary, to);
    // Back to the old name on failure; that cannot fail short of a concurrent writer: the
    // name was ours a moment ago.
    if (!renamed) {
        if (const FileResult back = RenameNoReplace(temporary, from); !back)
            qCWarning(lcFiles, "%s", qUtf8Printable(back.message()));
    }
    return renamed;
}

} // namespace sonivane
