#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <sys/stat.h>

namespace sonivane {

// The careful file system steps beneath ShellFileOperation. Paths are native bytes;
// every function returns 0 on success or an errno value (ECANCELED when the progress
// callback asked to stop).

// Told the bytes copied so far; returns false to cancel.
using CopyProgress = std::function<bool(qint64 bytesDone)>;

// Same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// A hidden name in folder that nothing bears yet (not reserved: the caller creates it
// with O_EXCL or retries on EEXIST).
QByteArray TemporaryName(const QByteArray& folder);

// rename(2) that never replaces an existing name. Uses RENAME_NOREPLACE; where the file
// system lacks it, a hard link (fails on an existing name); where that is missing too
// (FAT), a check just before the rename.
int RenameNoReplace(const QByteArray& from, const QByteArray& to);

// Copies the content of the regular file `source` (links followed), with its mode and
// times, to a hidden temporary file in the folder of `target`, flushes it to disk and
// renames it to `target` (replacing an existing file only when `replace`). On any
// failure or cancel the temporary file is removed and `target` is as it was.
int CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                         const CopyProgress& progress);

// Recreates the symbolic link `source` as `target` through a temporary name.
int CopyLinkThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace);

// Renames a file to a name that the file system finds as the same file (another letter
// case on FAT/exFAT), through a temporary name. On failure the file keeps its old name.
int RenameThroughTemporary(const QByteArray& from, const QByteArray& to);

// fsync of a folder, so that a rename in it is on disk. File systems that cannot sync a
// folder count as success.
int SyncFolder(const QByteArray& folder);

// Creates a folder and its missing parents.
int MakeFolders(const QByteArray& path);

// True when the folder lists an entry of exactly that name (bytes compared).
bool FolderHasEntry(const QByteArray& folder, const QByteArray& name);

// Folder part of a native path ("/a/b" -> "/a", "/b" -> "/").
QByteArray NativeFolderOf(const QByteArray& path);

} // namespace sonivane
