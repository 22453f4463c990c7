#include "platform/files/PosixFileOps.h"

#include <QRandomGenerator>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

constexpr qsizetype kChunk = 1 << 20;
constexpr int kNameTries = 100;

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
    // Closes now and reports the result: a delayed write error shows up here.
    int close() {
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
    void release() { path_.clear(); }

private:
    QByteArray path_;
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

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

int renameInto(const QByteArray& from, const QByteArray& to, bool replace) {
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    return RenameNoReplace(from, to);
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

QByteArray TemporaryName(const QByteArray& folder) {
    QByteArray name = folder;
    if (!name.endsWith('/'))
        name.append('/');
    name.append(".sonivane-");
    name.append(QByteArray::number(QRandomGenerator::global()->generate64(), 16));
    name.append(".part");
    return name;
}

int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // No RENAME_NOREPLACE here: a hard link fails on an existing name.
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return 0;
        err = errno;
        ::unlink(to.constData());
        return err;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
        return err;
    // No hard links either (FAT): check just before the rename.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                         const CopyProgress& progress) {
    // O_NONBLOCK: a fifo given as a source must not hang the window; regular files ignore it.
    UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;

    const QByteArray folder = NativeFolderOf(target);
    QByteArray temporary;
    int outFd = -1;
    for (int i = 0; i < kNameTries && outFd < 0; ++i) {
        temporary = TemporaryName(folder);
        outFd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (outFd < 0 && errno != EEXIST)
            return errno;
    }
    if (outFd < 0)
        return EEXIST;
    UniqueFd out(outFd);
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
        if (progress && !progress(done))
            return ECANCELED;
    }

    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return errno;
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times.data()) != 0)
        return errno;
    if (::fsync(out.get()) != 0)
        return errno;
    if (const int err = out.close())
        return err;
    if (const int err = renameInto(temporary, target, replace))
        return err;
    guard.release();
    return SyncFolder(folder);
}

int CopyLinkThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace) {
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

int RenameThroughTemporary(const QByteArray& from, const QByteArray& to) {
    const QByteArray folder = NativeFolderOf(from);
    QByteArray temporary;
    for (int i = 0;; ++i) {
        if (i == kNameTries)
            return EEXIST;
        temporary = TemporaryName(folder);
        const int err = RenameNoReplace(from, temporary);
        if (err == 0)
            break;
        if (err != EEXIST)
            return err;
    }
    const int err = RenameNoReplace(temporary, to);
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
        if (name == entry->d_name)
            return true;
    }
    return false;
}

} // namespace sonivane
