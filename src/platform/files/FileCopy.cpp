/*
 * Carries one file to a new name: by renaming when a move stays on one file system, and otherwise
 * by copying through a temporary file in the target's folder. CopyThroughTemporary streams the
 * content in 1 MiB chunks and reports progress. It then gives the temporary the source's extended
 * attributes, mode and times, syncs it and renames it to the target; the guard deletes the
 * temporary on each early return. A moved link is made again as a link. After a move that had to
 * copy, RemoveMovedSource deletes the source only when it is still the file that was copied and
 * the target is not that same file.
 */
#include "platform/files/FileCopy.h"

#include "platform/files/FileHandles.h"
#include "platform/files/Folders.h"
#include "platform/files/SafeRename.h"
#include "platform/files/TemporaryFiles.h"
#include "platform/log/LogCategories.h"
#include "platform/posix/WriteAll.h"

#include <array>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace sonivane {

namespace {

constexpr qsizetype kChunk = 1 << 20;

// Reads until size bytes or end of file and retries on EINTR. It returns fewer than size only at
// end of file, and -1 on an error.
ssize_t readFull(int fd, char* data, qsizetype size) {
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size_t(size - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// As "cp -p" does: FAT refuses the setuid, setgid and sticky bits, some FUSE mounts
// refuse every mode or time. The content is what counts; keep what the target takes.
void keepModeAndTimes(int fd, const struct stat& st, const QByteArray& target) {
    // Tries first with the setuid, setgid and sticky bits, then without them when the target
    // refuses; a second refusal is only logged.
    if (::fchmod(fd, st.st_mode & 07777) != 0 && ::fchmod(fd, st.st_mode & 0777) != 0)
        qCDebug(lcFiles, "%s",
                qUtf8Printable(SystemFailure(errno, "keep the mode of", target).message));
    // The access and modification times are set as read from the source.
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    if (::futimens(fd, times.data()) != 0)
        qCDebug(lcFiles, "%s",
                qUtf8Printable(SystemFailure(errno, "keep the times of", target).message));
}

} // namespace

FileResult CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                                const CopyProgress& progress, struct stat* opened,
                                AttributeLoss* lost) {
    // O_NONBLOCK: a fifo given as a source must not hang the window; regular files ignore it.
    UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Failures up to the temporary's creation leave nothing behind to clean up.
    if (in.get() < 0)
        return SystemFailure(errno, "open", source);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return SystemFailure(errno, "look at", source);
    // Anything but a regular file, such as a fifo or a device, is refused as NotAFile before any
    // temporary is made.
    if (!S_ISREG(st.st_mode))
        return FileFailure(FileError::NotAFile, "copy", source);
    // The caller gets the stat of the very file that was read, which RemoveMovedSource compares
    // against later.
    if (opened)
        *opened = st;

    const QByteArray folder = NativeFolderOf(target);
    FileResultOf<PartialCopy> partial = CreatePartialCopy(folder);
    if (!partial)
        return partial.error();
    UniqueFd out(partial->fd);
    const QByteArray& temporary = partial->path;
    // From here each early return deletes the temporary, until release.
    TemporaryGuard guard(temporary);

    std::vector<char> buffer(kChunk);
    qint64 done = 0;
    for (;;) {
        // A short read is fine; only zero ends the loop.
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SystemFailure(errno, "read", source);
        }
        if (n == 0)
            break;
        if (const int err = WriteAll(out.get(), buffer.data(), std::size_t(n)))
            return SystemFailure(err, "copy", source, target);
        done += n;
        // A progress callback that returns false cancels, and the guard then deletes the partial
        // copy.
        if (progress && !progress(done))
            return FileFailure(FileError::Cancelled, "copy", source, target);
    }

    // Before the mode: a copy's ACL and its mode's group bits are one; the times last, as
    // setting attributes touches none but the change time.
    const AttributeLoss refused = CopyExtendedAttributes(in.get(), out.get(), target);
    keepModeAndTimes(out.get(), st, target);
    // The content is synced before the rename, so the final name is given only to content that has
    // been written out.
    if (::fsync(out.get()) != 0)
        return SystemFailure(errno, "copy", source, target);
    if (FileResult renamed = RenameInto(temporary, target, replace); !renamed)
        return renamed;
    // The temporary is now the target, so the guard must no longer delete it.
    guard.release();
    // Attribute losses are passed on only for copies that got their final name.
    if (lost)
        lost->Add(refused);
    // Closed (and unlocked) only once the copy has its final name.
    if (const int err = out.close())
        return SystemFailure(err, "copy", source, target);
    return SyncFolder(folder);
}

