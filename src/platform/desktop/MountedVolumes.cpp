/*
 * Lists the mounted file systems a person could keep sound files on. Volumes takes Qt's mounted
 * volumes and drops invalid ones, pseudo file systems and those that report no size, then sorts
 * the rest by mount point. A file system counts as pseudo by its type name or by being mounted at
 * or below a system folder.
 */
#include "platform/desktop/MountedVolumes.h"

#include <QStorageInfo>
#include <algorithm>
#include <array>

namespace sonivane {

namespace {

bool isPseudo(const QStorageInfo& s) {
    static const std::array<const char*, 20> kinds = {
        "proc",    "sysfs",       "devtmpfs", "devpts",     "cgroup", "cgroup2",   "securityfs",
        "debugfs", "tracefs",     "configfs", "fusectl",    "mqueue", "hugetlbfs", "pstore",
        "bpf",     "binfmt_misc", "autofs",   "rpc_pipefs", "nsfs",   "efivarfs"};
    const QByteArray type = s.fileSystemType();
    if (std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return type == k; }))
        return true;
    // System folders mounted as memory file systems are not places for sound files.
    const QString root = s.rootPath();
    // A mount is a system one when its root is one of these folders or lies below one, except
    // under /run/media/: /run/user/1000 is dropped, while /run/media/stick is kept.
    for (const char* sys : {"/proc", "/sys", "/dev", "/run"}) {
        const QString p = QString::fromLatin1(sys);
        if ((root == p || root.startsWith(p + u'/')) &&
            !root.startsWith(QStringLiteral("/run/media/")))
            return true;
    }
    return false;
}

} // namespace

std::vector<MountedVolume> MountedVolumes::Volumes() {
    std::vector<MountedVolume> out;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || isPseudo(s) || s.bytesTotal() <= 0)
            continue;
        out.push_back({s.rootPath(), s.name()});
    }
    // Plain string order of mount points, so '/' comes before every other mount and the list is in
    // the same order on every call.
    std::sort(out.begin(), out.end(), [](const MountedVolume& a, const MountedVolume& b) {
        return a.mountPoint < b.mountPoint;
    });
    return out;
}

} // namespace sonivane
