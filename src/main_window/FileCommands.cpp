// The file operations' buttons and keys: the window hands them to FileOperations and
// TargetFolders, with the file list and the sound they need.
#include "common/Conversions.h"
#include "file_ops/FileOperations.h"
#include "file_ops/FileSelection.h"
#include "file_ops/TargetFolders.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"
#include "platform/files/ShellFileOperation.h"

namespace sonivane {

namespace {

// The window's file list, read and selected as the file operations need.
class WindowFileSelection final : public FileSelection {
public:
    explicit WindowFileSelection(frmMain& w) : w_(w) {}

    QString Folder() const override { return w_.File1->Path(); }
    int Count() const override { return w_.File1->ListCount(); }
    QString Name(int i) const override { return w_.File1->List(i); }
    QString FullName(int i) const override { return w_.GetFullFilename(i); }
    QString FullNameOf(const QString& name) const override {
        return w_.GetFullFilenameByFilename(name);
    }
    bool IsSelected(int i) const override { return w_.File1->Selected(i); }
    int SelectedCount() const override { return w_.GetFile1SelCount(); }
    int FirstSelected() const override { return w_.GetFile1FirstSelected(); }
    // Re-reads the folder; any kept selection is left to the list itself, unlike
    // RereadKeepingSelection, which goes through the window.
    void Reread() override { w_.File1->Refresh(); }
    // Makes row i current and adds it to the selection without clearing the others; each of the
    // two calls can raise the list's Click.
    void Select(int i) override {
        w_.File1->setListIndex(i);
        w_.File1->setSelected(i, true);
    }
    void RereadKeepingSelection() override { w_.RefreshKeepingSelection(); }

private:
    frmMain& w_;
};

} // namespace

void frmMain::CreateFileOperations() {
    // Made first because FileOperations takes a reference to it; SettingsChanged runs whenever the
    // target folders change.
    Targets =
        std::make_unique<TargetFolders>(dialogs(), cmdCopy, cmdMove, [this] { SettingsChanged(); });
    FileOperations::Hooks hooks;
    // Frees the file; the player's state stays as it is.
    hooks.releaseFile = [this] { player_->Close(); };
    // Empty when nothing plays or the player's index lies outside the list, so no name from
    // another folder is given.
    hooks.playingFile = [this] {
        const int current = player_->Current();
        return player_->State() != PlaybackState::Idle && current >= 0 &&
                       current < File1->ListCount()
                   ? GetFullFilename(current)
                   : QString();
    };
    hooks.repaint = [this] { repaint(); };
    FileOps = std::make_unique<FileOperations>(
        dialogs(), std::make_unique<WindowFileSelection>(*this), *Targets, std::move(hooks));
}

void frmMain::FileOperation(std::int16_t Index, std::int32_t Op) {
    // Held by a named object, so it lasts until the operation returns.
    const OperationScope running(*this);
    // KeyShift, when set, is used instead of the live Shift state; the Shift flag is passed for
    // deletes only, and copies and moves always get false.
    FileOps->Run(Index, Op, Op == FO_DELETE && KeyShift.value_or(input().ShiftHeld()));
}

// The button index is narrowed to 16 bits for FileOperation.
void frmMain::cmdMove_Click(int Index) {
    FileOperation(std::int16_t(Index), FO_MOVE);
}
void frmMain::cmdCopy_Click(int Index) {
    FileOperation(std::int16_t(Index), FO_COPY);
}
void frmMain::cmdDeleteFiles_Click() {
    FileOperation(0, FO_DELETE);
}

void frmMain::cmdRename_Click() {
    const OperationScope running(*this);
    // The box is taken to be 363 x 148 pixels, centred over the window (screen twips).
    const QRect frame = frameGeometry();
    // The box's left edge is worked out in twips and turned back into pixels: a frame at 100 px,
    // 800 px wide, gives 100 + 400 - 181.5 = 318.5 px before rounding.
    const std::int32_t x =
        CInt(double(frame.left()) * TwipsPerPixelX + double(frame.width()) * TwipsPerPixelX / 2 -
             TwipsPerPixelX * 363.0 / 2);
    const std::int32_t y =
        CInt(double(frame.top()) * TwipsPerPixelY + double(frame.height()) * TwipsPerPixelY / 2 -
             TwipsPerPixelY * 148.0 / 2);
    FileOps->Rename(QPoint(PixelsX(x), PixelsY(y)));
}

void frmMain::UndoLastOperation() {
    const OperationScope running(*this);
    FileOps->Undo();
}

// The right button's meaning is TargetFolders' own; the window only forwards the index.
void frmMain::TargetButton_MouseUp(int Index, Qt::MouseButton Button) {
    Targets->ButtonMouseUp(Index, Button);
}

void frmMain::SelectTarget(int Index) {
    Targets->Select(Index);
}

} // namespace sonivane
