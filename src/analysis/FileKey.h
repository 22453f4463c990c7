#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace sonivane {

// What tells one state of a file from another: an edit changes size or mtime, a
// replacement the inode, a rename the path. An edit whose mtime was set back (touch -r,
// rsync -t, some taggers) still moves the ctime, which no user can set; so do a rename,
// a new link and a new mode.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::string path; // native bytes
    std::int64_t ctimeNs = 0;

    bool operator==(const FileKey&) const = default;
    // The same file in the same state, wherever it is named.
    bool SameFile(const FileKey& o) const { return SameContentsByTime(o) && ctimeNs == o.ctimeNs; }
    // Device, inode, size and mtime alike: the same contents unless an edit set the mtime
    // back (then only the ctime, or the contents, tell).
    bool SameContentsByTime(const FileKey& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

// stat() of a regular file (following symbolic links); nullopt when there is none.
std::optional<FileKey> StatFileKey(const std::string& path);
// The key of what fstat() or stat() found.
FileKey FileKeyOf(const struct stat& st, std::string path);

// mkdir -p with mode 0700 (XDG's cache folders are private); true when path is a folder.
// A folder made where another user owns the one above it (root saving with the user's
// HOME) is given that user's owner and group.
bool MakeFolders(const std::string& path);
// A file just made in folder (fd open on it) takes the folder's owner and group when they
// are not ours, so that a run as root leaves the user's cache the user's.
void TakeFolderOwner(int fd, const std::string& folder);

// 64-bit FNV-1a, for cache names and checksums.
std::uint64_t Fnv1a64(const void* data, std::size_t size,
                      std::uint64_t seed = 0xcbf29ce484222325ull);

} // namespace sonivane
