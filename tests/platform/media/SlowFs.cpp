// A read-only FUSE pass-through that is slow the way a network share is: every read
// waits a fixed time, plus the time its bytes take at a given rate. For tests of playback
// from a slow file system. Every read reaches it: files are opened with direct I/O, so
// the page cache does not hide the delay. With FAIL_FROM, a read that touches the 64 KiB
// from that byte of a file fails with EIO, as on a disk with a bad sector (-1: none). With
// HOLD_FILE, while that file exists, a read that touches a file's bytes from HOLD_FROM on
// (0 without it) waits, as on a share whose server stopped answering, and adds a line to
// HOLD_FILE so that a test sees how many reads are held; removing it lets them go. A held
// read whose caller is killed ends with EINTR, as network file systems let a dying process
// go. Attributes are never cached: a change made in SOURCE shows at once.
//   slowfs SOURCE MOUNTPOINT MICROSECONDS_PER_READ [BYTES_PER_SECOND [FAIL_FROM
//          [HOLD_FILE [HOLD_FROM]]]]
// Runs in the foreground; SIGTERM unmounts and ends it. Needs root (mount(2) directly).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SlowFs {
    std::string source;
    unsigned long delay = 0; // microseconds per read
    unsigned long rate = 0;  // bytes per second; 0: no limit
    long long failFrom = -1; // reads touching kBadBytes from here fail; -1: none
    std::string hold;        // while this file exists, reads from holdFrom on wait
    long long holdFrom = 0;
};

constexpr off_t kBadBytes = 64 * 1024;

SlowFs& Self() {
    return *static_cast<SlowFs*>(fuse_get_context()->private_data);
}

std::string Real(const char* path) {
    return Self().source + path;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    return ::lstat(Real(path).c_str(), st) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DIR* d = ::opendir(Real(path).c_str());
    if (!d)
        return -errno;
    while (const dirent* e = ::readdir(d)) {
        if (fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags(0)) != 0)
            break;
    }
    ::closedir(d);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = ::open(Real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = std::uint64_t(fd);
    fi->direct_io = 1;
    return 0;
}

// Waits while the hold file exists; false when the caller was interrupted (killed).
bool WaitWhileHeld(const std::string& hold) {
    bool told = false;
    while (::access(hold.c_str(), F_OK) == 0) {
        if (fuse_interrupted())
            return false;
        if (!told) {
            told = true;
            const int fd = ::open(hold.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                const char line[] = "held\n";
                const ssize_t n = ::write(fd, line, sizeof line - 1);
                static_cast<void>(n); // a line lost only misleads the count
                ::close(fd);
            }
        }
        ::usleep(10000);
    }
    return true;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const SlowFs& fs = Self();
    if (!fs.hold.empty() && size > 0 && offset + off_t(size) > fs.holdFrom &&
        !WaitWhileHeld(fs.hold))
        return -EINTR;
    ::usleep(useconds_t(fs.delay + (fs.rate ? size * 1000000 / fs.rate : 0)));
    if (fs.failFrom >= 0 && size > 0 && offset + off_t(size) > fs.failFrom &&
        offset < fs.failFrom + kBadBytes)
        return -EIO;
    const ssize_t n = ::pread(int(fi->fh), buf, size, offset);
    return n >= 0 ? int(n) : -errno;
}

int Release(const char*, fuse_file_info* fi) {
    ::close(int(fi->fh));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 8) {
        std::fprintf(stderr,
                     "usage: %s SOURCE MOUNTPOINT MICROSECONDS_PER_READ [BYTES_PER_SECOND "
                     "[FAIL_FROM [HOLD_FILE [HOLD_FROM]]]]\n",
                     argv[0]);
        return 2;
    }
    SlowFs fs{argv[1],
              std::strtoul(argv[3], nullptr, 10),
              argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 0,
              argc >= 6 ? std::strtoll(argv[5], nullptr, 10) : -1,
              argc >= 7 ? argv[6] : "",
              argc >= 8 ? std::strtoll(argv[7], nullptr, 10) : 0};
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.release = Release;
    char opts[] = "ro,fsname=slowfs,attr_timeout=0,entry_timeout=0,negative_timeout=0";
    char fg[] = "-f";
    char o[] = "-o";
    char* args[] = {argv[0], fg, o, opts, argv[2], nullptr};
    return fuse_main(5, args, &ops, &fs);
}
