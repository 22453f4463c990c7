/*
 * Shows the wait cursor for the object's lifetime; the destructor blocks the thread until kMinimum
 * has passed, then restores the cursor.
 */
#include "file_ops/Hourglass.h"

#include <QApplication>
#include <thread>

namespace sonivane {

Hourglass::Hourglass() : started_(std::chrono::steady_clock::now()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

Hourglass::~Hourglass() {
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    if (elapsed < kMinimum)
        std::this_thread::sleep_for(kMinimum - elapsed);
    QApplication::restoreOverrideCursor();
}

} // namespace sonivane
