/*
 * WriteAll keeps calling write until every byte is out, since write may take fewer. It returns 0,
 * or the errno of the first failure other than EINTR.
 */
#include "platform/files/FileHandles.h"

namespace sonivane {

int WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}

} // namespace sonivane
