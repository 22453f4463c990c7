#pragma once

#include <QStringView>

namespace sonivane {

// True when windows on the Qt platform plugin of this name are placed where the program
// asks and report where they are. Wayland clients can do neither ("wayland", "wayland-egl"
// and the other wayland plugins): their position reads as 0,0 or as the frame's offset.
bool PlatformPlacesWindows(QStringView platformName);

} // namespace sonivane
