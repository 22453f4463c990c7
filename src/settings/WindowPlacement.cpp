/*
 * Tells from the Qt platform plugin's name whether window positions count.
 */
#include "settings/WindowPlacement.h"

namespace sonivane {

bool PlatformPlacesWindows(QStringView platformName) {
    return !platformName.startsWith(u"wayland", Qt::CaseInsensitive);
}

} // namespace sonivane
