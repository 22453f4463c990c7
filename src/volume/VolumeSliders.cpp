// The Master and Wave sliders.
#include "main_window/frmMain.h"

namespace sonivane {

void frmMain::SliderDraw(QWidget*) {}
void frmMain::SliderSetup() {}
void frmMain::SetSliderPos() {}
void frmMain::imgSlider_MouseDown(int, QPointF) {}
void frmMain::imgSlider_MouseMove(int, Qt::MouseButtons, QPointF) {}
void frmMain::picNotify_KeyDown() {}

} // namespace sonivane
