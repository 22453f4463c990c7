// The six target folders and the folder picker.
#include "file_ops/FolderPicker.h"
#include "file_ops/ToolTipText.h"
#include "main_window/frmMain.h"
#include "platform/files/Paths.h"
#include "platform/profile/ProfileFile.h"

namespace sonivane {

void frmMain::TargetButton_MouseUp(int Index, Qt::MouseButton Button) {
    if (Button == Qt::RightButton)
        SelectTarget(Index);
}

void frmMain::SelectTarget(int Index) {
    if (Index < 1 || Index > 6)
        return;
    const QString answer =
        BrowseForFolder(CopyMoveToPath[Index], QStringLiteral("Select Target No %1").arg(Index));
    if (answer.isEmpty())
        return;
    // The picker hands back names as Qt decodes them; a folder whose name is not valid
    // UTF-8 comes back changed and is not found again.
    if (!IsFolder(answer)) {
        dialogs().Warning(QStringLiteral("The folder ") + answer +
                          QStringLiteral(" cannot be found. Please choose another folder."));
        return;
    }
    // A target that the settings file cannot hold would come back as another folder
    // after a restart, and files would be sorted into it.
    if (!ProfileFile::CanStore(answer)) {
        dialogs().Warning(QStringLiteral("This folder's name cannot be kept in the settings "
                                         "file. Please choose another folder."));
        return;
    }
    CopyMoveToPath[Index] = answer;
    ShowTargetToolTip(*cmdCopy[Index], *cmdMove[Index], u' ' + answer + u' ');
    SettingsChanged();
}

QString frmMain::BrowseForFolder(const QString& startPath, const QString& title) {
    return dialogs().BrowseForFolder(title, NearestExistingFolder(startPath));
}

} // namespace sonivane
