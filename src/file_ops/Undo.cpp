// Ctrl+Z: taking back the last file operation of this session.
#include "file_ops/UndoHistory.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/FileOpUndo.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/ShellFileOperation.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace sonivane {

namespace {

// The hourglass stays at least this long, as for every file operation.
constexpr std::chrono::milliseconds kHourglassMinimum{300};

bool InFolder(const QString& path, const QString& folder) {
    return !path.isEmpty() && !folder.isEmpty() && SameDirectory(ParentFolder(path), folder);
}

} // namespace

void frmMain::UndoLastOperation() {
    const OperationScope running(*this);
    if (UndoSteps.IsEmpty())
        return;
    const FileOpStep step = UndoSteps.Last();
    if (step.op == FO_DELETE &&
        std::none_of(step.files.begin(), step.files.end(),
                     [](const FileOpDone& f) { return !f.trash.IsEmpty(); })) {
        // Passed over; the operations before it can still be undone.
        const QString what = step.files.size() == 1
                                 ? quotedName(step.files.constFirst().source)
                                 : QStringLiteral("%1 files").arg(step.files.size());
        dialogs().Warning(
            QStringLiteral("The permanent delete of %1 cannot be undone. Press Ctrl+Z again to "
                           "undo the operation before it.")
                .arg(what));
        UndoSteps.DropLast();
        return;
    }

    const auto started = std::chrono::steady_clock::now();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The channel lets go of a file that this undo moves (a copy or a renamed file that
    // plays); any other file plays on.
    if (State() != PlaybackState::Idle && player().Current() >= 0 &&
        player().Current() < File1->ListCount()) {
        struct stat playing {};
        if (::lstat(toNative(GetFullFilename(player().Current())).constData(), &playing) == 0 &&
            std::any_of(step.files.begin(), step.files.end(), [&](const FileOpDone& f) {
                return !f.target.isEmpty() && f.stamp.Matches(playing);
            }))
            Mci("close voice1"); // PlayState stays as it is
    }
    repaint();

    FileOpUndo undo(dialogs());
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
        UndoSteps.DropLast();
    else
        UndoSteps.KeepInLast(blocked);

    // The folder on show is read again when files came back into it or left it; the first
    // file that came back is selected and plays.
    const QString shown = File1->Path();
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
        File1->Refresh();
        for (int k = 0; k < File1->ListCount(); ++k) {
            if (File1->List(k) == firstBack) {
                File1->setListIndex(k);
                File1->setSelected(k, true);
                break;
            }
        }
    } else if (left) {
        RefreshKeepingSelection();
    }

    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < kHourglassMinimum)
        std::this_thread::sleep_for(kHourglassMinimum - elapsed);
    QApplication::restoreOverrideCursor();
}

} // namespace sonivane
