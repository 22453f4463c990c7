#pragma once

#include "platform/InputState.h"

namespace sonivane {

// Keyboard, mouse and active window read live from Qt.
class LiveInputState : public InputState {
public:
    bool ShiftHeld() override;
    bool LeftButtonHeld() override;
    bool OtherWindowActive(const void* mainWindow) override;
};

} // namespace sonivane
