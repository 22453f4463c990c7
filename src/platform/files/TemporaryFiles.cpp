#include "platform/files/TemporaryFiles.h"

#include "platform/files/FileHandles.h"
#include "platform/files/Folders.h"
#include "platform/log/LogCategories.h"

#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace sonivane {

namespace {

constexpr char kTemporaryPrefix[] = ".sonivane-";
constexpr char kPartialSuffix[] = ".part";
constexpr qsizetype kTemporaryDigits = 16;

} // namespace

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
    if (digits < 1 || digits > kTemporaryDigits)
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + digits; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

FileResultOf<PartialCopy> CreatePartialCopy(const QByteArray& folder) {
    // The lock is taken after the O_EXCL create, so a sweep may remove the name in
    // between: then another name is tried.
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        const QByteArray temporary = TemporaryName(folder);
        UniqueFd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return SystemFailure(errno, "create", temporary);
        }
        // Where the file system has no locks the copy goes on; a sweep cannot lock it
        // either and leaves it alone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue; // someone else's sweep holds it and will remove it
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) != 0)
            return SystemFailure(errno, "look at", temporary);
        if (::lstat(temporary.constData(), &named) != 0 || !SameFile(opened, named))
            continue;
        return PartialCopy{temporary, fd.release()};
    }
    return FileFailure(FileError::Exists, "find a free temporary name in", folder);
}

int RemoveStalePartialCopies(const QByteArray& folder) {
    UniqueFd dirFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) {
        // The copies then fail with their own reasons, or go on in a folder that can be
        // written but not read.
        qCDebug(lcFiles, "%s",
                qUtf8Printable(SystemFailure(errno, "look for partial copies in", folder).message));
        return 0;
    }
    std::vector<QByteArray> candidates;
    {
        const int listFd = ::dup(dirFd.get());
        if (listFd < 0)
            return 0;
        DirHandle dir(::fdopendir(listFd));
        if (!dir) {
            ::close(listFd);
            return 0;
        }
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
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(dirFd.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(opened, named))
            continue;
        if (::unlinkat(dirFd.get(), name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace sonivane
