#include "platform/files/ShellFileOperation.h"

#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/log/LogCategories.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

namespace {

// The user reads the failure in a dialog; the debug log keeps it for a maintainer.
void ShowWarning(Dialogs& dialogs, const QString& text) {
    qCDebug(lcFiles, "%s", qUtf8Printable(text));
    dialogs.Warning(text);
}

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString quoted(const QString& path) {
    return u'"' + displayName(path) + u'"';
}

// What became of the source of a move whose copy arrived.
enum class SourceFate { Gone, CannotRemove, NotTheCopiedFile };

// Carries one file over: a rename where it can be, else a copy through a temporary name
// that is whole on disk before the source of a move is removed.
int transfer(const QByteArray& source, const QByteArray& target, const struct stat& linkStat,
             bool move, bool replace, const CopyProgress& progress, SourceFate& fate) {
    fate = SourceFate::Gone;
    if (move) {
        const int err = replace
                            ? (::rename(source.constData(), target.constData()) == 0 ? 0 : errno)
                            : RenameNoReplace(source, target);
        if (err != EXDEV)
            return err;
    }
    struct stat copied = linkStat;
    const int err = move && S_ISLNK(linkStat.st_mode)
                        ? CopyLinkThroughTemporary(source, target, replace)
                        : CopyThroughTemporary(source, target, replace, progress, &copied);
    if (err != 0 || !move)
        return err;
    // Another mount of the same folder (overlayfs, network and FUSE mounts) gives the
    // target another device number: the copy may have taken the source's own name.
    const int removeErr = RemoveMovedSource(source, copied, target);
    if (removeErr == ESTALE)
        fate = SourceFate::NotTheCopiedFile;
    else if (removeErr != 0)
        fate = SourceFate::CannotRemove;
    return removeErr;
}

// The target entry holds the source's bytes under the same size and time on another
// device: the source seen through another mount, which a replace would destroy.
bool sameFileThroughAnotherMount(const QByteArray& source, const struct stat& sourceStat,
                                 const QByteArray& target, const struct stat& targetStat) {
    return S_ISREG(sourceStat.st_mode) && S_ISREG(targetStat.st_mode) &&
           sourceStat.st_dev != targetStat.st_dev && sourceStat.st_size == targetStat.st_size &&
           sourceStat.st_mtim.tv_sec == targetStat.st_mtim.tv_sec &&
           sourceStat.st_mtim.tv_nsec == targetStat.st_mtim.tv_nsec && SameContent(source, target);
}

} // namespace

QString displayName(const QString& path) {
    QString out = path;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out.at(i).unicode();
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(out.at(i - 1).unicode());
        if (u >= 0xDC80 && u <= 0xDCFF && !pairedLow)
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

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
        if (end == start)
            break;
        paths.append(list.mid(start, end - start));
        start = end + 1;
    }
    return paths;
}

struct ShellFileOperation::Run {
    std::unique_ptr<Dialogs::Progress> progress;
    qint64 done = 0;
    qint64 total = 0;
    bool replaceAll = false;
    bool permanentAsked = false;
    bool permanentAgreed = false;
    // Target entries this operation has put in place (native paths, as asked for and as
    // the folder names them). None of them is ever replaced by a later file of the same
    // operation: a folder that does not tell letter case apart finds "Kick.wav" for
    // "kick.wav".
    QList<QByteArray> placed;

    bool Update(qint64 extra, const QString& path) {
        return progress->Update(done + extra, total, displayName(BaseName(path)));
    }
};

ShellFileOperation::ShellFileOperation(Dialogs& dialogs) : dialogs_(dialogs) {}

int ShellFileOperation::RunShellFileOp(const QString& from, const QString& to, int op,
                                       std::uint16_t flags) {
    // As the design always did: only files are handled, a folder given as a source is
    // refused.
    flags |= FOF_FILESONLY;
    done_.clear();
    const QStringList sources = SplitPathList(from);
    const QStringList targets = SplitPathList(to);
    if (sources.isEmpty())
        return kFileOpIncomplete;
    switch (op) {
    case FO_MOVE:
    case FO_COPY:
        if (targets.size() != 1)
            return kFileOpIncomplete;
        return MoveOrCopy(sources, targets.constFirst(), op == FO_MOVE);
    case FO_DELETE:
        return Delete(sources, (flags & FOF_ALLOWUNDO) != 0);
    case FO_RENAME:
        if (sources.size() != 1 || targets.size() > 1)
            return kFileOpIncomplete;
        return Rename(sources.constFirst(), targets.value(0));
    default:
        return kFileOpIncomplete;
    }
}

void ShellFileOperation::Fail(const QString& verb, const QString& path, const QString& reason) {
    ShowWarning(dialogs_, QStringLiteral("Cannot %1 %2:\n%3").arg(verb, quoted(path), reason));
}

