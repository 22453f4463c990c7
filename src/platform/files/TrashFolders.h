#pragma once

#include "platform/posix/UniqueFd.h"

#include <QByteArray>
#include <QtGlobal>

// The trash folders a file may go to, each opened one step at a time and checked on its
// descriptor. Used by Trash only.
namespace sonivane::trash {

// A delete makes the trash folders it misses; an undo only opens them.
enum class Making { Make, OpenOnly };

// One trash folder, open for a delete. Every step in it goes through these descriptors,
// so that a folder renamed or swapped meanwhile is never followed.
struct Place {
    QByteArray folder;    // its path, for the entry the delete returns
    QByteArray pathValue; // the Path value its info files hold for our file
    UniqueFd files, info;
};

// The top folder of the file's volume.
struct Volume {
    UniqueFd top;
    QByteArray prefix; // its path; empty for "/"
    bool keepsModes = true;
    bool inMemory = false;
};

// The data folder of the XDG rules ($XDG_DATA_HOME, else ~/.local/share); empty without an
// absolute HOME.
QByteArray dataHome();

// The folder's canonical path; empty (errno set) when it has none.
QByteArray realFolder(const QByteArray& folder);

// $XDG_DATA_HOME/Trash, when it lies on the mount `mount`. A link there is followed (the
// data folder is the user's own); the folder it leads to must be ours.
int openHomeTrash(const QByteArray& home, quint64 mount, Making making, Place& place);

// Whether the volume of the mount `mount` keeps owners and modes of its own. Without the
// mount table it counts as one that does: the stricter rule.
bool keepsModesOn(quint64 mount);

// Walks up from the file's folder `dir` (canonical path `folder`) through ".." on
// descriptors to the highest folder on the same mount and the same device as that folder:
// the top of the mount, or of a btrfs subvolume inside it, across which no rename goes.
int openVolume(int dir, const QByteArray& folder, quint64 mount, Volume& volume);

// $topdir/.Trash/$uid: only in a real folder with the sticky bit, owned by root or by us
// (its owner may rename anything in it).
int openSharedTrash(const Volume& volume, const QByteArray& uid, Making making, Place& place);

// $topdir/.Trash-$uid, made only when it is used.
int openOwnTrash(const Volume& volume, const QByteArray& uid, Making making, Place& place);

// Opens the trash folder `wanted` when it is one that a file of the folder `dir` (canonical
// path `folder`, on the mount `mount`) may go to, by the same steps and checks as a delete,
// without making anything. ENOENT when it is none of them, or no longer there.
int openTrashOf(const QByteArray& wanted, int dir, const QByteArray& folder, quint64 mount,
                Place& place);

} // namespace sonivane::trash
