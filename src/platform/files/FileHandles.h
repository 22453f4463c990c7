#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace sonivane {

// The raw handles beneath the file system steps of platform/files; the steps turn the
// errno values of these into FileResult.

// Owns a file descriptor; closes it at the end unless released.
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
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and returns 0 or errno: a delayed write error shows up here.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirClose>;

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

// write(2) until all of it is written; 0 or errno.
int WriteAll(int fd, const char* data, qsizetype size);

} // namespace sonivane
