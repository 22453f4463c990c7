#pragma once

#include <QByteArray>
#include <QString>

namespace sonivane {

// File names on Linux are bytes. The program holds paths as QString; these two
// functions convert without loss: valid UTF-8 becomes its characters, and every byte
// that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, which
// converts back to the same byte. Qt's own file APIs decode such bytes to U+FFFD and
// cannot find the file again, so every file system call goes through these.
QByteArray toNative(const QString& path);
QString fromNative(const QByteArray& bytes);
QString fromNative(const char* bytes);

// A path as the user should read it: the bytes that are not UTF-8 (held as U+DC80 to
// U+DCFF, see above) show as U+FFFD. For display only: it does not convert back.
QString displayName(const QString& path);
// The same in double quotes, as messages name a file: "\"/m/a.wav\"".
QString quotedName(const QString& path);

} // namespace sonivane
