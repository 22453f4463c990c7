#pragma once

// What the media tests send the channel, and how they wait for it.
#include "support/OpenCommand.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace sonivane::test {

inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        // Keeps a recorder's pipe drained while we wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

} // namespace sonivane::test
