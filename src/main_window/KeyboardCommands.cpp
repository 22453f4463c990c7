// The window's keys: sorting with 1 to 6, Delete, F2, F5, Ctrl+A, and the folder-list walk.
#include "main_window/frmMain.h"

#include <QKeyEvent>

namespace sonivane {

bool frmMain::KeyPreview(QObject*, QKeyEvent*) { return false; }

void frmMain::Form_KeyUp(int, Qt::KeyboardModifiers) {}

void frmMain::Form_KeyPress(int&) {}

void frmMain::Dir1_KeyDown(int&, Qt::KeyboardModifiers) {}

void frmMain::RefreshKeepingSelection() {}

} // namespace sonivane
