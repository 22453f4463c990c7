#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace sonivane {

// What copies did not keep of their sources' extended attributes, gathered over one file
// operation so that it is logged once, not shown as a failure: the copy itself stands.
struct AttributeLoss {
    qsizetype files = 0;     // copies that lack some
    QByteArray firstTarget;  // the first of them
    QList<QByteArray> names; // the attributes not kept, each once
    int cause = 0;           // the errno value of the first refusal

    bool Empty() const { return files == 0; }
    void Add(const AttributeLoss& other);
    // One log line, e.g. "2 files moved without some of their extended attributes
    // (Operation not supported): user.xdg.tags, user.baloo.rating; the first is
    // '/media/stick/a1.wav'". `done` is the verb: "moved", "copied".
    QString Text(const char* done) const;
};

// Gives the open file `to` the user.* extended attributes (tags, ratings and comments of
// the desktop's file managers) and the POSIX access ACL of the open file `from`, as mv and
// cp -a do. An ACL that `to` took from its folder's default ACL gives way when `from` has
// none, so that the copy's permissions are the source's. A source on a file system without
// extended attributes has none to keep. What `to` refuses (FAT, exFAT, a tmpfs without user
// attributes) is returned, `target` naming `to`.
AttributeLoss CopyExtendedAttributes(int from, int to, const QByteArray& target);

} // namespace sonivane
