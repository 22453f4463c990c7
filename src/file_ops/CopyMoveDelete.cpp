// Copying, moving and deleting the selection.
#include "main_window/frmMain.h"

namespace sonivane {

void frmMain::FileOperation(std::int16_t, std::int32_t) {}
void frmMain::cmdMove_Click(int Index) { FileOperation(std::int16_t(Index), 1); }
void frmMain::cmdCopy_Click(int Index) { FileOperation(std::int16_t(Index), 2); }
void frmMain::cmdDeleteFiles_Click() { FileOperation(0, 3); }

} // namespace sonivane
