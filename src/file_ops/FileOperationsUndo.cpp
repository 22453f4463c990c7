// Ctrl+Z: taking back the last file operation of this session.
#include "file_ops/FileOperations.h"
#include "file_ops/FileSelection.h"
#include "file_ops/Hourglass.h"
#include "platform/Dialogs.h"
#include "platform/files/FileOpUndo.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/ShellFileOperation.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace sonivane {

namespace {

bool InFolder(const QString& path, const QString& folder) {
    return !path.isEmpty() && !folder.isEmpty() && SameDirectory(ParentFolder(path), folder);
}

} // namespace

void FileOperations::Undo() {
    if (history_.IsEmpty())
        return;
    const FileOpStep step = history_.Last();
    if (step.op == FO_DELETE &&
        std::none_of(step.files.begin(), step.files.end(),
                     [](const FileOpDone& f) { return !f.trash.IsEmpty(); })) {
        // Passed over; the operations before it can still be undone.
        const QString what = step.files.size() == 1
                                 ? quotedName(step.files.constFirst().source)
                                 : QStringLiteral("%1 files").arg(step.files.size());
        dialogs_.Warning(
            QStringLiteral("The permanent delete of %1 cannot be undone. Press Ctrl+Z again to "
                           "undo the operation before it.")
                .arg(what));
        history_.DropLast();
        return;
    }

    const Hourglass hourglass;
    // The sound lets go of a file that this undo moves (a copy or a renamed file that
    // plays); any other file plays on.
    if (const QString playing = hooks_.playingFile ? hooks_.playingFile() : QString();
        !playing.isEmpty()) {
        struct stat st {};
        if (::lstat(toNative(playing).constData(), &st) == 0 &&
            std::any_of(step.files.begin(), step.files.end(), [&](const FileOpDone& f) {
                return !f.target.isEmpty() && f.stamp.Matches(st);
            }))
            Release();
    }
    if (hooks_.repaint)
        hooks_.repaint();

    FileOpUndo undo(dialogs_);
    const FileOpUndo::Result result = undo.Undo(step);
    const QList<qsizetype>& back = result.back;
    // The files only blocked for now stay in the step, so that the user can clear the way
    // and try again. Those gone for good have been reported once and leave it: a step
    // with nothing else left goes, and the next Ctrl+Z reaches the operation before it.
    std::vector<bool> settled(std::size_t(step.files.size()), false);
    for (const QList<qsizetype>* done : {&back, &result.gone})
        for (const qsizetype i : *done)
            settled[std::size_t(i)] = true;
    QList<FileOpDone> blocked;
    for (qsizetype i = 0; i < step.files.size(); ++i)
        if (!settled[std::size_t(i)])
            blocked.append(step.files[i]);
    if (blocked.isEmpty())
        history_.DropLast();
    else
        history_.KeepInLast(blocked);

    // The folder on show is read again when files came back into it or left it; the first
    // file that came back is selected and plays.
    const QString shown = selection_.Folder();
    QString firstBack;
    bool left = false;
    for (const qsizetype i : back) {
        const FileOpDone& file = step.files[i];
        if (step.op != FO_COPY && firstBack.isEmpty() && InFolder(file.source, shown))
            firstBack = BaseName(file.source);
        if (step.op != FO_DELETE && InFolder(file.target, shown))
            left = true;
    }
    if (!firstBack.isEmpty()) {
        selection_.Reread();
        for (int k = 0; k < selection_.Count(); ++k) {
            if (selection_.Name(k) == firstBack) {
                selection_.Select(k);
                break;
            }
        }
    } else if (left) {
        selection_.RereadKeepingSelection();
    }
}

} // namespace sonivane
