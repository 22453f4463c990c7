#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace sonivane {

// Owns a POSIX file descriptor and closes it at the end.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; this no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes without looking at the outcome: for descriptors only read from, or given up.
    void reset() {
        if (fd_ >= 0)
            (void)::close(fd_);
        fd_ = -1;
    }
    // Closes now and returns 0 or errno: a delayed write error shows up here.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

} // namespace sonivane
