#pragma once

#include <chrono>

namespace sonivane {

// The wait cursor for a file operation's lifetime, shown at least kMinimum so that a
// quick operation is still seen.
class Hourglass {
public:
    static constexpr std::chrono::milliseconds kMinimum{300};

    Hourglass();
    ~Hourglass();
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;

private:
    std::chrono::steady_clock::time_point started_;
};

} // namespace sonivane
