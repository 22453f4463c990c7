// The folder and files named on the command line (resolved by app/CommandLine).
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace sonivane {

void frmMain::OpenStartArguments() {
    const QString& folder = services_.startFolder;
    Drive1->setDrive(Drive1->DriveOf(folder));
    if (!Dir1->setPath(folder))
        return;
    QHash<QString, int> indexOf;
    for (int i = 0; i < File1->ListCount(); ++i)
        indexOf.insert(File1->List(i), i);
    std::vector<int> rows;
    for (const QString& name : services_.startFiles)
        if (const auto it = indexOf.constFind(name); it != indexOf.cend())
            rows.push_back(*it);
    if (rows.empty())
        return;
    // The next selected file after the end of one is the next below it in the list, so
    // the files play in the list's order. The current item is set first, while nothing
    // is selected, so that its Click plays nothing; the first selection then plays.
    std::sort(rows.begin(), rows.end());
    File1->setListIndex(rows.front());
    File1->scrollTo(File1->model()->index(rows.front(), 0));
    for (const int row : rows)
        File1->setSelected(row, true);
}

} // namespace sonivane
