/*
 * Carries out move, copy, delete and rename requests given as path lists, asking the user through
 * Dialogs before anything is replaced, created or removed for good. RunShellFileOp splits the
 * lists and dispatches on the operation. Move and copy first pass through EnsureFolder and then
 * call TransferOne for each source; delete calls DeleteOne for each source. All the files of one
 * call share a Run, which holds progress, the user's standing answers and the entries placed so
 * far. Each file carried out is appended to done_ with its new place and a stamp of it there;
 * done_ is cleared at the start of every call.
 */
#include "platform/files/ShellFileOperation.h"

#include "platform/files/ExtendedAttributes.h"
#include "platform/files/FileName.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/files/UserWarning.h"
#include "platform/log/LogCategories.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

// State for one move, copy or delete call. It lives on the stack of MoveOrCopy or Delete and is
// passed by reference to each per-file step.
struct ShellFileOperation::Run {
    std::unique_ptr<Dialogs::Progress> progress;
    // Counted in bytes for move and copy, in files for delete.
    qint64 done = 0;
    qint64 total = 0;
    // Set by a ReplaceAll answer; from then on, later conflicts in the same run are replaced
    // without asking.
    bool replaceAll = false;
    // permanentAsked records that the permanent-delete question was put; permanentAgreed holds the
    // answer, which is reused for every later file.
    bool permanentAsked = false;
    bool permanentAgreed = false;
    // Target entries this operation has put in place (native paths, as asked for and as
    // the folder names them). None of them is ever replaced by a later file of the same
    // operation: a folder that does not tell letter case apart finds "Kick.wav" for
    // "kick.wav".
    QList<QByteArray> placed;
    // Extended attributes that the target refused, logged once for the whole operation: a
    // stick that takes none drops them from every file.
    AttributeLoss attributes;

    // Shows done plus the bytes of the file in flight, for example done 3000 and extra 500 of
    // total 10000 shows 3500. Callers treat a false return as the user cancelling.
    bool Update(qint64 extra, const QString& path) {
        return progress->Update(done + extra, total, displayName(BaseName(path)));
    }
};

ShellFileOperation::ShellFileOperation(Dialogs& dialogs) : dialogs_(dialogs) {}

FileOpResult ShellFileOperation::RunShellFileOp(const QString& from, const QString& to, int op,
                                                std::uint16_t flags) {
    // As the design always did: only files are handled, a folder given as a source is
    // refused.
    flags |= FOF_FILESONLY;
    // Cleared first, so DoneFiles reflects only this call, even when it returns early below.
    done_.clear();
    const QStringList sources = SplitPathList(from);
    const QStringList targets = SplitPathList(to);
    // An empty source list returns Incomplete without touching any file.
    if (sources.isEmpty())
        return FileOpResult::Incomplete;
    switch (op) {
    case FO_MOVE:
    case FO_COPY:
        // Move and copy need exactly one target folder.
        if (targets.size() != 1)
            return FileOpResult::Incomplete;
        return MoveOrCopy(sources, targets.constFirst(), op == FO_MOVE);
    case FO_DELETE:
        return Delete(sources, (flags & FOF_ALLOWUNDO) != 0);
    case FO_RENAME:
        // Rename takes one source and at most one target; targets.value(0) gives an empty string
        // when there is none.
        if (sources.size() != 1 || targets.size() > 1)
            return FileOpResult::Incomplete;
        return Rename(sources.constFirst(), targets.value(0));
    default:
        return FileOpResult::Incomplete;
    }
}

// Every failure the user sees reads "Cannot <verb> <quoted name>:" followed by the reason.
void ShellFileOperation::Fail(const QString& verb, const QString& path, const QString& reason) {
    WarnUser(dialogs_, QStringLiteral("Cannot %1 %2:\n%3").arg(verb, quotedName(path), reason));
}

