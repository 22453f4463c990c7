#pragma once

#include <QByteArray>

// The entries of the trash: their names and their info files. Used by Trash only.
namespace sonivane::trash {

inline constexpr char kInfoSuffix[] = ".trashinfo";

// The entry name for `baseName` with `tag` (".2", ...) before its extension, such that
// its info file's name fits in `nameMax` bytes and in 255 UTF-16 units: the part before
// the extension is cut at a character. Empty when nothing fits.
QByteArray entryName(const QByteArray& baseName, const QByteArray& tag, qsizetype nameMax);

// The text of an info file for a file whose Path value is `pathValue`, deleted now.
QByteArray infoText(const QByteArray& pathValue);

// Creates the info file `name` in `infoDir` (it must not exist) with its content on disk.
int writeInfo(int infoDir, const QByteArray& name, const QByteArray& content);

} // namespace sonivane::trash
