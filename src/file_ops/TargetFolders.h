#pragma once

#include <QString>
#include <array>
#include <functional>

class QPushButton;

namespace sonivane {

class Dialogs;

// The six target folders of the sorting buttons and keys: slot n is where Move n and
// Copy n send files. A right click on either button of a slot chooses its folder, which
// both buttons then show as their tooltip. Window thread only.
class TargetFolders {
public:
    static constexpr int kSlots = 6;

    // `copy` and `move` are the window's button rows (index 0 unused), read when a folder
    // is shown; `changed` is told after the user chose a folder, for the settings' save.
    TargetFolders(Dialogs& dialogs, const std::array<QPushButton*, 7>& copy,
                  const std::array<QPushButton*, 7>& move, std::function<void()> changed);

    // The folder of slot 1 to 6; empty for an empty slot or any other number.
    QString Path(int slot) const;
    // Sets the folder of slot 1 to 6 without showing it.
    void SetPath(int slot, const QString& folder);
    // Shows `text` as the tooltip of both buttons of the slot, exactly as written.
    void ShowInToolTips(int slot, const QString& text);

    // A right click on a button of slot `slot` chooses its folder.
    void ButtonMouseUp(int slot, Qt::MouseButton button);
    // Asks the user for the slot's folder, starting at the one it has; a folder that is
    // gone or that the settings file cannot hold is refused with a warning.
    void Select(int slot);
    // The user's folder, starting at `startPath` or the nearest folder above it.
    QString BrowseForFolder(const QString& startPath, const QString& title);

private:
    Dialogs& dialogs_;
    const std::array<QPushButton*, 7>& copy_;
    const std::array<QPushButton*, 7>& move_;
    std::function<void()> changed_;
    std::array<QString, kSlots + 1> paths_{}; // slot 0 stays empty
};

} // namespace sonivane