void ShellFileOperation::Fail(const QString& verb, const QString& path, FileError cause) {
    Fail(verb, path, CauseText(cause));
}

// Returns Done for an existing folder. It returns NotDone, after telling the user, for something
// that is not a folder or cannot be looked at, and Cancelled when the user declines to create it.
// stat follows symlinks, so a link to a folder is accepted.
ShellFileOperation::Outcome ShellFileOperation::EnsureFolder(const QString& folder) {
    const QByteArray native = toNative(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Outcome::Done;
        Fail(QStringLiteral("use"), folder, QStringLiteral("It is not a folder."));
        return Outcome::NotDone;
    }
    if (errno != ENOENT) {
        Fail(QStringLiteral("open"), folder, FileError(errno));
        return Outcome::NotDone;
    }
    if (!dialogs_.Confirm(
            QStringLiteral("Create Folder"),
            QStringLiteral("The folder %1 does not exist.\n\nDo you want to create it?")
                .arg(quotedName(folder))))
        return Outcome::Cancelled;
    if (const FileResult made = MakeFolders(native); !made) {
        Fail(QStringLiteral("create"), folder, made.kind());
        return Outcome::NotDone;
    }
    return Outcome::Done;
}

FileOpResult ShellFileOperation::MoveOrCopy(const QStringList& sources, const QString& folder,
                                            bool move) {
    switch (EnsureFolder(folder)) {
    case Outcome::Cancelled:
        return FileOpResult::Cancelled;
    case Outcome::NotDone:
        return FileOpResult::Incomplete;
    case Outcome::Done:
        break;
    }
    // Only sources that stat resolves to regular files add to total; a missing source adds nothing
    // here and fails later in TransferOne.
    Run run;
    for (const QString& source : sources) {
        struct stat st {};
        if (::stat(toNative(source).constData(), &st) == 0 && S_ISREG(st.st_mode))
            run.total += st.st_size;
    }
    // Partial copies of a run that was killed: removed before new ones are made.
    (void)RemoveStalePartialCopies(toNative(folder));
    run.progress = dialogs_.StartProgress(move ? QStringLiteral("Moving files")
                                               : QStringLiteral("Copying files"));
    FileOpResult result = FileOpResult::Done;
    for (const QString& source : sources) {
        // The progress check before each file lets the user stop between files.
        if (!run.Update(0, source)) {
            result = FileOpResult::Cancelled;
            break;
        }
        const Outcome outcome = TransferOne(source, folder, move, run);
        // Cancelled ends the loop, and files already done stay done; NotDone only marks the
        // result, and the remaining sources are still tried.
        if (outcome == Outcome::Cancelled) {
            result = FileOpResult::Cancelled;
            break;
        }
        if (outcome == Outcome::NotDone)
            result = FileOpResult::Incomplete;
    }
    // Attributes lost over all the files are logged once, here.
    if (!run.attributes.Empty())
        qCWarning(lcFiles, "%s", qUtf8Printable(run.attributes.Text(move ? "moved" : "copied")));
    return result;
}

