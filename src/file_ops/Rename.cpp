// Renaming the selected file.
#include "common/Conversions.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/FileName.h"
#include "platform/files/ShellFileOperation.h"

namespace sonivane {

void frmMain::cmdRename_Click() {
    const OperationScope running(*this);
    if (GetFile1SelCount() != 1)
        return;
    // The selected item: after Ctrl-clicks the current item need not be the selected one.
    const std::int32_t i = GetFile1FirstSelected();
    const QString oldName = File1->List(i);
    const QString oldPath = GetFullFilename(i);

    // The box is taken to be 363 x 148 pixels, centred over the window (screen twips).
    const QRect frame = frameGeometry();
    const std::int32_t x =
        CInt(double(frame.left()) * TwipsPerPixelX + double(frame.width()) * TwipsPerPixelX / 2 -
             TwipsPerPixelX * 363.0 / 2);
    const std::int32_t y =
        CInt(double(frame.top()) * TwipsPerPixelY + double(frame.height()) * TwipsPerPixelY / 2 -
             TwipsPerPixelY * 148.0 / 2);
    const QString answer =
        dialogs().InputBox(QStringLiteral("Enter new name for the file"),
                           QStringLiteral("Rename File"), oldName, QPoint(PixelsX(x), PixelsY(y)));
    if (answer.isEmpty() || answer == oldName)
        return;
    if (!IsPlainFileName(answer)) {
        dialogs().Warning(NotPlainFileNameText(answer));
        return;
    }

    Mci("close voice1"); // frees the file; PlayState stays as it is
    ShellFileOperation shell(dialogs());
    const FileOpResult result = shell.RunShellFileOp(
        MakePathList({oldPath}), MakePathList({GetFullFilenameByFilename(answer)}), FO_RENAME, 0);
    UndoSteps.Record(FO_RENAME, shell.DoneFiles());

    // After a refused or failed rename the old file is selected again, never another file
    // that happens to bear the new name.
    const QString selectName = result == FileOpResult::Done ? answer : oldName;
    File1->Refresh();
    for (int k = 0; k < File1->ListCount(); ++k) {
        if (File1->List(k) == selectName) {
            File1->setListIndex(k);
            File1->setSelected(k, true);
        }
    }
}

} // namespace sonivane
