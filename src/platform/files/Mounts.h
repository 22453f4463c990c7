#pragma once

#include "platform/files/FileError.h"

#include <QByteArray>
#include <QtGlobal>

namespace sonivane {

// Which mount holds a file. The device number cannot tell: on overlayfs a file reports
// its layer's device, and a bind mount shares its device with the mount it came from.

// The id of the mount that holds `name` in the folder `dirFd` (statx with STATX_MNT_ID;
// `flags` as for statx: AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH with an empty name). 0 or
// errno; ENOTSUP when the kernel does not say.
int MountIdOf(int dirFd, const char* name, int flags, quint64& id);

// The same for a path that may not exist yet: the mount of its nearest existing folder,
// links followed.
int MountIdOfPath(QByteArray path, quint64& id);

// The file system type of the mount `id` ("ext4", "vfat", "fuseblk", ...), as
// /proc/self/mountinfo lists it.
FileResultOf<QByteArray> FileSystemTypeOf(quint64 id);

} // namespace sonivane
