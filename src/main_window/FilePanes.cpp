// The three panes tied together, and the queries on the file list's selection.
#include "audition/Audition.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FileListModel.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"
#include "platform/files/FolderWatch.h"
#include "platform/files/Paths.h"
#include "platform/log/LogCategories.h"

#include <QHash>
#include <QTimer>

namespace sonivane {

void frmMain::Dir1_Change() {
    File1->setPath(Dir1->Path());
    player_->LeaveList();
    WatchShownFolder();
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

void frmMain::WatchShownFolder() {
    if (const FileResult watched = folderWatch_->Watch(File1->Path()); !watched)
        qCInfo(lcFiles, "%s: the file list follows it on F5 only",
               qUtf8Printable(watched.message()));
}

void frmMain::FolderChangedOnDisk() {
    if (unloaded_)
        return;
    // A file operation reads the list itself when it is done, and a press or a drag in
    // the list holds rows that a new list would not have: asked again a moment later.
    if (OperationRunning() || input().LeftButtonHeld()) {
        rereadLater_->start();
        return;
    }
    const QStringList before = static_cast<const FileListModel*>(File1->model())->names();
    // The same names: a file was written in place. The analysis is handed the list again
    // (once the folder rests), and drops what it knew of a file that changed.
    if (!File1->Reread()) {
        audition_->AnalyseFolder();
        return;
    }
    const int old = player_->Current();
    if (old < 0 || old >= before.size())
        return;
    // The file that plays keeps its place in the play-through; gone, the nearest file
    // above it stands in, so that the selected files below still follow.
    QHash<QString, int> rowOf;
    for (int i = 0; i < File1->ListCount(); ++i)
        rowOf.insert(File1->List(i), i);
    int now = -1;
    for (int k = old; k >= 0 && now < 0; --k)
        now = rowOf.value(before.at(k), -1);
    player_->SetCurrent(now);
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
