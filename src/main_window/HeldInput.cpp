// Input that comes while a file operation runs: keys wait for its end, mouse input is
// dropped, a close waits.
#include "main_window/NotifyBox.h"
#include "main_window/frmMain.h"

#include <QApplication>
#include <QKeyEvent>

namespace sonivane {

frmMain::OperationScope::OperationScope(frmMain& window) : window_(window) {
    ++window_.operationDepth_;
}

frmMain::OperationScope::~OperationScope() {
    if (--window_.operationDepth_ == 0)
        window_.ReleaseHeldInput();
}

// While an operation runs, its progress updates and questions let events through: a key
// acted on then would start another operation on the old selection, a click would play
// a file being moved. Keys wait for the operation's end; mouse input is dropped, as a
// click means the item under the pointer now, not after the list has changed.
bool frmMain::HoldInput(QObject* receiver, QEvent* event) {
    if (!OperationRunning() || event == replaying_)
        return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget == picNotify || widget->window() != this)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        heldKeys_.push_back(
            {widget, std::unique_ptr<QKeyEvent>(static_cast<QKeyEvent*>(event->clone()))});
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Handles the held keys in the order they came, against the list as it is now. A key
// that starts an operation holds the keys typed meanwhile behind the ones still waiting.
void frmMain::ReleaseHeldInput() {
    if (releasingHeldInput_)
        return;
    releasingHeldInput_ = true;
    while (!heldKeys_.empty() && !unloaded_) {
        const HeldKey key = std::move(heldKeys_.front());
        heldKeys_.pop_front();
        QWidget* receiver = key.receiver ? key.receiver.data() : focusWidget();
        if (!receiver)
            continue;
        replaying_ = key.event.get();
        QApplication::sendEvent(receiver, key.event.get());
        replaying_ = nullptr;
    }
    heldKeys_.clear();
    releasingHeldInput_ = false;
    if (closeHeld_) {
        closeHeld_ = false;
        close();
    }
}

} // namespace sonivane
