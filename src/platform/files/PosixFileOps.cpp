/*
 * Copies, renames and removes files by native paths so that a target name only ever shows a
 * complete file. A copy is written to a hidden, locked partial-copy file in the target's folder,
 * synced, renamed into place, and then the folder is synced. A partial copy is removed by the
 * sweep only when its lock can be taken, and a writer holds that lock from creation until the
 * rename. RenameNoReplace falls back from renameat2 to link and unlink, then to a check before a
 * plain rename. RemoveMovedSource deletes a moved source only while it is unchanged since the
 * copy.
 */
#include "platform/files/PosixFileOps.h"

#include "platform/files/NativePath.h"

#include <QRandomGenerator>
#include <QString>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

// Copies and comparisons work in chunks of 1 MiB.
constexpr qsizetype kChunk = 1 << 20;
constexpr int kNameTries = 100;
constexpr char kTemporaryPrefix[] = ".sonivane-";
constexpr char kPartialSuffix[] = ".part";
// A 64-bit random value needs at most 16 hex digits; padding with zeros gives every new name the
// same length.
constexpr qsizetype kTemporaryDigits = 16;

// Owns one descriptor; -1 means none, and the destructor then closes nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over without closing it, as createPartialCopy does to pass it to its
    // caller.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports the result: a delayed write error shows up here.
    int close() {
        // fd_ is cleared before ::close, so the destructor never closes the number a second time,
        // whatever close reports.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes a temporary name unless the work that created it got through.
class TemporaryGuard {
public:
    explicit TemporaryGuard(QByteArray path) : path_(std::move(path)) {}
    ~TemporaryGuard() {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    // Called once the temporary has its final name; by then the temporary path no longer names
    // this file.
    void release() { path_.clear(); }

private:
    QByteArray path_;
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Loops over short writes and EINTR; returns 0 or the errno of the first failing write.
int writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}

// With replace, a plain rename overwrites the target in one step; without it, an existing target
// fails with EEXIST.
int renameInto(const QByteArray& from, const QByteArray& to, bool replace) {
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    return RenameNoReplace(from, to);
}

// Reads until size bytes or the end of the file. Short reads therefore cannot misalign the two
// streams in SameContent. Returns -1 on error.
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

} // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray NativeFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// For example, with folder "/m" and a random value of 0x1a2 the name is
// "/m/.sonivane-00000000000001a2" followed by the suffix.
QByteArray TemporaryName(const QByteArray& folder, const char* suffix) {
    QByteArray name = folder;
    if (!name.endsWith('/'))
        name.append('/');
    name.append(kTemporaryPrefix);
    name.append(QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                    .rightJustified(kTemporaryDigits, '0'));
    name.append(suffix);
    return name;
}

bool IsPartialCopyName(const QByteArray& name) {
    // Also the shorter names that earlier versions gave (hex digits without zeros in front).
    const QByteArray prefix(kTemporaryPrefix), suffix(kPartialSuffix);
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    const qsizetype digits = name.size() - prefix.size() - suffix.size();
    // The digits are whatever lies between the prefix and the suffix; 1 to 16 lowercase hex digits
    // are accepted, so names with or without leading zeros match.
    if (digits < 1 || digits > kTemporaryDigits)
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + digits; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Returns the number of files removed; 0 when the folder cannot be opened or listed.
int RemoveStalePartialCopies(const QByteArray& folder) {
    UniqueFd dirFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0)
        return 0;
    std::vector<QByteArray> candidates;
    {
        // The listing works on a duplicate because the DIR from fdopendir owns its descriptor and
        // closedir closes it, while dirFd is still needed for openat and unlinkat.
        const int listFd = ::dup(dirFd.get());
        if (listFd < 0)
            return 0;
        std::unique_ptr<DIR, DirClose> dir(::fdopendir(listFd));
        // A failed fdopendir does not take ownership of listFd, so it is closed here.
        if (!dir) {
            ::close(listFd);
            return 0;
        }
        // Names are gathered first and handled after the listing is closed, so unlinking never
        // alters the directory being read.
        while (const dirent* entry = ::readdir(dir.get())) {
            if (IsPartialCopyName(entry->d_name))
                candidates.emplace_back(entry->d_name);
        }
    }
    int removed = 0;
    for (const QByteArray& name : candidates) {
        // A writer holds its lock from creation to rename, so a lock we get means nobody
        // is writing; a link or anything else than a plain file is not ours to judge.
        UniqueFd fd(::openat(dirFd.get(), name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0)
            continue;
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        // The lock fails while a writer holds it, and that file is skipped; a file system without
        // flock skips every file here.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // After the lock, the name must still point to the opened file; if it was renamed or
        // replaced meanwhile, the lock belongs to another file and the name is left.
        if (::fstatat(dirFd.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(opened, named))
            continue;
        if (::unlinkat(dirFd.get(), name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

// Returns 0 or an errno; EEXIST when `to` already exists.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    // EINVAL, ENOSYS and EOPNOTSUPP mean the kernel or file system lacks RENAME_NOREPLACE; any
    // other error is returned as is.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // No RENAME_NOREPLACE here: a hard link fails on an existing name.
    if (::link(from.constData(), to.constData()) == 0) {
        // Both names now point to the file, and removing `from` completes the move; if that fails,
        // the new link is removed so the file keeps its one name.
        if (::unlink(from.constData()) == 0)
            return 0;
        err = errno;
        ::unlink(to.constData());
        return err;
    }
    err = errno;
    // From link, EPERM, EOPNOTSUPP and ENOSYS mean there are no hard links; EEXIST and every other
    // error return as they are.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
        return err;
    // No hard links either (FAT): check just before the rename.
    struct stat st {};
    // lstat does not follow links, so a dangling link at `to` also counts as an existing name.
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

namespace {

// Creates and locks a new partial-copy file in folder. The lock is taken after the
// O_EXCL create, so a sweep may remove the name in between: then another name is tried.
int createPartialCopy(const QByteArray& folder, QByteArray& temporary, int& fdOut) {
    // Tries up to kNameTries random names and gives EEXIST after the last one.
    for (int i = 0; i < kNameTries; ++i) {
        temporary = TemporaryName(folder);
        // O_EXCL never opens an existing name; mode 0600 holds until the copy gets the source's
        // mode.
        UniqueFd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // Where the file system has no locks the copy goes on; a sweep cannot lock it
        // either and leaves it alone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue; // someone else's sweep holds it and will remove it
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) != 0)
            return errno;
        // A sweep may have unlinked the name between the create and the lock, and another file may
        // now have it; then this descriptor is dropped and a new name is tried.
        if (::lstat(temporary.constData(), &named) != 0 || !SameFile(opened, named))
            continue;
        fdOut = fd.release();
        return 0;
    }
    return EEXIST;
}

} // namespace

// Returns 0 or an errno: EINVAL for a source that is not a regular file, and ECANCELED when
// progress returns false. opened receives the source's stat from the open descriptor, for
// RemoveMovedSource to compare later.
int CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                         const CopyProgress& progress, struct stat* opened) {
    // O_NONBLOCK: a fifo given as a source must not hang the window; regular files ignore it.
    UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return errno;
    // The check uses fstat on the open descriptor, so it applies to the file actually read even if
    // the name changes meanwhile.
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (opened)
        *opened = st;

    const QByteArray folder = NativeFolderOf(target);
    QByteArray temporary;
    int outFd = -1;
    if (const int err = createPartialCopy(folder, temporary, outFd))
        return err;
    UniqueFd out(outFd);
    // From here every early return unlinks the partial copy; guard is destroyed before out, so the
    // unlink comes before the close.
    TemporaryGuard guard(temporary);

    std::vector<char> buffer(kChunk);
    qint64 done = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        if (const int err = writeAll(out.get(), buffer.data(), n))
            return err;
        done += n;
        // progress receives the running total of bytes after each chunk, for example 1048576 after
        // the first full chunk.
        if (progress && !progress(done))
            return ECANCELED;
    }

    // As "cp -p" does: FAT refuses the setuid, setgid and sticky bits, some FUSE mounts
    // refuse every mode or time. The content is what counts; keep what the target takes.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        (void)::fchmod(out.get(), st.st_mode & 0777);
    // The times are set after the last write, since each write updates the modification time.
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times.data());
    // Syncing before the rename means the target name never points to data that is not yet on
    // disk.
    if (::fsync(out.get()) != 0)
        return errno;
    if (const int err = renameInto(temporary, target, replace))
        return err;
    guard.release();
    // Closed (and unlocked) only once the copy has its final name.
    if (const int err = out.close())
        return err;
    // A folder sync that fails is reported too, although the copy already stands under its name.
    return SyncFolder(folder);
}

// Deletes the source only while it is still the file that was copied; otherwise returns ESTALE and
// keeps it.
int RemoveMovedSource(const QByteArray& source, const struct stat& copied,
                      const QByteArray& target) {
    struct stat now {
    }, copy{};
    if (::lstat(source.constData(), &now) != 0)
        return errno;
    // ctime changes with any write, chmod or link change, so comparing it with the size and the
    // mtime shows any change since the copy.
    const bool unchanged = SameFile(now, copied) && now.st_size == copied.st_size &&
                           now.st_mtim.tv_sec == copied.st_mtim.tv_sec &&
                           now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec &&
                           now.st_ctim.tv_sec == copied.st_ctim.tv_sec &&
                           now.st_ctim.tv_nsec == copied.st_ctim.tv_nsec;
    if (!unchanged)
        return ESTALE;
    if (::lstat(target.constData(), &copy) != 0)
        return errno; // the copy is not where it should be: keep the source
    // A target that is the source's own file means no separate copy exists, so the source is kept.
    if (SameFile(copy, now))
        return ESTALE;
    return ::unlink(source.constData()) == 0 ? 0 : errno;
}

// False when either file cannot be opened or read; files of different length differ at the first
// chunk where the counts disagree.
bool SameContent(const QByteArray& a, const QByteArray& b) {
    UniqueFd fa(::open(a.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    UniqueFd fb(::open(b.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fa.get() < 0 || fb.get() < 0)
        return false;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        const ssize_t na = readFull(fa.get(), ba.data(), kChunk);
        const ssize_t nb = readFull(fb.get(), bb.data(), kChunk);
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            return false;
    }
}

// An exact match returns at once. Otherwise the first same-inode entry wins over the first
// case-insensitive one, and the name itself comes back when neither is found.
QByteArray NameOnDisk(const QByteArray& folder, const QByteArray& name, const struct stat& found) {
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.constData()));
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

int CopyLinkThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace) {
    // readlink neither adds a NUL nor reports truncation, so a result that fills the whole
    // PATH_MAX buffer may be cut and is refused with ENAMETOOLONG.
    QByteArray content(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(source.constData(), content.data(), size_t(content.size()));
    if (n < 0)
        return errno;
    if (n >= content.size())
        return ENAMETOOLONG;
    content.truncate(n);

    const QByteArray folder = NativeFolderOf(target);
    QByteArray temporary;
    for (int i = 0;; ++i) {
        if (i == kNameTries)
            return EEXIST;
        temporary = TemporaryName(folder);
        // symlink fails with EEXIST on a taken name, and the next loop tries a new random name;
        // any other error ends the copy.
        if (::symlink(content.constData(), temporary.constData()) == 0)
            break;
        if (errno != EEXIST)
            return errno;
    }
    TemporaryGuard guard(temporary);
    if (const int err = renameInto(temporary, target, replace))
        return err;
    guard.release();
    return SyncFolder(folder);
}

// Moves the file in two steps through a hidden ".renaming" name in the source's folder, neither
// step replacing an existing name; if the second step fails, the file is moved back to `from`.
int RenameThroughTemporary(const QByteArray& from, const QByteArray& to) {
    const QByteArray folder = NativeFolderOf(from);
    QByteArray temporary;
    for (int i = 0;; ++i) {
        if (i == kNameTries)
            return EEXIST;
        temporary = TemporaryName(folder, ".renaming");
        const int err = RenameNoReplace(from, temporary);
        if (err == 0)
            break;
        if (err != EEXIST)
            return err;
    }
    const int err = RenameNoReplace(temporary, to);
    // The second step's error is returned whether or not the move back works; if the move back
    // fails, the file stays under the temporary name.
    if (err != 0 && RenameNoReplace(temporary, from) != 0)
        return err; // cannot happen short of a concurrent writer: the name was ours a moment ago
    return err;
}

int SyncFolder(const QByteArray& folder) {
    UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// Returns 0 or an errno, and ENOTDIR when something other than a folder already has the name.
int MakeFolders(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QByteArray parent = NativeFolderOf(path);
    if (parent != path && parent != ".")
        if (const int err = MakeFolders(parent))
            return err;
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

bool FolderHasEntry(const QByteArray& folder, const QByteArray& name) {
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.constData()));
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Compares bytes exactly, so a name that differs only in case or in its encoding does not
        // match; false when the folder cannot be read.
        if (name == entry->d_name)
            return true;
    }
    return false;
}

} // namespace sonivane
