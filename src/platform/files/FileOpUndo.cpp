/*
 * Undo walks the files of a recorded step in order, picks MoveBack, TrashCopy, RestoreFromTrash or
 * RenameBack by step.op, and files each index under back or gone by the Outcome it gets. MoveBack,
 * TrashCopy and RenameBack first check through StillThere that the entry left at the target still
 * matches its recorded stamp. MoveBack also checks through OldPlaceFree that nothing occupies the
 * old path. Every refusal reaches the user through Tell. attributes_ collects the extended
 * attributes lost by cross-device copies during one Undo, and is reset at its start.
 */
#include "platform/files/FileOpUndo.h"

#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/files/ShellFileOperation.h"
#include "platform/files/Trash.h"
#include "platform/files/UserWarning.h"
#include "platform/log/LogCategories.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

// Only a reference is kept, so the Dialogs must outlive this object.
FileOpUndo::FileOpUndo(Dialogs& dialogs) : dialogs_(dialogs) {}

// The user sees the quoted name of `what` on the first line and the reason below it.
void FileOpUndo::Tell(const QString& what, const QString& why) {
    WarnUser(dialogs_, QStringLiteral("Cannot undo for %1:\n%2").arg(quotedName(what), why));
}

void FileOpUndo::TellGone(const QString& what, const QString& path) {
    Tell(what, QStringLiteral("It is no longer at %1.").arg(quotedName(path)));
}

void FileOpUndo::TellChanged(const QString& what, const QString& path) {
    Tell(what, QStringLiteral("%1 is no longer the file that the operation left there: its "
                              "size or modification time has changed, or another file has "
                              "taken its place. It is left as it is.")
                   .arg(quotedName(path)));
}

FileOpUndo::Outcome FileOpUndo::StillThere(const QString& path, const FileOpDone& file,
                                           const QString& what) {
    // lstat, not stat, so that a symbolic link left by the operation is compared itself, not the
    // file it points to.
    struct stat st {};
    if (::lstat(toNative(path).constData(), &st) != 0) {
        // errno is saved at once because TellGone and Tell make further calls that may overwrite
        // it.
        const int err = errno;
        // Removed, or its volume is mounted elsewhere or no more.
        if (err == ENOENT || err == ENOTDIR) {
            TellGone(what, path);
            return Outcome::Gone;
        }
        // Any other error, such as EACCES, leaves the file possibly there but unchecked, so it is
        // NotDone and a later try may succeed.
        Tell(what, QStringLiteral("%1: %2").arg(quotedName(path), CauseText(FileError(err))));
        return Outcome::NotDone;
    }
    // A stamp mismatch (another inode, size or modification time) is reported as Gone, so its
    // index lands in result.gone.
    if (!file.stamp.Matches(st)) {
        TellChanged(what, path);
        return Outcome::Gone;
    }
    return Outcome::Done;
}

