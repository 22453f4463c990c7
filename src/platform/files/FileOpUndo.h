#pragma once

#include "platform/Dialogs.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/FileRecord.h"

#include <QList>

namespace sonivane {

// Takes back what a file operation did, file by file, by the same careful steps as the
// operation itself: a move goes back by a rename or a copy that is whole on disk before
// the moved file is removed, a copy goes to the trash, a file in the trash returns to
// its old path, a rename is renamed back. Nothing is ever overwritten, and a file is
// taken back only while it is still the file the operation left (same device, inode,
// size and modification time). The user is told about every file that cannot come back
// and what stands in the way. Window thread only.
class FileOpUndo {
public:
    explicit FileOpUndo(Dialogs& dialogs);

    // What became of the files of a step, as indexes into step.files.
    struct Result {
        QList<qsizetype> back; // taken back
        // Gone for good: what the operation left is no longer there (removed, changed,
        // emptied from the trash, its volume elsewhere) or was deleted for good. The user
        // has been told once; no later undo can bring these back.
        QList<qsizetype> gone;
    };

    // Takes back the files of `step`, as many as can be, in order. A file that is neither
    // back nor gone is blocked for now (its old place is taken, a folder cannot be
    // written, the undo was cancelled) and may come back on a later try.
    Result Undo(const FileOpStep& step);

private:
    enum class Outcome { Done, NotDone, Gone, Cancelled };

    Outcome MoveBack(const FileOpDone& file, Dialogs::Progress& progress, qint64 doneBefore,
                     qint64 total);
    Outcome TrashCopy(const FileOpDone& file);
    Outcome RestoreFromTrash(const FileOpDone& file);
    Outcome RenameBack(const FileOpDone& file);
    // Looks at the file the operation left at `path`: Done when it is there; otherwise,
    // after telling the user, Gone when it is not there or another file, NotDone when it
    // cannot be looked at.
    Outcome StillThere(const QString& path, const FileOpDone& file, const QString& what);
    // False (after telling the user) when `path`, the old place, is taken or cannot be
    // looked at.
    bool OldPlaceFree(const QString& path, const QString& what);
    void Tell(const QString& what, const QString& why);
    // What StillThere tells when the file at `path` is gone, or another file.
    void TellGone(const QString& what, const QString& path);
    void TellChanged(const QString& what, const QString& path);

    Dialogs& dialogs_;
    AttributeLoss attributes_; // of the undo under way, logged once at its end
};

} // namespace sonivane
