// The folder and files named on the command line (resolved by app/CommandLine), and
// the ones dropped on the window.
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace sonivane {

void frmMain::OpenStartArguments() {
    OpenFolderWithFiles(services_.startFolder, services_.startFiles);
}

void frmMain::OpenFolderWithFiles(const QString& folder, const QStringList& files) {
    Drive1->setDrive(Drive1->DriveOf(folder));
    if (!Dir1->setPath(folder))
        return;
    QHash<QString, int> indexOf;
    for (int i = 0; i < File1->ListCount(); ++i)
        indexOf.insert(File1->List(i), i);
    std::vector<int> rows;
    for (const QString& name : files)
        if (const auto it = indexOf.constFind(name); it != indexOf.cend())
            rows.push_back(*it);
    if (rows.empty())
        return;
    // The next selected file after the end of one is the next below it in the list, so
    // the files play in the list's order. The first of them plays, also when it is the one
    // that plays now. That happens once the window is up: a sound server that hangs may
    // keep the open waiting, and its message must not keep the window from showing.
    std::sort(rows.begin(), rows.end());
    QTimer::singleShot(0, this, [this, rows] {
        if (rows.back() >= File1->ListCount())
            return;
        player_->SetCurrent(-1);
        File1->scrollTo(File1->model()->index(rows.front(), 0));
        File1->SelectRows(rows, rows.front());
    });
}

} // namespace sonivane
