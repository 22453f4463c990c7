#pragma once

#include <QString>
#include <string>

namespace sonivane {

// What follows the last "/" of a path (at most 255 characters).
QString FileTitleOf(const QString& path);
// Blanks removed at both ends, then cut before the first NUL.
QString TrimAtNul(const QString& text);
// A path as the element of an open command: double-quoted, with "\" and '"' escaped
// by a backslash, so that no file name can change what the command does.
std::string QuoteForCommand(const QString& path);

} // namespace sonivane
