#include "file_ops/FolderPicker.h"

#include "platform/files/Paths.h"

namespace sonivane {

QString NearestExistingFolder(const QString& path) {
    if (IsFolder(path))
        return path;
    // A trailing "/" is not a level of its own: "/a/b/" looks in "/a" too.
    const QString stripped = StripTrailingSeparator(path);
    const qsizetype slash = stripped.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    const QString parent = stripped.left(slash + 1);
    if (IsFolder(parent))
        return parent;
    const QString bare = parent.left(parent.size() - 1);
    return IsFolder(bare) ? bare : QString();
}

} // namespace sonivane
