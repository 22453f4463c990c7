#pragma once

#include "platform/files/ExtendedAttributes.h"
#include "platform/files/FileError.h"

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <sys/stat.h>

namespace sonivane {

// Copies that are whole on disk before they bear their name, and moves built on them, by
// native paths (bytes).

// Told the bytes copied so far; returns false to cancel (FileError::Cancelled).
using CopyProgress = std::function<bool(qint64 bytesDone)>;

// Copies the content of the regular file `source` (links followed), with its mode, times,
// user.* extended attributes and POSIX ACL, to a hidden temporary file in the folder of
// `target`, flushes it to disk and renames it to `target` (replacing an existing file only
// when `replace`). On any failure or cancel the temporary file is removed and `target` is
// as it was. The temporary file is flock'ed while it is written. Mode, times and
// attributes are kept where the target allows; a file system that refuses them (FAT, some
// FUSE mounts) still gets the copy, and the attributes it refused are added to `lost` when
// given. `opened`, when given, receives what the source was when it was opened.
FileResult CopyThroughTemporary(const QByteArray& source, const QByteArray& target, bool replace,
                                const CopyProgress& progress, struct stat* opened = nullptr,
                                AttributeLoss* lost = nullptr);

// Recreates the symbolic link `source` as `target` through a temporary name.
FileResult CopyLinkThroughTemporary(const QByteArray& source, const QByteArray& target,
                                    bool replace);

// Removes the source of a move once its copy stands at `target`, but only when `source`
// still names the very file that was copied (`copied`: its fstat or lstat when it was
// opened; same device, inode, size, modification and change time) and is not the entry
// that `target` names. FileError::SourceKept when the source was kept for that reason
// (a target that is the source folder seen through another mount).
FileResult RemoveMovedSource(const QByteArray& source, const struct stat& copied,
                             const QByteArray& target);

// True when two regular files hold the same bytes (both read to the end). False when
// either cannot be read.
bool SameContent(const QByteArray& a, const QByteArray& b);

// The target entry holds the source's bytes under the same size and time on another
// device: the source seen through another mount, which a replace would destroy.
bool SameFileThroughAnotherMount(const QByteArray& source, const struct stat& sourceStat,
                                 const QByteArray& target, const struct stat& targetStat);

// What became of the source of a move whose copy arrived.
enum class SourceFate { Gone, CannotRemove, NotTheCopiedFile };

// Carries one file (`linkStat`: its lstat) to `target`: a move by a rename where it can
// be, else a copy through a temporary name that is whole on disk before the source of a
// move is removed. A failure with `fate` other than Gone means that the copy stands and
// only the source's removal failed. Extended attributes a copy could not keep are added
// to `lost` when given (see CopyThroughTemporary).
FileResult TransferFile(const QByteArray& source, const QByteArray& target,
                        const struct stat& linkStat, bool move, bool replace,
                        const CopyProgress& progress, SourceFate& fate,
                        AttributeLoss* lost = nullptr);

} // namespace sonivane
