#pragma once

#include "platform/files/FileError.h"

#include <QByteArray>
#include <sys/stat.h>

namespace sonivane {

// Who owns the files and folders the program keeps for itself. Run as root with a user's
// HOME (sudo keeps it), the settings, the cache and the state files must stay that user's,
// or every later save of the user is refused.

// Gives the new file open at `fd` the owner, group and mode of `old`, the file that it is to
// replace, before the rename. Owner and group are changed only where they differ; a change
// that is not permitted (any user but root, for another owner) is no failure: the file is
// then this user's, as the old one was. A failing fchmod is.
FileResult KeepOwnerAndMode(int fd, const struct stat& old);

// Creates a folder and its missing parents, as MakeFolders does; each folder made here gets
// the owner and group of the folder it is made in when that belongs to another user, so that
// root's config or cache folder under a user's HOME is the user's.
FileResult MakeFoldersOwnedLikeParent(const QByteArray& path);

} // namespace sonivane
