// Copying, moving and deleting the selection.
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/Paths.h"
#include "platform/files/ShellFileOperation.h"

#include <QApplication>
#include <QStringList>
#include <chrono>
#include <thread>

namespace sonivane {

namespace {

// The hourglass stays at least this long, so that a quick operation is still seen.
constexpr std::chrono::milliseconds kHourglassMinimum{300};

} // namespace

void frmMain::FileOperation(std::int16_t Index, std::int32_t Op) {
    const OperationScope running(*this);
    const QString target = Index >= 0 && std::size_t(Index) < CopyMoveToPath.size()
                               ? CopyMoveToPath[Index]
                               : QString();
    std::uint16_t flags = 0;
    if (Op == FO_MOVE || Op == FO_COPY) {
        if (target.isEmpty()) {
            dialogs().Warning(QStringLiteral(
                "Destination is empty! Click right to select a destination folder!"));
            return;
        }
        // The same directory however it is spelt (trailing "/", "..", a link), also
        // when seen through another mount; letter case counts on Linux.
        if (SameDirectory(target, File1->Path()) || SameDirectoryElsewhere(target, File1->Path())) {
            dialogs().Warning(QStringLiteral("You cannot copy or move files to itself!"));
            return;
        }
    } else if (Op == FO_DELETE) {
        flags = KeyShift.value_or(input().ShiftHeld()) ? 0 : FOF_ALLOWUNDO;
    }

    // The first selected item, not the current one: after a range was selected top-down
    // the current item is its bottom, and the file after that would be skipped.
    const int remembered = GetFile1FirstSelected();
    if (GetFile1SelCount() == 0)
        return;

    const auto started = std::chrono::steady_clock::now();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (Op != FO_COPY)
        Mci("close voice1"); // frees the file; PlayState stays as it is

    // Built directly as a list: "*" and every other character are legal in a name.
    QStringList sources;
    for (int i = 0; i < File1->ListCount(); ++i)
        if (File1->Selected(i))
            sources.append(GetFullFilename(i));
    repaint();

    ShellFileOperation shell(dialogs());
    // Whatever went wrong has been shown to the user; the folder is re-read either way.
    (void)shell.RunShellFileOp(MakePathList(sources), MakePathList({target}), Op, flags);
    UndoSteps.Record(Op, shell.DoneFiles());

    if (Op != FO_COPY) {
        // The item now standing where the first selected one stood plays next.
        File1->Refresh();
        const int count = File1->ListCount();
        const int next = remembered < count ? remembered : count - 1;
        if (next >= 0) {
            File1->setListIndex(next);
            File1->setSelected(next, true);
        }
    }

    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < kHourglassMinimum)
        std::this_thread::sleep_for(kHourglassMinimum - elapsed);
    QApplication::restoreOverrideCursor();
}

void frmMain::cmdMove_Click(int Index) {
    FileOperation(std::int16_t(Index), FO_MOVE);
}
void frmMain::cmdCopy_Click(int Index) {
    FileOperation(std::int16_t(Index), FO_COPY);
}
void frmMain::cmdDeleteFiles_Click() {
    FileOperation(0, FO_DELETE);
}

} // namespace sonivane
