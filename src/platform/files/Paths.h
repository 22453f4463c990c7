#pragma once

#include <QString>

namespace sonivane {

// Appends "/" to a non-empty path that does not end in one.
void AddTrailingSeparator(QString& path);
// Drops one trailing "/" unless the path is the root "/".
QString StripTrailingSeparator(const QString& path);
// Folder and name joined by exactly one "/", also at the root.
QString JoinPath(const QString& folder, const QString& name);
// Canonical absolute path of an existing file, empty when there is none.
QString getCanonicalPath(const QString& path);
// True when the path names a directory (following links).
bool IsFolder(const QString& path);
// True when both paths resolve to the same existing directory (device and inode).
bool SameDirectory(const QString& a, const QString& b);
// True when two folders on different devices look like one folder seen through two mounts
// (overlayfs, network and bind-like FUSE mounts report other device numbers): the same
// modification time to the nanosecond, and the same entries with the same types, sizes
// and modification times. Cheap when they differ: the folders' own times are compared
// first.
bool SameDirectoryElsewhere(const QString& a, const QString& b);
// The parent folder of a path ("/a/b" -> "/a", "/a" -> "/", "/" -> "").
QString ParentFolder(const QString& path);
// The working folder, its bytes kept (empty when it cannot be read).
QString WorkingFolder();
// Last component of a path, or the path itself when it holds no "/".
QString BaseName(const QString& path);

} // namespace sonivane
