#pragma once

#include "platform/files/FileError.h"

#include <QByteArray>

namespace sonivane {

// Renames that never lose a file, by native paths (bytes).

// rename(2) that never replaces an existing name (FileError::Exists). Uses
// RENAME_NOREPLACE; where the file system lacks it, a hard link (fails on an existing
// name); where that is missing too (FAT), a check just before the rename.
FileResult RenameNoReplace(const QByteArray& from, const QByteArray& to);

// The same for names in open folders: renameat2(2) on their descriptors, so that no
// folder is looked up by path again. The failure names the two entries.
FileResult RenameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);

// rename(2) when `replace`, else RenameNoReplace.
FileResult RenameInto(const QByteArray& from, const QByteArray& to, bool replace);

// Renames a file to a name that the file system finds as the same file (another letter
// case on FAT/exFAT), through a temporary name. On failure the file keeps its old name.
FileResult RenameThroughTemporary(const QByteArray& from, const QByteArray& to);

} // namespace sonivane
