#pragma once

#include "common/Result.h"
#include "platform/files/FileError.h"
#include "platform/files/FileRecord.h"

#include <QString>

namespace sonivane {

// The freedesktop.org trash, kept by us so that each delete knows the entry it made. The
// trash is chosen by the mount that holds the file: the home trash ($XDG_DATA_HOME/Trash,
// or a folder of ours it links to) when it is on that mount, else the mount's own
// $topdir/.Trash/$uid (only when .Trash is a real folder with the sticky bit, owned by
// root or by us) or $topdir/.Trash-$uid, made only when it is used. Each folder is opened
// one step at a time without following links and checked on its descriptor (ours, and
// writable by no one else where the volume keeps modes); every later step goes through
// those descriptors, so that a file only ever lands in a folder that only we (or root)
// control. Memory-backed volumes (tmpfs, ramfs) have no trash. Window thread only (reads
// the environment).
class Trash {
public:
    // Moves the file (a link itself, not its target) to the trash and returns the entry
    // made. On failure the file is where it was; the error's message is the cause (no
    // trash on this volume, permission denied, ...), for a question that names the file,
    // and it is logged as a warning with the file's path.
    FileResultOf<TrashEntry> MoveToTrash(const QString& path);

    // Why a file did not come back from the trash. The entry is then as it was.
    enum class RestoreError {
        EntryGone,      // no longer in the trash: emptied, or the trash itself is gone
        EntryChanged,   // the entry holds another file now, or the file changed
        TrashRefused,   // the trash folder is not ours now: a link, another user's, ...
        OldFolderGone,  // the folder it was deleted from no longer exists
        OldFolderOther, // another folder has taken that folder's path
        OldPlaceTaken,  // `path` is taken; nothing was replaced
        Failed,         // another cause, in the message
    };

    // Puts the file of `entry` back at `path`, by the way it came: the folder of `path`
    // must be the one it was deleted from, the trash folder is opened and checked as a
    // delete opens it, the entry must still be the file the delete left there, and it is
    // renamed back without replacing anything. Then the entry's info file is removed.
    using RestoreResult = Result<RestoreError>;
    static RestoreResult Restore(const TrashEntry& entry, const QString& path);
};

} // namespace sonivane
