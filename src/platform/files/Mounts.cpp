/*
 * Finds which mount holds a path through the statx mount id, then reads that mount's file system
 * type from /proc/self/mountinfo. MountIdOfPath climbs to the nearest existing ancestor when the
 * path is not there yet. FileSystemTypeOf reads the whole table and picks the one line whose first
 * field is the id.
 */
#include "platform/files/Mounts.h"

#include "platform/files/Folders.h"
#include "platform/posix/UniqueFd.h"

#include <QList>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

namespace {

constexpr char kMountInfo[] = "/proc/self/mountinfo";

// A field of mountinfo with its \ooo escapes (blank, tab, newline, backslash) undone.
QByteArray unescape(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape is a backslash followed by three octal digits, the first from 0 to 3, so
        // "\040" becomes a blank; any other backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

int readAll(const char* path, QByteArray& out) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out.append(buffer, n);
    }
}

} // namespace

int MountIdOf(int dirFd, const char* name, int flags, quint64& id) {
    struct statx stx {};
    if (::statx(dirFd, name, flags, STATX_MNT_ID, &stx) != 0)
        return errno;
    if (!(stx.stx_mask & STATX_MNT_ID))
        return ENOTSUP;
    id = stx.stx_mnt_id;
    return 0;
}

int MountIdOfPath(QByteArray path, quint64& id) {
    for (;;) {
        const int err = MountIdOf(AT_FDCWD, path.constData(), 0, id);
        // Only ENOENT makes the loop climb: "/a/b/new" tries "/a/b" next, then "/a", then "/",
        // where NativeFolderOf returns the same path and the loop ends.
        if (err != ENOENT)
            return err;
        const QByteArray parent = NativeFolderOf(path);
        if (parent == path)
            return err;
        path = parent;
    }
}

FileResultOf<QByteArray> FileSystemTypeOf(quint64 id) {
    QByteArray table;
    if (const int err = readAll(kMountInfo, table))
        return SystemFailure(err, "read", kMountInfo);
    const QByteArray wanted = QByteArray::number(id);
    for (const QByteArray& line : table.split('\n')) {
        // "36 35 98:0 /root /mount/point options [optional fields] - type source ..."
        const QList<QByteArray> fields = line.split(' ');
        // fields[0] is the mount id; the fixed part of a line has at least seven fields before the
        // optional ones.
        if (fields.size() < 7 || fields[0] != wanted)
            continue;
        // The optional fields vary in number, so the type is the field after the "-" separator,
        // which is searched for from index 6 on.
        const qsizetype dash = fields.indexOf("-", 6);
        // A matching line with nothing after the dash ends the search, and the result is NotFound.
        if (dash < 0 || dash + 1 >= fields.size())
            break;
        return unescape(fields[dash + 1]);
    }
    return FileFailure(FileError::NotFound, "find the mount", "mount id " + wanted);
}

} // namespace sonivane