ShellFileOperation::Outcome
ShellFileOperation::TransferOne(const QString& source, const QString& folder, bool move, Run& run) {
    const QString verb = move ? QStringLiteral("move") : QStringLiteral("copy");
    const QByteArray src = toNative(source);
    struct stat linkStat {
    }, fileStat{};
    // lstat describes the source entry itself and stat what it points to. A copy refuses a source
    // that does not resolve; a move goes on with the entry alone.
    if (::lstat(src.constData(), &linkStat) != 0) {
        Fail(verb, source, FileError(errno));
        return Outcome::NotDone;
    }
    if (S_ISDIR(linkStat.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return Outcome::NotDone;
    }
    const bool resolves = ::stat(src.constData(), &fileStat) == 0;
    if (!move && !resolves) {
        Fail(verb, source, FileError(errno));
        return Outcome::NotDone;
    }

    const QString targetPath = JoinPath(folder, BaseName(source));
    const QByteArray dst = toNative(targetPath);
    // Twice at most: a name that appears between the look and the rename is asked about.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool replace = false;
        QByteArray existing;
        struct stat targetLink {
        }, targetFile{};
        if (::lstat(dst.constData(), &targetLink) == 0) {
            const bool targetResolves = ::stat(dst.constData(), &targetFile) == 0;
            // The files are compared both as entries and, when both resolve, as the files behind
            // them, so that a link to the source is never overwritten by the source.
            if (SameFile(linkStat, targetLink) ||
                (resolves && targetResolves && SameFile(fileStat, targetFile))) {
                Fail(verb, source, QStringLiteral("The source and the target are the same file."));
                return Outcome::NotDone;
            }
            if (resolves && targetResolves &&
                SameFileThroughAnotherMount(src, fileStat, dst, targetFile)) {
                Fail(verb, source,
                     QStringLiteral("The source and the target are the same file: %1 is this "
                                    "file seen through another mount (same size, time and "
                                    "content).")
                         .arg(quotedName(targetPath)));
                return Outcome::NotDone;
            }
            // The entry as the folder names it, which may differ from ours in letter case.
            existing = PathOnDisk(dst, targetLink);
            const QString existingPath = fromNative(existing);
            // Both the name as asked for and the name as the folder lists it are checked. For
            // example, after "Kick.wav" was placed, a later "kick.wav" finds that entry and is
            // refused instead of replacing it.
            if (run.placed.contains(existing) || run.placed.contains(dst)) {
                WarnUser(dialogs_,
                         QStringLiteral("%1 was not %2: in the target folder its name is taken by "
                                        "%3, which this operation has just put there (the folder "
                                        "may not tell letter case apart). Both files are kept.")
                             .arg(quotedName(source),
                                  move ? QStringLiteral("moved") : QStringLiteral("copied"),
                                  quotedName(existingPath)));
                return Outcome::NotDone;
            }
            if (S_ISDIR(targetLink.st_mode)) {
                Fail(verb, source, QStringLiteral("A folder of that name exists in the target."));
                return Outcome::NotDone;
            }
            // Without replaceAll the user is asked for each conflict. Skip leaves only this file
            // undone; Cancel stops the whole operation.
            if (!run.replaceAll) {
                switch (dialogs_.AskOverwrite(existingPath)) {
                case Dialogs::OverwriteAnswer::Replace:
                    break;
                case Dialogs::OverwriteAnswer::ReplaceAll:
                    run.replaceAll = true;
                    break;
                case Dialogs::OverwriteAnswer::Skip:
                    return Outcome::NotDone;
                case Dialogs::OverwriteAnswer::Cancel:
                    return Outcome::Cancelled;
                }
            }
            // This permits TransferFile to replace the existing target.
            replace = true;
        } else if (errno != ENOENT) {
            // ENOENT means the target name is free and replace stays false; any other lookup error
            // fails this file.
            Fail(verb, targetPath, FileError(errno));
            return Outcome::NotDone;
        }

        SourceFate fate = SourceFate::Gone;
        const CopyProgress progress = [&](qint64 bytes) { return run.Update(bytes, source); };
        const FileResult carried =
            TransferFile(src, dst, linkStat, move, replace, progress, fate, &run.attributes);
        // A target counts as placed when the transfer succeeded, or when a copy arrived but the
        // source stayed (fate other than Gone), so no later file of this run replaces it.
        if (carried || fate != SourceFate::Gone) {
            run.placed.append(dst);
            if (!existing.isEmpty())
                run.placed.append(existing);
        }
        if (carried) {
            // Only a resolved regular file adds its size to done, which matches how total was
            // summed; a dangling link leaves fileStat zeroed.
            if (S_ISREG(fileStat.st_mode))
                run.done += fileStat.st_size;
            struct stat arrived {};
            // The undo record is written only when the arrived file can be looked at, since its
            // stamp identifies the file there.
            if (::lstat(dst.constData(), &arrived) == 0)
                done_.append({source, targetPath, FileStamp::Of(arrived), {}});
            return Outcome::Done;
        }
        // Exists without replace means a name appeared after the lstat above. The loop looks again
        // and asks the user; a second such clash ends at the Fail after the loop.
        if (carried.kind() == FileError::Exists && !replace)
            continue;
        if (carried.kind() == FileError::Cancelled)
            return Outcome::Cancelled;
        // In the branches below, the copy exists but the source was kept. They explain why,
        // instead of reporting a plain failure.
        if (fate == SourceFate::NotTheCopiedFile) {
            WarnUser(dialogs_,
                     QStringLiteral("%1 was copied to %2, but the source was not removed: it is no "
                                    "longer the file that was copied, or it is the copy itself "
                                    "(the target may be the source folder seen through another "
                                    "mount). Both are kept.")
                         .arg(quotedName(source), quotedName(targetPath)));
        } else if (fate == SourceFate::CannotRemove) {
            WarnUser(dialogs_,
                     QStringLiteral("%1 was copied to %2, but cannot be removed:\n%3")
                         .arg(quotedName(source), quotedName(folder), CauseText(carried.kind())));
        } else {
            Fail(verb, source, carried.kind());
        }
        return Outcome::NotDone;
    }
    // Reached only when the target name appeared twice between the look and the transfer.
    Fail(verb, source, FileError::Exists);
    return Outcome::NotDone;
}

