#pragma once

#include "platform/posix/UniqueFd.h"

#include <QByteArray>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace sonivane {

// The raw handles beneath the file system steps of platform/files; the steps turn the
// errno values of these into FileResult.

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

} // namespace sonivane
