// The six target folders and the folder picker.
#include "main_window/frmMain.h"

namespace sonivane {

void frmMain::TargetButton_MouseUp(int Index, Qt::MouseButton Button) {
    if (Button == Qt::RightButton)
        SelectTarget(Index);
}
void frmMain::SelectTarget(int) {}
QString frmMain::BrowseForFolder(const QString&, const QString&) { return {}; }

} // namespace sonivane
