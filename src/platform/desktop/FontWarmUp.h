#pragma once

#include <thread>

namespace sonivane {

// Reads the desktop's font configuration on a thread of its own while Qt connects to the
// display: the first text a window measures otherwise waits for it (several ms at start).
// Qt's own call later finds the configuration read, provided the reading has ended by
// then: fontconfig lets two first calls race, both read and the loser's copy leaks. So
// Wait() comes before the first widget is made. Thread rules: made, waited for and
// destroyed on the main thread; the destructor waits too.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    // Returns once the configuration is read (at once the second time).
    void Wait();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread thread_;
};

} // namespace sonivane
