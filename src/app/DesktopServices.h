#pragma once

#include "main_window/frmMain.h"

namespace sonivane {

class QtDialogs;

// The window's services on a Linux desktop: the media channel, Qt's dialogs, the mounted
// volumes, the live keyboard and mouse, the browser, and where the settings live.
struct DesktopServices {
    frmMainServices services;
    // The dialogs among them, to be placed over the window once it exists; owned by
    // `services`.
    QtDialogs* dialogs = nullptr;
};

DesktopServices AssembleDesktopServices();

} // namespace sonivane
