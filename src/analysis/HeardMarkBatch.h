#pragma once

#include "analysis/FileKey.h"
#include "analysis/HeardMarks.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonivane {

// The Analyzer's heard marks: the marks file behind a lock of its own, which is taken
// without the Analyzer's mutex and never held over a read of a sound file (the file may
// sit on a share that stopped answering), plus the marks given but not yet written.
//
// Thread rule: the marks (marks_, read_) are under mutex_, taken by any thread. The
// queue below is under the Analyzer's mutex: MarkHeard fills it on the window's thread,
// one working thread at a time writes it out, and Stop writes what is left.
class HeardMarkBatch {
public:
    // The marks live in stateFolder; marks of an older version in oldFolder (the cache
    // folder) are taken over when first read. Empty folders: marks for this session only.
    HeardMarkBatch(std::string stateFolder, std::string oldFolder);

    // Reads the marks file once (taking over the old one first). Any thread.
    void Load();
    // Whether the file of key (its path set) was heard. Any thread; a contents' check it
    // needs is read with no lock held.
    bool Heard(const FileKey& key);
    // Adds the keys with their contents' checks, read beforehand (nullopt: not known).
    void Write(const std::vector<FileKey>& keys,
               const std::vector<std::optional<std::uint64_t>>& checks);
    // Adds the keys reading nothing of their files (the close: a file heard last may be
    // on a share that stopped answering). Reads the marks file first if no one has.
    void WriteUnread(const std::vector<FileKey>& keys);

    // Under the Analyzer's mutex:
    std::vector<FileKey> queued; // taken at MarkHeard, with the path heard
    bool loaded = false;         // Load has run: marks may be added
    bool loadClaimed = false;    // a thread runs Load
    bool writing = false;        // a thread writes the queue out

private:
    void LoadLocked();

    std::mutex mutex_;
    HeardMarks marks_;
    const std::string oldFolder_;
    bool read_ = false;
};

} // namespace sonivane
