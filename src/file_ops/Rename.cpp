// Renaming the selected file.
#include "main_window/frmMain.h"

namespace sonivane {

void frmMain::cmdRename_Click() {}

} // namespace sonivane
