// The three panes tied together, and the queries on the file list's selection.
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"
#include "platform/files/Paths.h"

namespace sonivane {

void frmMain::Dir1_Change() {
    File1->setPath(Dir1->Path());
    LeaveListedFile();
    Drive1->RememberFolder(Dir1->Path());
    Drive1->ShowDriveOf(Dir1->Path());
}

void frmMain::Drive1_Change() {
    // A drive shows the folder last shown on it.
    const QString drive = Drive1->Drive();
    if (Dir1->setPath(Drive1->CurrentFolder(drive))) {
        LastGoodDrive = drive;
        return;
    }
    dialogs().Warning(QStringLiteral("Error accessing ") + drive);
    // Going back raises Change again, this time for a drive that worked; when none has
    // worked yet the drive list keeps the unreadable drive and the panes their folder.
    if (!LastGoodDrive.isEmpty() && LastGoodDrive != drive)
        Drive1->setDrive(LastGoodDrive);
    update();
}

std::int32_t frmMain::GetFile1SelCount() const {
    return File1->SelectedCount();
}

std::int32_t frmMain::GetFile1NextSelected(std::int32_t base) const {
    return File1->NextSelected(std::max(base, -1));
}

std::int32_t frmMain::GetFile1FirstSelected() const {
    return GetFile1NextSelected(-1);
}

QString frmMain::GetFullFilename(std::int32_t i) const {
    return JoinPath(Dir1->Path(), i == -1 ? File1->FileName() : File1->List(i));
}

QString frmMain::GetFullFilenameByFilename(const QString& f) const {
    return JoinPath(Dir1->Path(), f);
}

} // namespace sonivane
