#pragma once

#include "platform/files/FileError.h"

#include <QByteArray>
#include <sys/stat.h>

namespace sonivane {

// Folders and the entries in them, by native paths (bytes).

// Same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// Folder part of a native path ("/a/b" -> "/a", "/b" -> "/").
QByteArray NativeFolderOf(const QByteArray& path);

// fsync of a folder, so that a rename in it is on disk. File systems that cannot sync a
// folder count as success.
FileResult SyncFolder(const QByteArray& folder);

// Creates a folder and its missing parents.
FileResult MakeFolders(const QByteArray& path);

// True when the folder lists an entry of exactly that name (bytes compared).
bool FolderHasEntry(const QByteArray& folder, const QByteArray& name);

// `path` with its last part as the folder lists the entry that lstat found there
// (`found`): the exact name, else an entry with the same device and inode, else one that
// differs only in letter case (FAT and exFAT through FUSE report another inode per
// spelling). `path` itself when the folder cannot be read or none matches.
QByteArray PathOnDisk(const QByteArray& path, const struct stat& found);

} // namespace sonivane
