#pragma once

#include "file_ops/UndoHistory.h"

#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

namespace sonivane {

class Dialogs;
class FileSelection;
class TargetFolders;

// Moving, copying, deleting and renaming the selected files, each kept as a step that
// Undo takes back. The window marks each call as a running operation (its keys wait).
// Window thread only.
class FileOperations {
public:
    // What the operations need of the sound and the window.
    struct Hooks {
        std::function<void()> releaseFile;    // the sound lets go of its file; nothing else changes
        std::function<QString()> playingFile; // the path of the file that plays, empty: none
        std::function<void()> repaint;        // shows the window as it is before a long wait
    };

    FileOperations(Dialogs& dialogs, std::unique_ptr<FileSelection> selection,
                   const TargetFolders& targets, Hooks hooks);
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    // Moves or copies (FO_MOVE, FO_COPY) the selection into the folder of target `slot`,
    // or deletes it (FO_DELETE): for good with `forGood`, else into the trash. The file
    // then standing where the first selected one stood is selected and plays.
    void Run(int slot, int op, bool forGood);
    // Asks for a new name of the one selected file, the box's top left at `boxAt`
    // (pixels), and renames it; the file is selected again under its name.
    void Rename(QPoint boxAt);
    // Takes back the newest step; one that cannot be (a delete for good) is passed over
    // with a warning.
    void Undo();

    const UndoHistory& History() const { return history_; }

private:
    void Release() const;

    Dialogs& dialogs_;
    std::unique_ptr<FileSelection> owned_;
    FileSelection& selection_;
    const TargetFolders& targets_;
    Hooks hooks_;
    UndoHistory history_; // newest last
};

} // namespace sonivane
