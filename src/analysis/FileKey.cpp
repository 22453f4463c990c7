/*
 * Turns a stat result into a FileKey, creates private folders one path component at a time, gives
 * newly made files or folders the owner of the folder above them, and hashes bytes with FNV-1a.
 * MakeFolders calls TakeFolderOwner for each folder it creates.
 */
#include "analysis/FileKey.h"

#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {
namespace {

std::int64_t Ns(const timespec& t) {
    // Nanoseconds since the epoch, for example 2 s and 5 ns gives 2000000005.
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

FileKey FileKeyOf(const struct stat& st, std::string path) {
    FileKey key;
    key.device = std::uint64_t(st.st_dev);
    key.inode = std::uint64_t(st.st_ino);
    key.size = std::int64_t(st.st_size);
    key.mtimeNs = Ns(st.st_mtim);
    key.ctimeNs = Ns(st.st_ctim);
    key.path = std::move(path);
    return key;
}

std::optional<FileKey> StatFileKey(const std::string& path) {
    struct stat st {};
    // Directories and other non-regular files give nullopt as well.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileKeyOf(st, path);
}

void TakeFolderOwner(int fd, const std::string& folder) {
    struct stat up {};
    if (fd < 0 || ::stat(folder.c_str(), &up) != 0)
        return;
    // Already ours: nothing to hand over.
    if (up.st_uid == ::geteuid() && up.st_gid == ::getegid())
        return;
    // Only root may give a file away (EPERM for anyone else, who keeps it as before).
    static_cast<void>(::fchown(fd, up.st_uid, up.st_gid));
}

bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    // Starting at 1 skips a leading '/', so "/a/b" tries "/a" and then "/a/b", the last one when
    // find returns npos.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0) {
            // Opened without following a link another program may have put in its place.
            UniqueFd made(::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const std::size_t up = part.rfind('/');
            if (made && up != std::string::npos)
                TakeFolderOwner(made.get(), up == 0 ? std::string("/") : part.substr(0, up));
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint64_t Fnv1a64(const void* data, std::size_t size, std::uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Xor before multiply is what makes this FNV-1a; the seed lets a hash continue over more
        // bytes.
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace sonivane