FileOpResult ShellFileOperation::Delete(const QStringList& sources, bool toTrash) {
    const bool one = sources.size() == 1;
    const QString title =
        one ? QStringLiteral("Delete File") : QStringLiteral("Delete Multiple Files");
    const QString what = one ? quotedName(BaseName(sources.constFirst()))
                             : QStringLiteral("these %1 files").arg(sources.size());
    const QString question =
        toTrash ? QStringLiteral("Are you sure you want to move %1 to the Trash?").arg(what)
                : QStringLiteral("Are you sure you want to permanently delete %1?").arg(what);
    if (!dialogs_.Confirm(title, question))
        return FileOpResult::Cancelled;

    Run run;
    // Counted in files; done advances for each file, whether or not it was deleted.
    run.total = sources.size();
    run.progress = dialogs_.StartProgress(QStringLiteral("Deleting files"));
    FileOpResult result = FileOpResult::Done;
    for (const QString& source : sources) {
        if (!run.Update(0, source))
            return FileOpResult::Cancelled;
        if (DeleteOne(source, toTrash, run) != Outcome::Done)
            result = FileOpResult::Incomplete;
        ++run.done;
    }
    return result;
}

ShellFileOperation::Outcome ShellFileOperation::DeleteOne(const QString& source, bool toTrash,
                                                          Run& run) {
    const QString verb = QStringLiteral("delete");
    const QByteArray src = toNative(source);
    struct stat st {};
    // lstat looks at the entry itself, so for a symlink it is the link that is deleted, not its
    // target; the stamp comes from this look, taken before removal.
    if (::lstat(src.constData(), &st) != 0) {
        Fail(verb, source, FileError(errno));
        return Outcome::NotDone;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return Outcome::NotDone;
    }
    if (toTrash) {
        const FileResultOf<TrashEntry> trashed = trash_.MoveToTrash(source);
        if (trashed) {
            // The trash entry is kept with the record so that an undo can bring the file back.
            done_.append({source, {}, FileStamp::Of(st), trashed.value()});
            return Outcome::Done;
        }
        // The file is looked at again after the failed trash move, so a source that has gone since
        // then is reported instead of being asked about.
        if (::lstat(src.constData(), &st) != 0) {
            Fail(verb, source, FileError(errno));
            return Outcome::NotDone;
        }
        // No trash for this file: nothing is removed for good without the user's word. The
        // answer holds for the rest of this operation.
        if (!run.permanentAsked) {
            run.permanentAsked = true;
            run.permanentAgreed = dialogs_.Confirm(
                QStringLiteral("Delete File"),
                QStringLiteral("%1 cannot be moved to the Trash:\n%2\n\nDelete it permanently? "
                               "The answer holds for every file of this operation that cannot "
                               "be moved to the Trash.")
                    .arg(quotedName(source), trashed.message()));
        }
        if (!run.permanentAgreed)
            return Outcome::NotDone;
    }
    // unlink removes the directory entry only; for a symlink that is the link.
    if (::unlink(src.constData()) != 0) {
        Fail(verb, source, FileError(errno));
        return Outcome::NotDone;
    }
    done_.append({source, {}, FileStamp::Of(st), {}}); // for good: no trash entry
    return Outcome::Done;
}