void ShellFileOperation::Fail(const QString& verb, const QString& path, int err) {
    Fail(verb, path, systemReason(err));
}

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
        Fail(QStringLiteral("open"), folder, errno);
        return Outcome::NotDone;
    }
    if (!dialogs_.Confirm(
            QStringLiteral("Create Folder"),
            QStringLiteral("The folder %1 does not exist.\n\nDo you want to create it?")
                .arg(quoted(folder))))
        return Outcome::Cancelled;
    if (const int err = MakeFolders(native)) {
        Fail(QStringLiteral("create"), folder, err);
        return Outcome::NotDone;
    }
    return Outcome::Done;
}

int ShellFileOperation::MoveOrCopy(const QStringList& sources, const QString& folder, bool move) {
    switch (EnsureFolder(folder)) {
    case Outcome::Cancelled:
        return kFileOpCancelled;
    case Outcome::NotDone:
        return kFileOpIncomplete;
    case Outcome::Done:
        break;
    }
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
    int result = kFileOpDone;
    for (const QString& source : sources) {
        if (!run.Update(0, source))
            return kFileOpCancelled;
        switch (TransferOne(source, folder, move, run)) {
        case Outcome::Done:
            break;
        case Outcome::NotDone:
            result = kFileOpIncomplete;
            break;
        case Outcome::Cancelled:
            return kFileOpCancelled;
        }
    }
    return result;
}

ShellFileOperation::Outcome
ShellFileOperation::TransferOne(const QString& source, const QString& folder, bool move, Run& run) {
    const QString verb = move ? QStringLiteral("move") : QStringLiteral("copy");
    const QByteArray src = toNative(source);
    struct stat linkStat {
    }, fileStat{};
    if (::lstat(src.constData(), &linkStat) != 0) {
        Fail(verb, source, errno);
        return Outcome::NotDone;
    }
    if (S_ISDIR(linkStat.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return Outcome::NotDone;
    }
    const bool resolves = ::stat(src.constData(), &fileStat) == 0;
    if (!move && !resolves) {
        Fail(verb, source, errno);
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
            if (SameFile(linkStat, targetLink) ||
                (resolves && targetResolves && SameFile(fileStat, targetFile))) {
                Fail(verb, source, QStringLiteral("The source and the target are the same file."));
                return Outcome::NotDone;
            }
            if (resolves && targetResolves &&
                sameFileThroughAnotherMount(src, fileStat, dst, targetFile)) {
                Fail(verb, source,
                     QStringLiteral("The source and the target are the same file: %1 is this "
                                    "file seen through another mount (same size, time and "
                                    "content).")
                         .arg(quoted(targetPath)));
                return Outcome::NotDone;
            }
            // The entry as the folder names it, which may differ from ours in letter case.
            const QByteArray name = toNative(BaseName(targetPath));
            existing = dst.left(dst.size() - name.size()) +
                       NameOnDisk(NativeFolderOf(dst), name, targetLink);
            const QString existingPath = fromNative(existing);
            if (run.placed.contains(existing) || run.placed.contains(dst)) {
                ShowWarning(
                    dialogs_,
                    QStringLiteral("%1 was not %2: in the target folder its name is taken by "
                                   "%3, which this operation has just put there (the folder "
                                   "may not tell letter case apart). Both files are kept.")
                        .arg(quoted(source),
                             move ? QStringLiteral("moved") : QStringLiteral("copied"),
                             quoted(existingPath)));
                return Outcome::NotDone;
            }
            if (S_ISDIR(targetLink.st_mode)) {
                Fail(verb, source, QStringLiteral("A folder of that name exists in the target."));
                return Outcome::NotDone;
            }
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
            replace = true;
        } else if (errno != ENOENT) {
            Fail(verb, targetPath, errno);
            return Outcome::NotDone;
        }

        SourceFate fate = SourceFate::Gone;
        const CopyProgress progress = [&](qint64 bytes) { return run.Update(bytes, source); };
        const int err = transfer(src, dst, linkStat, move, replace, progress, fate);
        if (err == 0 || fate != SourceFate::Gone) {
            run.placed.append(dst);
            if (!existing.isEmpty())
                run.placed.append(existing);
        }
        if (err == 0) {
            if (S_ISREG(fileStat.st_mode))
                run.done += fileStat.st_size;
            struct stat arrived {};
            if (::lstat(dst.constData(), &arrived) == 0)
                done_.append({source, targetPath, FileStamp::Of(arrived), {}});
            return Outcome::Done;
        }
        if (err == EEXIST && !replace)
            continue;
        if (err == ECANCELED)
            return Outcome::Cancelled;
        if (fate == SourceFate::NotTheCopiedFile) {
            ShowWarning(
                dialogs_,
                QStringLiteral("%1 was copied to %2, but the source was not removed: it is no "
                               "longer the file that was copied, or it is the copy itself "
                               "(the target may be the source folder seen through another "
                               "mount). Both are kept.")
                    .arg(quoted(source), quoted(targetPath)));
        } else if (fate == SourceFate::CannotRemove) {
            ShowWarning(dialogs_, QStringLiteral("%1 was copied to %2, but cannot be removed:\n%3")
                                      .arg(quoted(source), quoted(folder), systemReason(err)));
        } else {
            Fail(verb, source, err);
        }
        return Outcome::NotDone;
    }
    Fail(verb, source, EEXIST);
    return Outcome::NotDone;
}