bool FileOpUndo::OldPlaceFree(const QString& path, const QString& what) {
    const QByteArray native = toNative(path);
    struct stat st {};
    // Any entry at all, even a dangling symbolic link, counts as taking the old place.
    if (::lstat(native.constData(), &st) == 0) {
        // The entry as the folder names it: a folder that does not tell letter case apart
        // finds "Kick.wav" for "kick.wav".
        const QString existing = fromNative(PathOnDisk(native, st));
        Tell(what, QStringLiteral("Its old place is taken by %1. Nothing was overwritten.")
                       .arg(quotedName(existing)));
        return false;
    }
    // Only ENOENT means the name is free, and then the parent must still be a folder; stat follows
    // links, so a link to a folder passes.
    const int err = errno;
    if (err == ENOENT) {
        struct stat folder {};
        const QString parent = ParentFolder(path);
        if (::stat(toNative(parent).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            Tell(what,
                 QStringLiteral("Its old folder %1 no longer exists.").arg(quotedName(parent)));
            return false;
        }
        return true;
    }
    // Other errors, such as EACCES on a parent folder, block the move back rather than risk it.
    Tell(what, QStringLiteral("%1: %2").arg(quotedName(path), CauseText(FileError(err))));
    return false;
}

FileOpUndo::Result FileOpUndo::Undo(const FileOpStep& step) {
    Result result;
    // Cleared so that losses recorded by an earlier undo are not logged a second time.
    attributes_ = {};
    // For moves, progress counts bytes against the sum of the recorded sizes; every other op
    // counts files. Two moved files of 100 and 300 bytes give a total of 400, and while the second
    // one copies, done starts at 100.
    qint64 total = 0;
    if (step.op == FO_MOVE)
        for (const FileOpDone& file : step.files)
            total += file.stamp.size;
    const std::unique_ptr<Dialogs::Progress> progress =
        dialogs_.StartProgress(QStringLiteral("Undoing"));
    qint64 done = 0;
    for (qsizetype i = 0; i < step.files.size(); ++i) {
        const FileOpDone& file = step.files[i];
        // When Update returns false the loop stops, and this file and all later ones land in
        // neither list, so they remain blocked for a later try.
        if (!progress->Update(step.op == FO_MOVE ? done : i,
                              step.op == FO_MOVE ? total : step.files.size(),
                              displayName(BaseName(file.source))))
            break;
        Outcome outcome = Outcome::NotDone;
        switch (step.op) {
        case FO_MOVE:
            outcome = MoveBack(file, *progress, done, total);
            // Advances by the recorded size whatever the outcome, so the next file's progress
            // starts where this one's would have ended.
            done += file.stamp.size;
            break;
        case FO_COPY:
            outcome = TrashCopy(file);
            break;
        case FO_DELETE:
            outcome = RestoreFromTrash(file);
            break;
        case FO_RENAME:
            outcome = RenameBack(file);
            break;
        // An unknown op code leaves every file NotDone.
        default:
            break;
        }
        // The cancelled file goes into neither list.
        if (outcome == Outcome::Cancelled)
            break;
        if (outcome == Outcome::Done)
            result.back.append(i);
        else if (outcome == Outcome::Gone)
            result.gone.append(i);
    }
    if (!attributes_.Empty())
        qCWarning(lcFiles, "%s", qUtf8Printable(attributes_.Text("moved back")));
    return result;
}

FileOpUndo::Outcome FileOpUndo::MoveBack(const FileOpDone& file, Dialogs::Progress& progress,
                                         qint64 doneBefore, qint64 total) {
    // The order matters: first the moved file is confirmed, then the old path is confirmed free,
    // and only then is anything moved.
    if (const Outcome there = StillThere(file.target, file, file.target); there != Outcome::Done)
        return there;
    if (!OldPlaceFree(file.source, file.target))
        return Outcome::NotDone;
    const QByteArray from = toNative(file.target);
    const QByteArray to = toNative(file.source);
    FileResult moved = RenameNoReplace(from, to);
    if (moved)
        return Outcome::Done;
    // Only CrossDevice leads to a copy; any other rename failure goes straight to the messages
    // below.
    if (moved.kind() == FileError::CrossDevice) {
        // Across file systems: a whole copy on disk first, then the moved file is removed,
        // and only while it is still the file that was moved.
        struct stat linkStat {};
        // A fresh lstat is needed because the copy and removal steps take a full struct stat, not
        // the recorded stamp.
        if (::lstat(from.constData(), &linkStat) != 0) {
            Tell(file.target, CauseText(FileError(errno)));
            return Outcome::NotDone;
        }
        // A link is recreated as a link, and its lstat is the identity that RemoveMovedSource
        // checks before removing it.
        if (S_ISLNK(linkStat.st_mode)) {
            moved = CopyLinkThroughTemporary(from, to, false);
            if (moved)
                moved = RemoveMovedSource(from, linkStat, to);
        } else {
            // Reports this file's bytes on top of doneBefore, so 100 bytes into the second file
            // above shows 200 of 400; a false from Update cancels the copy.
            const CopyProgress copied = [&](qint64 bytes) {
                return progress.Update(doneBefore + bytes, total,
                                       displayName(BaseName(file.source)));
            };
            struct stat opened {};
            moved = CopyThroughTemporary(from, to, false, copied, &opened, &attributes_);
            // StillThere looked before the copy opened the file, so the stamp is compared again
            // against what was actually opened; a file rewritten in between is not taken back.
            if (moved && !file.stamp.Matches(opened)) {
                // Changed between the look and the copy: the copy just made goes again.
                if (::unlink(to.constData()) != 0)
                    qCWarning(lcFiles, "%s",
                              qUtf8Printable(SystemFailure(errno, "remove the copy", to).message));
                Tell(file.target, QStringLiteral("It changed while it was being moved back. It is "
                                                 "left where it is."));
                return Outcome::NotDone;
            }
            if (moved)
                moved = RemoveMovedSource(from, opened, to);
        }
        if (moved)
            return Outcome::Done;
        // The copy stands at the old place and the moved file was kept, so the file counts as
        // back.
        if (moved.kind() == FileError::SourceKept) {
            Tell(file.target, QStringLiteral("It was copied back to %1, but was not removed: it "
                                             "is no longer the file that was copied. Both are "
                                             "kept.")
                                  .arg(quotedName(file.source)));
            return Outcome::Done; // the file is back at its old place
        }
        // A cancel stops the whole Undo; the copy's temporary file is removed by
        // CopyThroughTemporary.
        if (moved.kind() == FileError::Cancelled)
            return Outcome::Cancelled;
        // Something now stands at the old place and the failure was not Exists, so the copy
        // arrived and only the removal failed: the file is back. With Exists, the entry there is
        // some other file.
        if (::access(to.constData(), F_OK) == 0 && moved.kind() != FileError::Exists) {
            Tell(file.target, QStringLiteral("It was copied back to %1, but cannot be removed:\n%2")
                                  .arg(quotedName(file.source), CauseText(moved.kind())));
            return Outcome::Done;
        }
    }
    // Reached both by a same-device rename and by a cross-device copy that found the old place
    // taken after OldPlaceFree looked.
    if (moved.kind() == FileError::Exists) {
        Tell(file.target, QStringLiteral("Its old place %1 was taken just now. Nothing was "
                                         "overwritten.")
                              .arg(quotedName(file.source)));
        return Outcome::NotDone;
    }
    Tell(file.target, QStringLiteral("It cannot be moved back to %1:\n%2")
                          .arg(quotedName(file.source), CauseText(moved.kind())));
    return Outcome::NotDone;
}

FileOpUndo::Outcome FileOpUndo::TrashCopy(const FileOpDone& file) {
    if (const Outcome there = StillThere(file.target, file, file.target); there != Outcome::Done)
        return there;
    // A copy is never deleted for good: without a trash it stays.
    Trash trash;
    const FileResultOf<TrashEntry> trashed = trash.MoveToTrash(file.target);
    if (trashed)
        return Outcome::Done;
    // The copy stays where it is, and the trash's own message says why.
    Tell(file.target, QStringLiteral("The copy cannot be moved to the Trash, so it stays:\n%1")
                          .arg(trashed.message()));
    return Outcome::NotDone;
}

FileOpUndo::Outcome FileOpUndo::RestoreFromTrash(const FileOpDone& file) {
    // An empty entry name marks a delete that bypassed the trash.
    if (file.trash.IsEmpty()) {
        Tell(file.source, QStringLiteral("It was deleted for good; that cannot be undone."));
        return Outcome::Gone;
    }
    // Every check is made by the restore itself, on the folders it has opened: a path
    // looked at here first could lead into another user's folder by the time it is used.
    const Trash::RestoreResult restored = Trash::Restore(file.trash, file.source);
    if (restored)
        return Outcome::Done;
    const QString entry = file.trash.FilePath();
    // EntryGone and EntryChanged are final (Gone); every other refusal leaves the file in the
    // trash, blocked for a later try.
    switch (restored.kind()) {
    case Trash::RestoreError::EntryGone:
        // Emptied from the trash, or its volume is elsewhere now: gone for good.
        TellGone(file.source, entry);
        return Outcome::Gone;
    case Trash::RestoreError::EntryChanged:
        TellChanged(file.source, entry);
        return Outcome::Gone;
    case Trash::RestoreError::TrashRefused:
        Tell(file.source,
             QStringLiteral("The Trash folder %1 has been replaced since the delete, by a link "
                            "or by a folder that is not yours. Nothing was brought back; the "
                            "file stays in the Trash.\n%2")
                 .arg(quotedName(file.trash.folder), restored.message()));
        return Outcome::NotDone;
    case Trash::RestoreError::OldFolderGone:
        Tell(file.source, QStringLiteral("Its old folder %1 no longer exists.")
                              .arg(quotedName(ParentFolder(file.source))));
        return Outcome::NotDone;
    case Trash::RestoreError::OldFolderOther:
        Tell(file.source, QStringLiteral("Its old folder %1 is not the folder it was deleted "
                                         "from: another folder has taken its place. It stays in "
                                         "the Trash.")
                              .arg(quotedName(ParentFolder(file.source))));
        return Outcome::NotDone;
    case Trash::RestoreError::OldPlaceTaken:
        // OldPlaceFree tells the user itself when it finds the place taken; only if the place has
        // been freed again since the restore failed does this add its own message, so the user is
        // told once.
        if (OldPlaceFree(file.source, file.source))
            Tell(file.source, QStringLiteral("Its old place was taken just now. Nothing was "
                                             "overwritten; it stays in the Trash."));
        return Outcome::NotDone;
    case Trash::RestoreError::Failed:
        // Failed falls through to the general message, which carries the restore's own text.
        break;
    }
    Tell(file.source, QStringLiteral("It cannot be brought back from the Trash (%1):\n%2")
                          .arg(quotedName(entry), restored.message()));
    return Outcome::NotDone;
}

FileOpUndo::Outcome FileOpUndo::RenameBack(const FileOpDone& file) {
    if (const Outcome there = StillThere(file.target, file, file.target); there != Outcome::Done)
        return there;
    // The same name rules as a rename, which never replaces a file and tells the user
    // what stands in the way.
    ShellFileOperation shell(dialogs_);
    // Flags 0; any result other than FileOpResult::Done is NotDone, never Gone, so the file may be
    // tried again.
    return shell.RunShellFileOp(MakePathList({file.target}), MakePathList({file.source}), FO_RENAME,
                                0) == FileOpResult::Done
               ? Outcome::Done
               : Outcome::NotDone;
}

} // namespace sonivane
