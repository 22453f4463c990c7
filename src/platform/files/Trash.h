#pragma once

#include "platform/files/FileRecord.h"

#include <QString>

namespace sonivane {

// The freedesktop.org trash, kept by us so that each delete knows the entry it made: a
// file on the volume of the home trash ($XDG_DATA_HOME/Trash) goes there, a file
// elsewhere to its volume's $topdir/.Trash/$uid (only when .Trash is a real folder with
// the sticky bit) or $topdir/.Trash-$uid. Memory-backed volumes (tmpfs, ramfs) have no
// trash. Window thread only (reads the environment).
class Trash {
public:
    // Moves the file (a link itself, not its target) to the trash. On success `entry`, when
    // given, names the entry made. On failure returns false with a reason that names the
    // cause (no trash on this volume, permission denied, ...); the file is then where it
    // was.
    bool MoveToTrash(const QString& path, QString& reason, TrashEntry* entry = nullptr);

    // Puts the file of `entry` back at `path`, never replacing anything there, then removes
    // the entry's info file. Returns 0 or an errno value (EEXIST: `path` is taken; the
    // entry is then as it was).
    static int Restore(const TrashEntry& entry, const QString& path);
};

} // namespace sonivane
