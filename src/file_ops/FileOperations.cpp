// Copying, moving, deleting and renaming the selection.
#include "file_ops/FileOperations.h"

#include "file_ops/FileSelection.h"
#include "file_ops/Hourglass.h"
#include "file_ops/TargetFolders.h"
#include "platform/Dialogs.h"
#include "platform/files/FileName.h"
#include "platform/files/Paths.h"
#include "platform/files/ShellFileOperation.h"

#include <QStringList>

namespace sonivane {

FileOperations::FileOperations(Dialogs& dialogs, std::unique_ptr<FileSelection> selection,
                               const TargetFolders& targets, Hooks hooks)
    : dialogs_(dialogs), owned_(std::move(selection)), selection_(*owned_), targets_(targets),
      hooks_(std::move(hooks)) {}

FileOperations::~FileOperations() = default;

void FileOperations::Release() const {
    if (hooks_.releaseFile)
        hooks_.releaseFile();
}

void FileOperations::Run(int slot, int op, bool forGood) {
    const QString target = targets_.Path(slot);
    std::uint16_t flags = 0;
    if (op == FO_MOVE || op == FO_COPY) {
        if (target.isEmpty()) {
            dialogs_.Warning(QStringLiteral(
                "Destination is empty! Click right to select a destination folder!"));
            return;
        }
        // The same directory however it is spelt (trailing "/", "..", a link), also
        // when seen through another mount; letter case counts on Linux.
        if (SameDirectory(target, selection_.Folder()) ||
            SameDirectoryElsewhere(target, selection_.Folder())) {
            dialogs_.Warning(QStringLiteral("You cannot copy or move files to itself!"));
            return;
        }
    } else if (op == FO_DELETE) {
        flags = forGood ? 0 : FOF_ALLOWUNDO;
    }

    // The first selected item, not the current one: after a range was selected top-down
    // the current item is its bottom, and the file after that would be skipped.
    const int remembered = selection_.FirstSelected();
    if (selection_.SelectedCount() == 0)
        return;

    const Hourglass hourglass;
    if (op != FO_COPY)
        Release();

    // Built directly as a list: "*" and every other character are legal in a name.
    QStringList sources;
    for (int i = 0; i < selection_.Count(); ++i)
        if (selection_.IsSelected(i))
            sources.append(selection_.FullName(i));
    if (hooks_.repaint)
        hooks_.repaint();

    ShellFileOperation shell(dialogs_);
    // Whatever went wrong has been shown to the user; the folder is re-read either way.
    (void)shell.RunShellFileOp(MakePathList(sources), MakePathList({target}), op, flags);
    history_.Record(op, shell.DoneFiles());

    if (op != FO_COPY) {
        // The item now standing where the first selected one stood plays next.
        selection_.Reread();
        const int count = selection_.Count();
        const int next = remembered < count ? remembered : count - 1;
        if (next >= 0)
            selection_.Select(next);
    }
}

void FileOperations::Rename(QPoint boxAt) {
    if (selection_.SelectedCount() != 1)
        return;
    // The selected item: after Ctrl-clicks the current item need not be the selected one.
    const int i = selection_.FirstSelected();
    const QString oldName = selection_.Name(i);
    const QString oldPath = selection_.FullName(i);

    const QString answer = dialogs_.InputBox(QStringLiteral("Enter new name for the file"),
                                             QStringLiteral("Rename File"), oldName, boxAt);
    if (answer.isEmpty() || answer == oldName)
        return;
    if (!IsPlainFileName(answer)) {
        dialogs_.Warning(NotPlainFileNameText(answer));
        return;
    }

    Release();
    ShellFileOperation shell(dialogs_);
    const FileOpResult result = shell.RunShellFileOp(
        MakePathList({oldPath}), MakePathList({selection_.FullNameOf(answer)}), FO_RENAME, 0);
    history_.Record(FO_RENAME, shell.DoneFiles());

    // After a refused or failed rename the old file is selected again, never another file
    // that happens to bear the new name.
    const QString selectName = result == FileOpResult::Done ? answer : oldName;
    selection_.Reread();
    for (int k = 0; k < selection_.Count(); ++k)
        if (selection_.Name(k) == selectName)
            selection_.Select(k);
}

} // namespace sonivane