int ShellFileOperation::Delete(const QStringList& sources, bool toTrash) {
    const bool one = sources.size() == 1;
    const QString title =
        one ? QStringLiteral("Delete File") : QStringLiteral("Delete Multiple Files");
    const QString what = one ? quoted(BaseName(sources.constFirst()))
                             : QStringLiteral("these %1 files").arg(sources.size());
    const QString question =
        toTrash ? QStringLiteral("Are you sure you want to move %1 to the Trash?").arg(what)
                : QStringLiteral("Are you sure you want to permanently delete %1?").arg(what);
    if (!dialogs_.Confirm(title, question))
        return kFileOpCancelled;

    Run run;
    run.total = sources.size();
    run.progress = dialogs_.StartProgress(QStringLiteral("Deleting files"));
    int result = kFileOpDone;
    for (const QString& source : sources) {
        if (!run.Update(0, source))
            return kFileOpCancelled;
        if (DeleteOne(source, toTrash, run) != Outcome::Done)
            result = kFileOpIncomplete;
        ++run.done;
    }
    return result;
}

ShellFileOperation::Outcome ShellFileOperation::DeleteOne(const QString& source, bool toTrash,
                                                          Run& run) {
    const QString verb = QStringLiteral("delete");
    const QByteArray src = toNative(source);
    struct stat st {};
    if (::lstat(src.constData(), &st) != 0) {
        Fail(verb, source, errno);
        return Outcome::NotDone;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return Outcome::NotDone;
    }
    if (toTrash) {
        QString reason;
        TrashEntry entry;
        if (trash_.MoveToTrash(source, reason, &entry)) {
            done_.append({source, {}, FileStamp::Of(st), entry});
            return Outcome::Done;
        }
        if (::lstat(src.constData(), &st) != 0) {
            Fail(verb, source, errno);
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
                    .arg(quoted(source), reason));
        }
        if (!run.permanentAgreed)
            return Outcome::NotDone;
    }
    if (::unlink(src.constData()) != 0) {
        Fail(verb, source, errno);
        return Outcome::NotDone;
    }
    done_.append({source, {}, FileStamp::Of(st), {}}); // for good: no trash entry
    return Outcome::Done;
}

int ShellFileOperation::Rename(const QString& source, const QString& target) {
    const QString verb = QStringLiteral("rename");
    const QString oldName = BaseName(source);
    const QString prefix = source.left(source.size() - oldName.size());
    const QString name =
        !prefix.isEmpty() && target.startsWith(prefix) ? target.mid(prefix.size()) : target;
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')) {
        Fail(verb, source,
             QStringLiteral("%1 is not a valid file name: a name must not be empty, \".\" or "
                            "\"..\", and must not contain \"/\".")
                 .arg(quoted(name)));
        return kFileOpIncomplete;
    }
    const QByteArray src = toNative(source);
    struct stat st {
    }, existing{};
    if (::lstat(src.constData(), &st) != 0) {
        Fail(verb, source, errno);
        return kFileOpIncomplete;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(verb, source, QStringLiteral("It is a folder; only files are handled."));
        return kFileOpIncomplete;
    }
    const QString newPath = prefix + name;
    if (name == oldName)
        return kFileOpDone;
    const QByteArray dst = toNative(newPath);

    int err = 0;
    if (::lstat(dst.constData(), &existing) == 0) {
        // On FAT and exFAT "Song.wav" finds "song.wav": the same file under another
        // letter case, which must still be renamed. Through FUSE the inode differs, so a
        // name that the folder does not list exactly counts as that file too.
        const bool sameEntry =
            SameFile(st, existing) || (name.compare(oldName, Qt::CaseInsensitive) == 0 &&
                                       !FolderHasEntry(NativeFolderOf(dst), toNative(name)));
        err = sameEntry ? RenameThroughTemporary(src, dst) : EEXIST;
    } else if (errno != ENOENT) {
        err = errno;
    } else {
        err = RenameNoReplace(src, dst);
    }
    if (err == EEXIST) {
        Fail(verb, source,
             QStringLiteral("A file named %1 already exists in this folder.").arg(quoted(name)));
        return kFileOpIncomplete;
    }
    if (err != 0) {
        Fail(verb, source, err);
        return kFileOpIncomplete;
    }
    struct stat renamed {};
    if (::lstat(dst.constData(), &renamed) == 0)
        done_.append({source, newPath, FileStamp::Of(renamed), {}});
    return kFileOpDone;
}

} // namespace sonivane
