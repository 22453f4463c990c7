/*
 * Reads the keyboard, the mouse buttons and the active window from Qt at each call and keeps
 * nothing between calls.
 */
#include "platform/desktop/LiveInputState.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace sonivane {

bool LiveInputState::ShiftHeld() {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool LiveInputState::LeftButtonHeld() {
    return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

bool LiveInputState::OtherWindowActive(const void* mainWindow) {
    const QWidget* active = QApplication::activeWindow();
    // Having no active window at all also counts as another window being active.
    return active == nullptr || static_cast<const void*>(active) != mainWindow;
}

} // namespace sonivane
