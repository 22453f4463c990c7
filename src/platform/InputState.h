#pragma once

namespace sonivane {

// The live state of keyboard and mouse at this moment, and which window is in front.
class InputState {
public:
    virtual ~InputState() = default;
    virtual bool ShiftHeld() = 0;
    virtual bool LeftButtonHeld() = 0;
    // True when a window of another program (or none of ours) is in front.
    virtual bool OtherWindowActive(const void* mainWindow) = 0;
};

} // namespace sonivane
