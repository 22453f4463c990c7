/*
 * Pushes a whole buffer through a descriptor in as many write calls as it needs.
 */
#include "platform/posix/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace sonivane {

int WriteAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // After a short write, say 10 of 25 bytes, the next pass sends the last 15.
        next += n;
        size -= std::size_t(n);
    }
    return 0;
}

} // namespace sonivane
