#include "file_ops/TargetFolders.h"

#include "file_ops/FolderPicker.h"
#include "file_ops/ToolTipText.h"
#include "platform/Dialogs.h"
#include "platform/files/Paths.h"
#include "platform/profile/ProfileFile.h"

#include <QPushButton>

namespace sonivane {

TargetFolders::TargetFolders(Dialogs& dialogs, const std::array<QPushButton*, 7>& copy,
                             const std::array<QPushButton*, 7>& move, std::function<void()> changed)
    : dialogs_(dialogs), copy_(copy), move_(move), changed_(std::move(changed)) {}

QString TargetFolders::Path(int slot) const {
    return slot >= 1 && slot <= kSlots ? paths_[std::size_t(slot)] : QString();
}

void TargetFolders::SetPath(int slot, const QString& folder) {
    if (slot >= 1 && slot <= kSlots)
        paths_[std::size_t(slot)] = folder;
}

void TargetFolders::ShowInToolTips(int slot, const QString& text) {
    if (slot < 1 || slot > kSlots || !copy_[std::size_t(slot)] || !move_[std::size_t(slot)])
        return;
    ShowTargetToolTip(*copy_[std::size_t(slot)], *move_[std::size_t(slot)], text);
}

void TargetFolders::ButtonMouseUp(int slot, Qt::MouseButton button) {
    if (button == Qt::RightButton)
        Select(slot);
}

void TargetFolders::Select(int slot) {
    if (slot < 1 || slot > kSlots)
        return;
    const QString answer =
        BrowseForFolder(Path(slot), QStringLiteral("Select Target No %1").arg(slot));
    if (answer.isEmpty())
        return;
    // The picker hands back names as Qt decodes them; a folder whose name is not valid
    // UTF-8 comes back changed and is not found again.
    if (!IsFolder(answer)) {
        dialogs_.Warning(QStringLiteral("The folder ") + answer +
                         QStringLiteral(" cannot be found. Please choose another folder."));
        return;
    }
    // A target that the settings file cannot hold would come back as another folder
    // after a restart, and files would be sorted into it.
    if (!ProfileFile::CanStore(answer)) {
        dialogs_.Warning(QStringLiteral("This folder's name cannot be kept in the settings "
                                        "file. Please choose another folder."));
        return;
    }
    SetPath(slot, answer);
    ShowInToolTips(slot, u' ' + answer + u' ');
    if (changed_)
        changed_();
}

QString TargetFolders::BrowseForFolder(const QString& startPath, const QString& title) {
    return dialogs_.BrowseForFolder(title, NearestExistingFolder(startPath));
}

} // namespace sonivane
