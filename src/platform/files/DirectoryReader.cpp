/*
 * Lists a folder's files or subfolders from its directory stream and sorts the names in a
 * case-blind natural order. readFolder opens the folder, skips names that begin with a dot, asks a
 * filter about each entry and sorts the names it keeps; the two public readers differ only in that
 * filter. An entry's kind comes from the directory's own type field, with a stat only for links
 * and untyped entries.
 */
#include "platform/files/DirectoryReader.h"

#include "platform/files/FileHandles.h"
#include "platform/files/NativePath.h"
#include "platform/log/LogCategories.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace sonivane {

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Compares two case-folded names; digit runs compare by value.
int naturalCompareFolded(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    const qsizetype na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype si = i, sj = j;
            while (si < na && a[si] == u'0')
                ++si;
            while (sj < nb && b[sj] == u'0')
                ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < na && isDigit(a[ei]))
                ++ei;
            while (ej < nb && isDigit(b[ej]))
                ++ej;
            // After leading zeros are skipped, a longer digit run is the larger number: '10' has
            // two digits against the one of '9', so 'track10' sorts after 'track9'.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k] ? -1 : 1;
            // Runs equal in value but not in zeros, such as '007' and '7', compare equal here; the
            // callers' tie-break on the raw names then orders them.
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i, ++j;
    }
    // One name is a prefix of the other, and the shorter sorts first.
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

struct Keyed {
    QString folded;
    QString name;
};

void sortNatural(QStringList& names) {
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString& n : names)
        keyed.push_back({n.toCaseFolded(), std::move(n)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        const int c = naturalCompareFolded(x.folded, y.folded);
        if (c != 0)
            return c < 0;
        // Names that fold alike fall back to raw character order, which makes the order total.
        return x.name < y.name;
    });
    names.clear();
    for (Keyed& k : keyed)
        names.append(std::move(k.name));
}

bool endsWithCaseBlind(const char* name, size_t len, const QByteArray& suffix) {
    const auto n = size_t(suffix.size());
    // Compares the last bytes of the native name with the native suffix as strncasecmp does; a
    // name shorter than the suffix never matches.
    return len >= n && ::strncasecmp(name + len - n, suffix.constData(), n) == 0;
}

enum class Kind { File, Folder, Other };

Kind kindOf(int dirFd, const dirent* e) {
    if (e->d_type == DT_REG)
        return Kind::File;
    if (e->d_type == DT_DIR)
        return Kind::Folder;
    // Only links and entries the file system left untyped need a stat. fstatat without
    // AT_SYMLINK_NOFOLLOW follows links, so a link to a file counts as a file, and a broken link,
    // whose stat fails, counts as Other.
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return Kind::Other;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, 0) != 0)
        return Kind::Other;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

template <typename Accept>
FileResult readFolder(const QString& folder, QStringList& names, Accept accept) {
    names.clear();
    const QByteArray native = toNative(folder);
    DirHandle dir(::opendir(native.constData()));
    if (!dir) {
        const int err = errno;
        const Error<FileError> error = SystemFailure(err, "read the folder", native);
        if (err == ENOENT)
            qCDebug(lcFiles, "%s", qUtf8Printable(error.message));
        else
            qCWarning(lcFiles, "%s", qUtf8Printable(error.message));
        return error;
    }
    const int fd = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
        // This also skips '.' and '..'.
        if (e->d_name[0] == '.')
            continue;
        if (accept(fd, e))
            names.append(fromNative(e->d_name));
    }
    sortNatural(names);
    return {};
}

} // namespace

bool NaturalLess(const QString& a, const QString& b) {
    const int c = naturalCompareFolded(a.toCaseFolded(), b.toCaseFolded());
    return c != 0 ? c < 0 : a < b;
}

// Empty parts are dropped and each part is trimmed, and a leading '*' is cut: ' *.wav ; .mp3'
// gives '.wav' and '.mp3'. A bare '*' gives an empty suffix, which matches every name.
QStringList PatternSuffixes(const QString& pattern) {
    QStringList out;
    for (const QString& part : pattern.split(u';', Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        out.append(p.startsWith(u'*') ? p.mid(1) : p);
    }
    return out;
}

FileResult ReadMatchingFiles(const QString& folder, const QStringList& suffixes,
                             QStringList& names) {
    std::vector<QByteArray> native;
    for (const QString& s : suffixes)
        native.push_back(toNative(s));
    // The suffixes are converted to native bytes once, before the scan. The name test runs before
    // kindOf, so only entries whose names already match are stat'ed.
    return readFolder(folder, names, [&](int fd, const dirent* e) {
        const size_t len = std::strlen(e->d_name);
        const bool matches = std::any_of(native.begin(), native.end(), [&](const QByteArray& s) {
            return endsWithCaseBlind(e->d_name, len, s);
        });
        return matches && kindOf(fd, e) == Kind::File;
    });
}

FileResult ReadSubfolders(const QString& folder, QStringList& names) {
    return readFolder(folder, names,
                      [](int fd, const dirent* e) { return kindOf(fd, e) == Kind::Folder; });
}

} // namespace sonivane
