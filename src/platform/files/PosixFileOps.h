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
// with O_EXCL or retries on EEXIST): ".sonivane-<16 hex digits><suffix>". Partial copies
// use the suffix ".part" (see IsPartialCopyName); a file renamed through a temporary name
// uses another, so that a stale-copy sweep never takes a user's file for debris.
QByteArray TemporaryName(const QByteArray& folder, const char* suffix = ".part");

// True for a name that CopyThroughTemporary gives its partial copy.
bool IsPartialCopyName(const QByteArray& name);

// Removes partial copies that a killed run left in folder: regular files named as ours
// that no process holds locked (a copy in progress keeps its flock). Every other entry
// stays. Returns how many were removed.
int RemoveStalePartialCopies(const QByteArray& folder);

// rename(2) that never replaces an existing name. Uses RENAME_NOREPLACE; where the file
// system lacks it, a hard link (fails on an existing name); where that is missing too
// (FAT), a check just before the rename.
int RenameNoReplace(const QByteArray& from, const QByteArray& to);

// Copies the content of the regular file `source` (links followed), with its mode and
// times, to a hidden temporary file in the folder of `target`, flushes it to disk and
// renames it to `target` (replacing an existing file only when `replace`). On any
// failure or cancel the temporary file is removed and `target` is as it was. The
// temporary file is flock'ed while it is written. Mode and times are kept where the
// target allows; a file system that refuses them (FAT, some FUSE mounts) still gets the
// copy. `opened`, when given, receives what the source was when it was opened.
int CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                         const CopyProgress& progress, struct stat* opened = nullptr);

// Removes the source of a move once its copy stands at `target`, but only when `source`
// still names the very file that was copied (`copied`: its fstat or lstat when it was
// opened; same device, inode, size, modification and change time) and is not the entry
// that `target` names. Returns 0 when removed, ESTALE when the source was kept for that
// reason (a target that is the source folder seen through another mount), else errno.
int RemoveMovedSource(const QByteArray& source, const struct stat& copied,
                      const QByteArray& target);

// True when two regular files hold the same bytes (both read to the end). False when
// either cannot be read.
bool SameContent(const QByteArray& a, const QByteArray& b);

// The name under which folder lists the entry that lstat found for `name`: the exact
// name, else an entry with the same device and inode, else one that differs only in
// letter case (FAT and exFAT through FUSE report another inode per spelling). `name`
// itself when the folder cannot be read or none matches.
QByteArray NameOnDisk(const QByteArray& folder, const QByteArray& name, const struct stat& found);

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
