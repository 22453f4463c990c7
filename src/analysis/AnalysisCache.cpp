#include "analysis/AnalysisCache.h"

#include "analysis/CacheDatabase.h"
#include "analysis/CacheEntry.h"

#include "platform/posix/UniqueFd.h"
#include "platform/posix/XdgFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

constexpr std::size_t kOldNameLength = 16 + 4;
constexpr const char* kDatabaseName = "analyses.sqlite";
// The database's own layout (the entries carry kVersion): another is made anew.
constexpr int kSchema = 1;
// A reader or writer of another process holds the database: wait this long for it.
constexpr int kBusyMs = 5000;
// Hits whose renewal waits for the next store.
constexpr std::size_t kRenewalsPending = 256;

// An entry file of the earlier layout (one file per entry, "<16 hex>.ana").
bool IsOldEntryName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n != kOldNameLength || std::strcmp(name + 16, ".ana") != 0)
        return false;
    return std::all_of(name, name + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::int64_t NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::int64_t(st.st_blocks) * 512 : 0;
}

void RemoveDatabaseFiles(const std::string& path) {
    for (const std::string& p : {path, path + "-journal", path + "-wal", path + "-shm"})
        static_cast<void>(::unlink(p.c_str()));
}

} // namespace

std::string DefaultCacheFolder() {
    // Without an absolute HOME, none: the analyses are then not kept.
    const std::string base = XdgFolderOf(XdgFolder::Cache, WithoutHome::GiveNothing).folder;
    return base.empty() ? std::string() : base + "/sonivane";
}

AnalysisCache::AnalysisCache(std::string folder, std::int64_t limitBytes)
    : folder_(std::move(folder)), limitBytes_(limitBytes) {}

AnalysisCache::~AnalysisCache() {
    std::lock_guard lock(mutex_);
    RenewLocked();
}

std::string AnalysisCache::DatabasePath() const {
    return folder_.empty() ? std::string() : folder_ + '/' + kDatabaseName;
}

std::string AnalysisCache::EntryName(const FileKey& key) {
    const std::uint64_t h = CacheKeyHash(key);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 0; i < 16; ++i)
        name[std::size_t(i)] = kHex[(h >> (60 - 4 * i)) & 0xF];
    return name;
}

std::string AnalysisCache::Encode(const FileKey& key, const Analysis& analysis) {
    return EncodeCacheEntry(key, analysis);
}

std::optional<Analysis> AnalysisCache::Decode(const FileKey& key, std::string_view bytes) {
    return DecodeCacheEntry(key, bytes);
}

std::string AnalysisCache::EncodePayload(const Analysis& analysis) {
    return EncodeCachePayload(analysis);
}

std::optional<Analysis> AnalysisCache::DecodePayload(std::string_view payload) {
    return DecodeCachePayload(payload);
}

AnalysisCache::Database* AnalysisCache::OpenLocked() {
    if (db_)
        return db_.get();
    if (folder_.empty() || !MakeFolders(folder_))
        return nullptr;
    // A second try after a damaged or foreign database was removed.
    bool removed = false;
    db_ = OpenDatabase(&removed);
    if (!db_ && removed)
        db_ = OpenDatabase(&removed);
    return db_.get();
}

