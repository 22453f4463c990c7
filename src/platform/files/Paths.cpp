#include "platform/files/Paths.h"

#include "platform/files/NativePath.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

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
    QString out = StripTrailingSeparator(folder);
    if (!out.endsWith(u'/'))
        out.append(u'/');
    return out + name;
}

QString getCanonicalPath(const QString& path) {
    if (path.isEmpty())
        return {};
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

QString ParentFolder(const QString& path) {
    const QString p = StripTrailingSeparator(path);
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
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? fromNative(cwd.get()) : QString();
}

QString BaseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace sonivane
