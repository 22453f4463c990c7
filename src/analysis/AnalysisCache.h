#pragma once

#include "analysis/Analysis.h"
#include "analysis/CacheEntry.h"
#include "analysis/FileKey.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonivane {

// The program's cache folder: $XDG_CACHE_HOME/sonivane (~/.cache/sonivane without it);
// empty when neither names an absolute folder. The Analyzer keeps its entries in
// "analysis" under it and the heard marks beside them.
std::string DefaultCacheFolder();

// Analyses kept on disk between sessions, in one SQLite database under a folder of the
// caller's (the program passes $XDG_CACHE_HOME/sonivane/analysis, never a folder beside
// the user's files): one row per FileKey, its id a hash of the key. A file per entry took
// a block of 4 KiB for a few hundred bytes; rows share pages. Each entry holds a magic, a
// format version, the key it was made for and a checksum of its payload; an entry that is
// short, damaged, foreign or made for another key is a miss (and removed), never trusted,
// and a database that is not one (damaged, or anything but a regular file in its place)
// is made anew. Each write is a transaction (in a write-ahead log), so a reader (another
// thread or process) sees a whole entry or none. The database stays under a limit of disk
// use (its allocated blocks, the log's too): the least recently used entries go first,
// down to nine tenths (a hit renews its entry, written with the next store or trim, or
// when 256 are pending).
//
// Thread rule: any thread; several processes may share the folder.
class AnalysisCache {
public:
    static constexpr std::int64_t kDefaultLimitBytes = 256ll * 1024 * 1024;
    // Entries larger than this are neither written nor read.
    static constexpr std::int64_t kMaxEntryBytes = 64ll * 1024 * 1024;
    static constexpr std::uint32_t kVersion = kCacheEntryVersion;

    explicit AnalysisCache(std::string folder, std::int64_t limitBytes = kDefaultLimitBytes);
    ~AnalysisCache();
    AnalysisCache(const AnalysisCache&) = delete;
    AnalysisCache& operator=(const AnalysisCache&) = delete;

    const std::string& Folder() const { return folder_; }
    // The database's file in the folder.
    std::string DatabasePath() const;

    // The entry for key, or nullopt (a miss; a bad entry is removed).
    std::optional<Analysis> Load(const FileKey& key);
    // Stores an analysis; false when it cannot (the folder is not writable, the disk is
    // full): the program goes on without the cache.
    bool Store(const FileKey& key, const Analysis& analysis);
    // Removes the least recently used entries until the database takes at most the limit
    // on disk. Runs when a Store finds it beyond.
    void Trim();
    // The bytes the database takes on disk now (its allocated blocks and its journal's).
    std::int64_t DiskBytes() const;
    // The entries it holds.
    std::int64_t EntryCount();
    // The entry's name for key: the hash of the key its row is kept under, in hex.
    static std::string EntryName(const FileKey& key);

    // The bytes of a stored entry, and reading them back (nullopt unless every check
    // holds); and the same for the analysis alone, the entry's payload. Public for the
    // tests and the fuzz target.
    static std::string Encode(const FileKey& key, const Analysis& analysis);
    static std::optional<Analysis> Decode(const FileKey& key, std::string_view bytes);
    static std::string EncodePayload(const Analysis& analysis);
    static std::optional<Analysis> DecodePayload(std::string_view payload);

private:
    class Database;
    // Under mutex_: the open database, opened (or made anew) when needed; null when the
    // folder cannot hold one.
    Database* OpenLocked();
    // Opens or makes the database; removed: a damaged or foreign one was removed (worth
    // another try).
    std::unique_ptr<Database> OpenDatabase(bool* removed);
    // Under mutex_: the database was found damaged: closed, removed, made anew at next use.
    void DiscardLocked();
    void TrimLocked();
    // Under mutex_: writes the pending renewals of hits.
    void RenewLocked();

    const std::string folder_;
    const std::int64_t limitBytes_;
    std::mutex mutex_; // db_ and its statements
    std::unique_ptr<Database> db_;
    std::vector<std::pair<std::int64_t, std::int64_t>> renewals_; // entry id, time of the hit
};

} // namespace sonivane