FileOpResult ShellFileOperation::Rename(const QString& source, const QString& target) {
    const QString verb = QStringLiteral("rename");
    const QString oldName = BaseName(source);
    // The target may be a full path or a bare name: a leading copy of the source's folder is
    // stripped. For example, source "/a/b/old.wav" gives prefix "/a/b/", so target "/a/b/new.wav"
    // becomes "new.wav", while "new.wav" is used as it is.
    const QString prefix = source.left(source.size() - oldName.size());
    const QString name =
        !prefix.isEmpty() && target.startsWith(prefix) ? target.mid(prefix.size()) : target;
    if (!IsPlainFileName(name)) {
        Fail(verb, source, NotPlainFileNameText(name));
        return FileOpResult::Incomplete;
    }
    const QByteArray src = toNative(source);
    struct stat st {
    }, existing{};
    if (::lstat(src.constData(), &st) != 0) {
        Fail(verb, source, FileError(errno));
        return FileOpResult::Incomplete;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return FileOpResult::Incomplete;
    }
    const QString newPath = prefix + name;
    // An unchanged name returns Done with nothing recorded; it comes after the checks, so a
    // missing source still fails.
    if (name == oldName)
        return FileOpResult::Done;
    const QByteArray dst = toNative(newPath);

    // This Exists failure stands when the target exists and is a different file.
    FileResult renamed = FileFailure(FileError::Exists, "rename", src, dst);
    if (::lstat(dst.constData(), &existing) == 0) {
        // On FAT and exFAT "Song.wav" finds "song.wav": the same file under another
        // letter case, which must still be renamed. Through FUSE the inode differs, so a
        // name that the folder does not list exactly counts as that file too.
        const bool sameEntry =
            SameFile(st, existing) || (name.compare(oldName, Qt::CaseInsensitive) == 0 &&
                                       !FolderHasEntry(NativeFolderOf(dst), toNative(name)));
        if (sameEntry)
            renamed = RenameThroughTemporary(src, dst);
    } else if (errno != ENOENT) {
        renamed = SystemFailure(errno, "rename", src, dst);
    } else {
        // The name is free, so a no-replace rename is used; it still reports Exists if a file
        // takes the name in the meantime.
        renamed = RenameNoReplace(src, dst);
    }
    // Exists gets its own message, naming the file that holds the new name.
    if (!renamed && renamed.kind() == FileError::Exists) {
        Fail(
            verb, source,
            QStringLiteral("A file named %1 already exists in this folder.").arg(quotedName(name)));
        return FileOpResult::Incomplete;
    }
    if (!renamed) {
        Fail(verb, source, renamed.kind());
        return FileOpResult::Incomplete;
    }
    struct stat arrived {};
    // The undo record is written only when the renamed file can be looked at under its new name.
    if (::lstat(dst.constData(), &arrived) == 0)
        done_.append({source, newPath, FileStamp::Of(arrived), {}});
    return FileOpResult::Done;
}

} // namespace sonivane
