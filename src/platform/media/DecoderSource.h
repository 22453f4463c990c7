#pragma once

#include "platform/posix/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace sonivane {

// What a decoder and its length scan share; the scan thread keeps it alive while it runs.
struct SharedFile {
    explicit SharedFile(UniqueFd f) : fd(std::move(f)) {}
    const UniqueFd fd;
    std::atomic<bool> cancel{false}; // every read of both handles fails once set
    std::atomic<std::int64_t> length{0};
    std::atomic<bool> exact{false};
};

// One handle's view of the shared file: reads go through pread at the handle's own
// offset, so that the playback handle and a scan can use one descriptor at once.
struct FileSource {
    int fd = -1;
    std::int64_t offset = 0;
    const std::atomic<bool>* cancel = nullptr;
    int readError = 0; // errno of the last read that failed, 0 if none

    // Reads the shared file from its start, failing once it is cancelled.
    void Attach(const SharedFile& file) {
        fd = file.fd.get();
        cancel = &file.cancel;
        offset = 0;
    }
    bool Cancelled() const { return cancel && cancel->load(); }

    // pread at `at`, again after a signal; a failure's errno is kept in readError.
    ssize_t Pread(void* buf, std::size_t count, std::int64_t at) {
        ssize_t n;
        do
            n = ::pread(fd, buf, count, off_t(at));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            readError = errno;
        return n;
    }

    // lseek's arithmetic on offset: the new offset, or -1 with offset unchanged.
    std::int64_t Seek(std::int64_t to, int whence) {
        std::int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = offset;
        } else if (whence == SEEK_END) {
            base = Size();
            if (base < 0)
                return -1;
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if (to < 0 && base < -to)
            return -1;
        offset = base + to;
        return offset;
    }

    // The file's size, or -1.
    std::int64_t Size() const {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return -1;
        return std::int64_t(st.st_size);
    }
};

} // namespace sonivane
