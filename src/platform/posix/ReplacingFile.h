#pragma once

#include "platform/posix/UniqueFd.h"

#include <string>
#include <string_view>

namespace sonivane {

// A file written in full beside the file it replaces, under a temporary name
// (".NAME.XXXXXX", mode 0600), then put in its place by one rename: a reader sees the old
// file or the new one, never a part of either, and a write that fails leaves the old file
// whole. Until Rename succeeds the destructor removes the temporary file. Each step returns
// 0 or an errno value; the caller names the step in its message.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file in the target's folder.
    int Create();
    // The temporary file's descriptor, for the caller's own steps (owner, mode, fstat). It
    // stays open after Rename, until Close or the destructor.
    int fd() const { return fd_.get(); }
    const std::string& TemporaryPath() const { return temporary_; }
    const std::string& Folder() const { return folder_; }

    int Write(std::string_view data);
    // fsync of the temporary file, so that the rename never shows a file without its data.
    int Sync();
    // rename(2) over the target.
    int Rename();
    // Closes the descriptor; a delayed write error shows here.
    int Close() { return fd_.close(); }
    // fsync of the folder, so that the rename is on disk. File systems that cannot sync a
    // folder (EINVAL) or are read-only (EROFS) count as done.
    int SyncFolder() const;

private:
    std::string target_;
    std::string folder_;
    std::string temporary_;
    UniqueFd fd_;
    bool renamed_ = false;
};

} // namespace sonivane