FileResult CopyLinkThroughTemporary(const QByteArray& source, const QByteArray& target,
                                    bool replace) {
    QByteArray content(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(source.constData(), content.data(), size_t(content.size()));
    if (n < 0)
        return SystemFailure(errno, "read the link", source);
    // Content that fills all PATH_MAX bytes may have been cut short, so it is refused as too long;
    // otherwise the content is exactly n bytes.
    if (n >= content.size())
        return FileFailure(FileError::NameTooLong, "read the link", source);
    content.truncate(n);

    const QByteArray folder = NativeFolderOf(target);
    QByteArray temporary;
    // Tries up to kTemporaryNameTries fresh names; only EEXIST moves on to the next name, and any
    // other error ends the copy.
    for (int i = 0;; ++i) {
        if (i == kTemporaryNameTries)
            return FileFailure(FileError::Exists, "find a free temporary name in", folder);
        temporary = TemporaryName(folder);
        if (::symlink(content.constData(), temporary.constData()) == 0)
            break;
        if (errno != EEXIST)
            return SystemFailure(errno, "create the link", temporary);
    }
    TemporaryGuard guard(temporary);
    if (FileResult renamed = RenameInto(temporary, target, replace); !renamed)
        return renamed;
    guard.release();
    return SyncFolder(folder);
}

FileResult RemoveMovedSource(const QByteArray& source, const struct stat& copied,
                             const QByteArray& target) {
    struct stat now {
    }, copy{};
    if (::lstat(source.constData(), &now) != 0)
        return SystemFailure(errno, "look at", source);
    // The source counts as unchanged only when it is the same file with the same size,
    // modification time and change time as when it was opened. A write or rename in between keeps
    // it, reported as SourceKept.
    const bool unchanged = SameFile(now, copied) && now.st_size == copied.st_size &&
                           now.st_mtim.tv_sec == copied.st_mtim.tv_sec &&
                           now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec &&
                           now.st_ctim.tv_sec == copied.st_ctim.tv_sec &&
                           now.st_ctim.tv_nsec == copied.st_ctim.tv_nsec;
    if (!unchanged)
        return FileFailure(FileError::SourceKept, "remove the moved", source);
    if (::lstat(target.constData(), &copy) != 0)
        return SystemFailure(errno, "look at", target); // the copy is not there: keep the source
    // When the target is the source itself, reached through another mount of the same folder,
    // removing the source would remove the copy.
    if (SameFile(copy, now))
        return FileFailure(FileError::SourceKept, "remove the moved", source);
    if (::unlink(source.constData()) != 0)
        return SystemFailure(errno, "remove the moved", source);
    return {};
}

bool SameContent(const QByteArray& a, const QByteArray& b) {
    UniqueFd fa(::open(a.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    UniqueFd fb(::open(b.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Either file failing to open counts as different.
    if (fa.get() < 0 || fb.get() < 0)
        return false;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        const ssize_t na = readFull(fa.get(), ba.data(), kChunk);
        const ssize_t nb = readFull(fb.get(), bb.data(), kChunk);
        // Lengths that differ mean the sizes differ, because readFull fills every chunk but the
        // last.
        if (na < 0 || nb < 0 || na != nb)
            return false;
        // Both files ended at the same point, with every chunk equal.
        if (na == 0)
            return true;
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            return false;
    }
}

bool SameFileThroughAnotherMount(const QByteArray& source, const struct stat& sourceStat,
                                 const QByteArray& target, const struct stat& targetStat) {
    // Only regular files on different devices with equal size and modification time get read and
    // compared, so the cheap checks spare most reads.
    return S_ISREG(sourceStat.st_mode) && S_ISREG(targetStat.st_mode) &&
           sourceStat.st_dev != targetStat.st_dev && sourceStat.st_size == targetStat.st_size &&
           sourceStat.st_mtim.tv_sec == targetStat.st_mtim.tv_sec &&
           sourceStat.st_mtim.tv_nsec == targetStat.st_mtim.tv_nsec && SameContent(source, target);
}

FileResult TransferFile(const QByteArray& source, const QByteArray& target,
                        const struct stat& linkStat, bool move, bool replace,
                        const CopyProgress& progress, SourceFate& fate, AttributeLoss* lost) {
    // fate stays Gone unless a move's removal step leaves the source in place.
    fate = SourceFate::Gone;
    if (move) {
        FileResult renamed = RenameInto(source, target, replace);
        // A move tries a rename first. Only CrossDevice falls through to copying; any other
        // result, success or failure, is final.
        if (renamed || renamed.kind() != FileError::CrossDevice)
            return renamed;
    }
    // For a link, copied keeps linkStat; for a file, CopyThroughTemporary overwrites it with the
    // stat of the file it opened.
    struct stat copied = linkStat;
    // A moved link is made again as a link, while a copied link is followed, because open follows
    // links, and the content it points to is copied.
    FileResult copy = move && S_ISLNK(linkStat.st_mode)
                          ? CopyLinkThroughTemporary(source, target, replace)
                          : CopyThroughTemporary(source, target, replace, progress, &copied, lost);
    // A plain copy, or a copy that failed, ends here without touching the source.
    if (!copy || !move)
        return copy;
    // Another mount of the same folder (overlayfs, network and FUSE mounts) gives the
    // target another device number: the copy may have taken the source's own name.
    FileResult removed = RemoveMovedSource(source, copied, target);
    // SourceKept means the source changed or is the copy itself; any other failure means it could
    // not be removed.
    if (!removed)
        fate = removed.kind() == FileError::SourceKept ? SourceFate::NotTheCopiedFile
                                                       : SourceFate::CannotRemove;
    return removed;
}

} // namespace sonivane
