#pragma once

#include "analysis/Analysis.h"
#include "analysis/FileKey.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sonivane {

// The program's cache folder: $XDG_CACHE_HOME/sonivane (~/.cache/sonivane without it);
// empty when neither names an absolute folder. The Analyzer keeps its entries in
// "analysis" under it and the heard marks beside them.
std::string DefaultCacheFolder();

// Analyses kept on disk between sessions, one file per FileKey under a folder of the
// caller's (the program passes $XDG_CACHE_HOME/sonivane/analysis, never a folder beside
// the user's files). Each entry holds a magic, a format version, the key it was made
// for and a checksum of its payload; an entry that is short, damaged, foreign or made for
// another key is a miss (and removed), never trusted. Writes go through a temporary file
// and a rename, so a reader sees a whole entry or none. The folder stays under a size
// limit: the least recently used entries go first (a hit renews its entry's mtime).
//
// Thread rule: any thread; several processes may share the folder.
class AnalysisCache {
public:
    static constexpr std::int64_t kDefaultLimitBytes = 256ll * 1024 * 1024;
    // Entries larger than this are neither written nor read.
    static constexpr std::int64_t kMaxEntryBytes = 64ll * 1024 * 1024;
    static constexpr std::uint32_t kVersion = 2; // 2: the key holds the ctime

    explicit AnalysisCache(std::string folder, std::int64_t limitBytes = kDefaultLimitBytes);

    const std::string& Folder() const { return folder_; }

    // The entry for key, or nullopt (a miss; a bad entry is removed).
    std::optional<Analysis> Load(const FileKey& key);
    // Stores an analysis; false when it cannot (the folder is not writable, the disk is
    // full): the program goes on without the cache.
    bool Store(const FileKey& key, const Analysis& analysis);
    // Removes the oldest entries until the folder holds at most the limit, and the
    // temporary files of writers that died (ten minutes old). Runs at the first Store.
    void Trim();
    // The entry's file name for key (the folder's own, not a path).
    static std::string EntryName(const FileKey& key);

    // The bytes of a stored entry, and reading them back (nullopt unless every check
    // holds); and the same for the analysis alone, the entry's payload. Public for the
    // tests and the fuzz target.
    static std::string Encode(const FileKey& key, const Analysis& analysis);
    static std::optional<Analysis> Decode(const FileKey& key, std::string_view bytes);
    static std::string EncodePayload(const Analysis& analysis);
    static std::optional<Analysis> DecodePayload(std::string_view payload);

private:
    bool EnsureFolder();
    std::string PathOf(const std::string& name) const { return folder_ + '/' + name; }

    const std::string folder_;
    const std::int64_t limitBytes_;
    std::atomic<bool> folderMade_{false};
    std::mutex trimMutex_;                    // one Trim at a time
    std::atomic<std::int64_t> usedBytes_{-1}; // what the folder holds; -1 until counted
};

} // namespace sonivane
