#pragma once

#include <QByteArray>
#include <QStringList>

namespace sonivane {

// Local paths as file URIs in a text/uri-list, the form in which files are dragged
// between programs. Every byte of the native path except the unreserved characters and
// "/" is percent-encoded, so that names that are not UTF-8, or that hold blanks or line
// breaks, arrive as the same bytes.
QByteArray FileUriList(const QStringList& paths);

// The local paths of a text/uri-list, in its order. Comments, other schemes, files on
// other hosts and URIs that do not decode to an absolute path without NUL are left out.
QStringList LocalPathsOfUriList(const QByteArray& list);

} // namespace sonivane