std::unique_ptr<AnalysisCache::Database> AnalysisCache::OpenDatabase(bool* removed) {
    *removed = false;
    const std::string path = DatabasePath();
    struct stat st {};
    bool existed = ::lstat(path.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
        // Not ours: a folder, a link, a FIFO or a device in its place.
        if (S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) != 0 : ::unlink(path.c_str()) != 0)
            return nullptr;
        existed = false;
    }
    auto d = std::make_unique<Database>();
    sqlite3* raw = nullptr;
    d->rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    d->db.reset(raw);
    if (d->rc != SQLITE_OK)
        return nullptr;
    if (sqlite3_busy_timeout(d->db.get(), kBusyMs) != SQLITE_OK)
        return nullptr;
    if (!existed) {
        // Made by root with the user's HOME: the user's, as the folder is.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        TakeFolderOwner(fd.get(), folder_);
    }
    // A cache: a crash of the machine may lose the last entries (a damaged database is
    // made anew), a crash of the program never tears one (the journal rolls it back).
    // Pages freed by a trim go back to the file system (incremental vacuum).
    const std::optional<std::int64_t> schema = d->Number("PRAGMA user_version");
    const bool ours = schema && (*schema == 0 || *schema == kSchema);
    const std::int64_t walPages = std::clamp<std::int64_t>(limitBytes_ / 16 / 4096, 8, 1000);
    const bool ok =
        ours &&
        d->Exec(("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=" +
                 std::to_string(walPages) +
                 "; PRAGMA journal_size_limit=" + std::to_string(walPages * 4096) + ";")
                    .c_str()) &&
        d->Exec("PRAGMA auto_vacuum=INCREMENTAL;"
                "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY, used INTEGER NOT NULL,"
                " bytes BLOB NOT NULL);"
                "CREATE INDEX IF NOT EXISTS entries_used ON entries(used);") &&
        d->Exec(("PRAGMA user_version=" + std::to_string(kSchema)).c_str()) &&
        d->Prepare("SELECT bytes FROM entries WHERE id=?1", &d->find) &&
        d->Prepare("UPDATE entries SET used=?2 WHERE id=?1", &d->renew) &&
        d->Prepare("INSERT OR REPLACE INTO entries(id, used, bytes) VALUES(?1, ?2, ?3)", &d->put) &&
        d->Prepare("DELETE FROM entries WHERE id=?1", &d->drop);
    if (!ok) {
        // Damaged, or a database of another layout (SQLITE_ERROR: not our table): removed,
        // to be made anew. One held by another process (busy) or on a full disk stays.
        const int rc = d->rc;
        d.reset();
        if (existed && ((schema && !ours) || Damaged(rc) || rc == SQLITE_ERROR)) {
            RemoveDatabaseFiles(path);
            *removed = true;
        }
        return nullptr;
    }
    if (!existed) {
        // Entries of the earlier layout, one file each, are of no use now.
        if (DIR* dir = ::opendir(folder_.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (IsOldEntryName(e->d_name) || std::strncmp(e->d_name, ".tmp-", 5) == 0)
                    static_cast<void>(::unlinkat(::dirfd(dir), e->d_name, 0));
            ::closedir(dir);
        }
    }
    return d;
}

void AnalysisCache::DiscardLocked() {
    db_.reset();
    RemoveDatabaseFiles(DatabasePath());
}

std::int64_t AnalysisCache::DiskBytes() const {
    const std::string path = DatabasePath();
    return path.empty() ? 0
                        : AllocatedBytes(path) + AllocatedBytes(path + "-journal") +
                              AllocatedBytes(path + "-wal") + AllocatedBytes(path + "-shm");
}

std::int64_t AnalysisCache::EntryCount() {
    std::lock_guard lock(mutex_);
    Database* d = OpenLocked();
    const std::optional<std::int64_t> n =
        d ? d->Number("SELECT count(*) FROM entries") : std::nullopt;
    return n.value_or(0);
}

std::optional<Analysis> AnalysisCache::Load(const FileKey& key) {
    std::lock_guard lock(mutex_);
    Database* d = OpenLocked();
    if (!d)
        return std::nullopt;
    const sqlite3_int64 id = sqlite3_int64(CacheKeyHash(key));
    std::optional<Analysis> a;
    {
        const Use find(d->find.get());
        sqlite3_bind_int64(find.get(), 1, id);
        d->rc = sqlite3_step(find.get());
        if (d->rc == SQLITE_ROW) {
            const int n = sqlite3_column_bytes(find.get(), 0);
            const void* p = sqlite3_column_blob(find.get(), 0);
            if (n > 0 && n <= kMaxEntryBytes && p)
                a = Decode(key, std::string_view(static_cast<const char*>(p), std::size_t(n)));
        }
    } // the statement is reset before the database may be closed
    if (d->rc != SQLITE_ROW) {
        if (Damaged(d->rc))
            DiscardLocked();
        return std::nullopt;
    }
    if (a) {
        // The last to be evicted; written with the next store (a hit writes nothing, so
        // that a folder seen again reads only).
        renewals_.emplace_back(id, NowNs());
        if (renewals_.size() >= kRenewalsPending)
            RenewLocked();
        return a;
    }
    // A damaged, foreign or other-version entry goes.
    const Use drop(d->drop.get());
    sqlite3_bind_int64(drop.get(), 1, id);
    d->rc = sqlite3_step(drop.get());
    if (Damaged(d->rc))
        DiscardLocked();
    return a;
}

