// The settings file: read once at start, written once at close.
#include "main_window/frmMain.h"

namespace sonivane {

void frmMain::ReadSettings() {}
void frmMain::SaveSettings() {}

} // namespace sonivane
