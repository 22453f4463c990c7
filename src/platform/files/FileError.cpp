/*
 * Turns a failed file step into an Error that callers can branch on and show. FileFailure puts the
 * action and the display names of the native path and optional target into one sentence and
 * appends CauseText. SystemFailure only casts the errno value into a kind first.
 */
#include "platform/files/FileError.h"

#include "platform/files/NativePath.h"

#include <cstring>

namespace sonivane {

QString CauseText(FileError kind) {
    if (kind == FileError::NoTrash)
        return QStringLiteral("There is no usable trash for this file.");
    // Each kind other than NoTrash is an errno value, so strerror gives its text;
    // FileError::Exists, which is EEXIST, gives "File exists".
    return QString::fromLocal8Bit(std::strerror(int(kind)));
}

Error<FileError> FileFailure(FileError kind, const char* action, const QByteArray& path,
                             const QByteArray& to) {
    QString what =
        QStringLiteral("cannot %1 '%2'").arg(QLatin1String(action), displayName(fromNative(path)));
    if (!to.isEmpty())
        what += QStringLiteral(" to '%1'").arg(displayName(fromNative(to)));
    return {kind, what + QStringLiteral(": ") + CauseText(kind)};
}

Error<FileError> SystemFailure(int err, const char* action, const QByteArray& path,
                               const QByteArray& to) {
    return FileFailure(FileError(err), action, path, to);
}

} // namespace sonivane