void AnalysisCache::RenewLocked() {
    if (renewals_.empty() || !db_)
        return;
    Database* d = db_.get();
    bool ok = d->Exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; ok && i < renewals_.size(); ++i) {
        const Use renew(d->renew.get());
        sqlite3_bind_int64(renew.get(), 1, renewals_[i].first);
        sqlite3_bind_int64(renew.get(), 2, renewals_[i].second);
        d->rc = sqlite3_step(renew.get());
        ok = d->rc == SQLITE_DONE;
    }
    const int rc = d->rc;
    ok = ok && d->Exec("COMMIT");
    if (!ok) {
        static_cast<void>(d->Exec("ROLLBACK"));
        if (Damaged(rc) || Damaged(d->rc))
            DiscardLocked();
    }
    renewals_.clear(); // not kept beyond a failure: an older order costs a few misses
}

bool AnalysisCache::Store(const FileKey& key, const Analysis& analysis) {
    const std::string bytes = Encode(key, analysis);
    if (std::int64_t(bytes.size()) > kMaxEntryBytes || std::int64_t(bytes.size()) > limitBytes_)
        return false;
    std::lock_guard lock(mutex_);
    // A second try when the database turns out damaged: it is made anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RenewLocked(); // first: it may find the database damaged and close it
        Database* d = OpenLocked();
        if (!d)
            return false;
        {
            const Use put(d->put.get());
            sqlite3_bind_int64(put.get(), 1, sqlite3_int64(CacheKeyHash(key)));
            sqlite3_bind_int64(put.get(), 2, NowNs());
            sqlite3_bind_blob64(put.get(), 3, bytes.data(), bytes.size(), SQLITE_STATIC);
            d->rc = sqlite3_step(put.get());
        }
        if (d->rc == SQLITE_DONE) {
            if (DiskBytes() > limitBytes_)
                TrimLocked();
            return true;
        }
        if (!Damaged(d->rc))
            return false;
        DiscardLocked();
    }
    return false;
}

void AnalysisCache::Trim() {
    std::lock_guard lock(mutex_);
    TrimLocked();
}

void AnalysisCache::TrimLocked() {
    RenewLocked(); // first: it may find the database damaged and close it
    Database* d = OpenLocked();
    if (!d || DiskBytes() <= limitBytes_)
        return;
    // Down to nine tenths, so that the next few stores do not trim again. The log's
    // pages are written back and its file emptied at the end (unless a reader of another
    // process holds it: then at a later trim); what counts meanwhile is the pages the
    // database will take and the log's index.
    const std::int64_t goal = limitBytes_ - limitBytes_ / 10;
    const std::int64_t index = AllocatedBytes(DatabasePath() + "-shm");
    for (int round = 0; round < 4; ++round) {
        const std::optional<std::int64_t> pageSize = d->Number("PRAGMA page_size");
        const std::optional<std::int64_t> pages = d->Number("PRAGMA page_count");
        const std::optional<std::int64_t> free = d->Number("PRAGMA freelist_count");
        const std::optional<std::int64_t> bytes =
            d->Number("SELECT coalesce(sum(length(bytes)), 0) FROM entries");
        if (!pageSize || !pages || !free || !bytes) {
            if (Damaged(d->rc))
                DiscardLocked();
            return;
        }
        const std::int64_t inUse = (*pages - *free) * *pageSize;
        const std::int64_t excess = inUse + index - goal;
        if (excess <= 0)
            break;
        // What rows take in pages, against their bytes: how many bytes of the oldest
        // entries free the excess. The used time of the newest entry to go:
        const double perByte = *bytes > 0 ? double(inUse) / double(*bytes) : 1.0;
        std::int64_t cutoff = std::numeric_limits<std::int64_t>::min();
        {
            sqlite3_stmt* raw = nullptr;
            d->rc = sqlite3_prepare_v2(d->db.get(),
                                       "SELECT used, length(bytes) FROM entries ORDER BY used", -1,
                                       &raw, nullptr);
            const Statement oldest(raw);
            double freed = 0;
            while (d->rc == SQLITE_OK && sqlite3_step(oldest.get()) == SQLITE_ROW &&
                   freed < double(excess)) {
                cutoff = sqlite3_column_int64(oldest.get(), 0);
                freed += perByte * double(sqlite3_column_int64(oldest.get(), 1));
            }
        }
        if (cutoff == std::numeric_limits<std::int64_t>::min())
            break; // nothing left to delete
        const std::string drop = "DELETE FROM entries WHERE used <= " + std::to_string(cutoff) +
                                 "; PRAGMA incremental_vacuum;";
        if (!d->Exec(drop.c_str())) {
            if (Damaged(d->rc))
                DiscardLocked();
            return;
        }
    }
    static_cast<void>(d->Exec("PRAGMA incremental_vacuum; PRAGMA wal_checkpoint(TRUNCATE);"));
}

} // namespace sonivane
