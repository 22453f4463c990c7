/*
 * Builds and splits lists in which each path ends in a NUL and an empty entry marks the end.
 * MakePathList therefore drops empty paths, and SplitPathList stops at the first empty one.
 */
#include "platform/files/PathList.h"

namespace sonivane {

QString MakePathList(const QStringList& paths) {
    QString list;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue; // an empty entry would end the list
        list += path;
        list += QChar(u'\0');
    }
    list += QChar(u'\0');
    return list;
}

QStringList SplitPathList(const QString& list) {
    QStringList paths;
    qsizetype start = 0;
    while (start < list.size()) {
        qsizetype end = list.indexOf(QChar(u'\0'), start);
        if (end < 0)
            end = list.size();
        // Two NULs in a row end the list: {"a","b"} is built as "a\0b\0\0" and splits back into
        // two paths.
        if (end == start)
            break;
        paths.append(list.mid(start, end - start));
        start = end + 1;
    }
    return paths;
}

} // namespace sonivane
