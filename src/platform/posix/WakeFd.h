#pragma once

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sonivane {

// An eventfd that wakes a thread from its poll. Any thread may Signal; the polling thread
// drains it.
class WakeFd {
public:
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0)
            (void)::close(fd_);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // Below 0 when no eventfd could be made.
    int fd() const { return fd_; }
    // False only when the descriptor is broken: a full counter (EAGAIN) wakes as well.
    bool Signal() const {
        const std::uint64_t one = 1;
        return ::write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
    }
    // False only when the descriptor is broken: EAGAIN means nothing was signalled.
    bool Drain() const {
        std::uint64_t count = 0;
        return ::read(fd_, &count, sizeof count) == sizeof count || errno == EAGAIN;
    }

private:
    const int fd_;
};

} // namespace sonivane
