#pragma once

#include <QString>
#include <QStringList>

namespace sonivane {

// Source and destination lists of RunShellFileOp: each path followed by a NUL, the whole
// list ended by one more NUL.
QString MakePathList(const QStringList& paths);
// The paths of such a list, up to its empty entry. A text without NUL is one path.
QStringList SplitPathList(const QString& list);

} // namespace sonivane
