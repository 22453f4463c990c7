#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonivane {

// What tells one state of a file from another: an edit changes size or mtime, a
// replacement the inode, a rename the path.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::string path; // native bytes

    bool operator==(const FileKey&) const = default;
    // The same contents on the same file system, wherever it is named: what a heard mark
    // follows through a rename.
    bool SameFile(const FileKey& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

// stat() of a regular file (following symbolic links); nullopt when there is none.
std::optional<FileKey> StatFileKey(const std::string& path);

// mkdir -p with mode 0700 (XDG's cache folders are private); true when path is a folder.
bool MakeFolders(const std::string& path);

// 64-bit FNV-1a, for cache names and checksums.
std::uint64_t Fnv1a64(const void* data, std::size_t size,
                      std::uint64_t seed = 0xcbf29ce484222325ull);

} // namespace sonivane
