/*
 * Path text helpers and file system checks on QString paths. Paths are converted with toNative and
 * fromNative, so names that are not UTF-8 keep their bytes. The separator helpers work on the text
 * alone; the others stat, list or resolve through the file system. SameDirectoryElsewhere compares
 * two folders through listFolder's sorted records of each entry's name, type, size and
 * modification time.
 */
#include "platform/files/Paths.h"

#include "platform/files/NativePath.h"

#include <QByteArray>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Ordering uses the name alone, for sorting; equality also needs the type, the size and the mtime
// to the nanosecond.
struct EntryFacts {
    QByteArray name;
    mode_t type = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator<(const EntryFacts& o) const { return name < o.name; }
    bool operator==(const EntryFacts& o) const {
        return name == o.name && type == o.type && size == o.size && sameTime(mtime, o.mtime);
    }
};

// Entries of a folder with what lstat tells of them, sorted by name; false when the
// folder cannot be read.
bool listFolder(const QByteArray& folder, std::vector<EntryFacts>& out) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), &::closedir);
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // One entry that cannot be stat'ed, for example one removed during the listing, fails the
        // whole folder, so a partial listing is never compared.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        out.push_back({name, mode_t(st.st_mode & S_IFMT), st.st_size, st.st_mtim});
    }
    // readdir order is arbitrary and can differ between mounts; sorting lets the two vectors be
    // compared element by element.
    std::sort(out.begin(), out.end());
    return true;
}

} // namespace

void AddTrailingSeparator(QString& path) {
    if (!path.isEmpty() && !path.endsWith(u'/'))
        path.append(u'/');
}

QString StripTrailingSeparator(const QString& path) {
    if (path.size() > 1 && path.endsWith(u'/'))
        return path.left(path.size() - 1);
    return path;
}

QString JoinPath(const QString& folder, const QString& name) {
    // Stripping and then appending leaves one slash: "/a/" and "b" give "/a/b", and "/" stays "/",
    // so the root gives "/b".
    QString out = StripTrailingSeparator(folder);
    if (!out.endsWith(u'/'))
        out.append(u'/');
    return out + name;
}

QString getCanonicalPath(const QString& path) {
    if (path.isEmpty())
        return {};
    // realpath with a null buffer allocates its result; the unique_ptr releases it with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(toNative(path).constData(), nullptr), &std::free);
    if (!resolved)
        return {};
    return fromNative(resolved.get());
}

bool IsFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(toNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameDirectory(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (::stat(toNative(a).constData(), &sa) != 0 || ::stat(toNative(b).constData(), &sb) != 0)
        return false;
    return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool SameDirectoryElsewhere(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QByteArray na = toNative(a), nb = toNative(b);
    if (::stat(na.constData(), &sa) != 0 || ::stat(nb.constData(), &sb) != 0)
        return false;
    // On the same device the folders are an ordinary case for SameDirectory, so this returns
    // false. The cheap check of the folders' own mtimes comes before any listing.
    if (!S_ISDIR(sa.st_mode) || !S_ISDIR(sb.st_mode) || sa.st_dev == sb.st_dev ||
        !sameTime(sa.st_mtim, sb.st_mtim))
        return false;
    std::vector<EntryFacts> ea, eb;
    // Two empty folders are never taken as one, since no entry could tell them apart.
    if (!listFolder(na, ea) || !listFolder(nb, eb) || ea.empty())
        return false;
    return ea == eb;
}

QString ParentFolder(const QString& path) {
    const QString p = StripTrailingSeparator(path);
    // A name with no slash has no parent here: "a" gives an empty string, whereas NativeFolderOf
    // gives ".".
    if (p == u"/" || p.isEmpty())
        return {};
    const qsizetype slash = p.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString WorkingFolder() {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed size (a glibc
    // extension), which free releases.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? fromNative(cwd.get()) : QString();
}

QString BaseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace sonivane
