#pragma once

#include <QList>
#include <QString>
#include <ctime>
#include <sys/stat.h>

namespace sonivane {

// Who a file is: the same device, inode, size and modification time as when it was
// recorded. The change time is left out: a rename changes it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool valid = false;

    static FileStamp Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, true};
    }
    bool Matches(const struct stat& st) const {
        return valid && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

// Which folder: its device and inode.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;

    static FolderId Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
    bool Is(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

// One entry of a freedesktop.org trash: <folder>/files/<name> and
// <folder>/info/<name>.trashinfo.
struct TrashEntry {
    QString folder;  // the trash folder itself, e.g. ~/.local/share/Trash or /media/x/.Trash-1000
    QString name;    // empty: no entry (the file was deleted for good)
    FileStamp file;  // the file as it lies in the trash, as the delete left it
    FolderId origin; // the folder it was deleted from

    QString FilePath() const { return folder + QStringLiteral("/files/") + name; }
    QString InfoPath() const {
        return folder + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
    }
    bool IsEmpty() const { return name.isEmpty(); }
};

// What one file of a file operation became, as much as an undo needs to take it back.
struct FileOpDone {
    QString source;   // the path it had before the operation
    QString target;   // its path after a move, copy or rename; empty for a delete
    FileStamp stamp;  // the result: the file at target, or the file in the trash entry
    TrashEntry trash; // a delete to the trash: the entry made; empty: deleted for good
};

// One operation as an undo sees it: its code (FO_MOVE, FO_COPY, FO_DELETE, FO_RENAME)
// and the files it carried out.
struct FileOpStep {
    int op = 0;
    QList<FileOpDone> files;
};

} // namespace sonivane
