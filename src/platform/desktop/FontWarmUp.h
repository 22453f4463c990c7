#pragma once

#include <thread>

namespace sonivane {

// Reads the desktop's font configuration on a thread of its own while Qt connects to the
// display: the first text a window measures otherwise waits for it (several ms at start).
// Qt's own call later finds the configuration read. Thread rules: made and destroyed on
// the main thread; the destructor waits for the reading to end.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread thread_;
};

} // namespace sonivane
