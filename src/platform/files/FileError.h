#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>
#include <cerrno>

namespace sonivane {

// What a step in the file system ran into. The kinds are the system's error numbers, so
// that no cause is lost on the way up; the named ones are those that callers branch on.
// Any other errno value is a kind as well: FileError(errno).
enum class FileError : int {
    NotFound = ENOENT,
    Exists = EEXIST,       // the name is taken; nothing was replaced
    CrossDevice = EXDEV,   // a rename across file systems: copy instead
    Cancelled = ECANCELED, // the progress callback asked to stop
    SourceKept = ESTALE,   // a moved file's source was kept: it is not the file that was copied
    NotAFolder = ENOTDIR,
    NotAFile = EINVAL, // a copy's source is not a regular file (a fifo, a device)
    NameTooLong = ENAMETOOLONG,
    // Our own, beyond the system's numbers.
    NoTrash = -1, // the file's volume keeps no usable trash
};

using FileResult = Result<FileError>;
template <typename T> using FileResultOf = Result<FileError, T>;

// The system's text for a kind ("No space left on device"), for a sentence that names
// the file itself.
QString CauseText(FileError kind);

// A failure of `action` ("open", "rename", ...) on the native `path`, and `to` where the
// action has a target: "cannot open '/m/a.wav': Permission denied", "cannot rename
// '/m/a.wav' to '/m/b.wav': File exists".
Error<FileError> FileFailure(FileError kind, const char* action, const QByteArray& path,
                             const QByteArray& to = {});
// The same for the errno value that the failed call left (read it before any other call).
Error<FileError> SystemFailure(int err, const char* action, const QByteArray& path,
                               const QByteArray& to = {});

} // namespace sonivane
