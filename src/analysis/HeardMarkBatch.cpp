#include "analysis/HeardMarkBatch.h"

namespace sonivane {

HeardMarkBatch::HeardMarkBatch(std::string stateFolder, std::string oldFolder)
    : marks_(std::move(stateFolder)), oldFolder_(std::move(oldFolder)) {}

void HeardMarkBatch::Load() {
    std::lock_guard lock(mutex_);
    LoadLocked();
}

void HeardMarkBatch::LoadLocked() {
    if (read_)
        return;
    marks_.Load();
    marks_.TakeOver(oldFolder_);
    read_ = true;
}

bool HeardMarkBatch::Heard(const FileKey& key) {
    bool needsCheck = false;
    {
        std::lock_guard lock(mutex_);
        if (marks_.Contains(key, std::nullopt))
            return true;
        needsCheck = marks_.NeedsCheck(key);
    }
    if (!needsCheck)
        return false;
    // A ctime that moved (a rename, or an edit with its time set back): the contents
    // tell, read with no lock held.
    const std::optional<std::uint64_t> check = HeardMarks::ContentsCheck(key);
    std::lock_guard lock(mutex_);
    return marks_.Contains(key, check);
}

void HeardMarkBatch::Write(const std::vector<FileKey>& keys,
                           const std::vector<std::optional<std::uint64_t>>& checks) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keys.size() && i < checks.size(); ++i)
        static_cast<void>(marks_.Add(keys[i], checks[i])); // kept for the session if not written
}

void HeardMarkBatch::WriteUnread(const std::vector<FileKey>& keys) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    for (const FileKey& key : keys)
        static_cast<void>(marks_.Add(key, std::nullopt));
}

} // namespace sonivane
