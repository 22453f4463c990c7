#include "platform/files/FileUris.h"

#include "platform/files/NativePath.h"

#include <QSysInfo>

namespace sonivane {

QByteArray FileUriList(const QStringList& paths) {
    QByteArray list;
    for (const QString& path : paths)
        list += "file://" + toNative(path).toPercentEncoding("/") + "\r\n";
    return list;
}

namespace {

// The path part of a file URI ("file:///p", "file://localhost/p", "file:/p"), still
// percent-encoded; empty for any other URI.
QByteArray EncodedPath(const QByteArray& uri) {
    if (!uri.startsWith("file:"))
        return {};
    QByteArray rest = uri.mid(5);
    if (!rest.startsWith("//"))
        return rest.startsWith('/') ? rest : QByteArray();
    rest = rest.mid(2);
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return {};
    const QByteArray host = rest.left(slash);
    if (!host.isEmpty() && host != "localhost" && host != QSysInfo::machineHostName().toUtf8())
        return {};
    return rest.mid(slash);
}

} // namespace

QStringList LocalPathsOfUriList(const QByteArray& list) {
    QStringList paths;
    for (QByteArray line : list.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A query or a fragment is no part of a file's name.
        const QByteArray encoded = EncodedPath(line);
        if (encoded.isEmpty() || encoded.contains('?') || encoded.contains('#'))
            continue;
        const QByteArray path = QByteArray::fromPercentEncoding(encoded);
        if (!path.startsWith('/') || path.contains('\0'))
            continue;
        paths.append(fromNative(path));
    }
    return paths;
}

} // namespace sonivane
