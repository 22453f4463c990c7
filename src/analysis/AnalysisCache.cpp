#include "analysis/AnalysisCache.h"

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
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

constexpr char kMagic[8] = {'S', 'V', 'N', 'A', 'N', 'A', 'L', 'Y'};
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxText = 64 * 1024;
constexpr std::size_t kOldNameLength = 16 + 4;
constexpr const char* kDatabaseName = "analyses.sqlite";
// The database's own layout (the entries carry kVersion): another is made anew.
constexpr int kSchema = 1;
// A reader or writer of another process holds the database: wait this long for it.
constexpr int kBusyMs = 5000;
// Hits whose renewal waits for the next store.
constexpr std::size_t kRenewalsPending = 256;

// Appends plain values in the machine's own byte order: the cache never leaves it.
class Writer {
public:
    template <typename T> void Put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const char*>(&v);
        out_.append(p, sizeof v);
    }
    void PutText(const std::string& s) {
        const std::size_t n = std::min(s.size(), kMaxText);
        Put(std::uint32_t(n));
        out_.append(s.data(), n);
    }
    void PutBytes(const void* p, std::size_t n) {
        if (n > 0) // p may be an empty vector's null data()
            out_.append(static_cast<const char*>(p), n);
    }
    std::string& Bytes() { return out_; }

private:
    std::string out_;
};

// Reads what Writer wrote; any read past the end fails the whole reader.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <typename T> bool Get(T* v) {
        if (in_.size() - at_ < sizeof(T))
            return fail_ = true, false;
        std::memcpy(v, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool GetText(std::string* s, std::size_t max = kMaxText) {
        std::uint32_t n = 0;
        if (!Get(&n) || n > max || in_.size() - at_ < n)
            return fail_ = true, false;
        s->assign(in_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool GetBytes(void* p, std::size_t n) {
        if (n == 0)
            return true; // p may be an empty vector's null data()
        if (in_.size() - at_ < n)
            return fail_ = true, false;
        std::memcpy(p, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string_view Rest() const { return in_.substr(at_); }
    std::size_t Left() const { return in_.size() - at_; }
    bool Failed() const { return fail_; }

private:
    std::string_view in_;
    std::size_t at_ = 0;
    bool fail_ = false;
};

void PutKey(Writer& w, const FileKey& key) {
    w.Put(key.device);
    w.Put(key.inode);
    w.Put(key.size);
    w.Put(key.mtimeNs);
    w.Put(key.ctimeNs);
    w.PutText(key.path);
}

std::string Payload(const Analysis& a) {
    Writer w;
    const FileFacts& f = a.facts;
    for (const std::string* s :
         {&f.format, &f.description, &f.scene, &f.take, &f.note, &f.title, &f.artist})
        w.PutText(*s);
    w.Put(std::int32_t(f.rate));
    w.Put(std::int32_t(f.bitDepth));
    w.Put(std::uint8_t(f.floatSamples));
    w.Put(std::int32_t(f.bitRateKbps));
    w.Put(std::uint8_t(f.variableBitRate));
    w.Put(std::int32_t(f.channels));
    w.Put(f.frames);
    const LoudnessFigures& l = a.loudness;
    for (double d : {l.integratedLufs, l.maxMomentaryLufs, l.maxShortTermLufs, l.wholeFileLufs,
                     l.samplePeak, l.seconds})
        w.Put(d);
    w.Put(std::uint8_t(l.measured));
    const Overview& o = a.overview;
    w.Put(std::int32_t(o.Rate()));
    w.Put(std::int32_t(o.Channels()));
    w.Put(o.Frames());
    w.Put(std::uint64_t(o.Fine().size()));
    w.PutBytes(o.Fine().data(), o.Fine().size() * sizeof(std::int16_t));
    return std::move(w.Bytes());
}

std::optional<Analysis> FromPayload(std::string_view payload) {
    Reader r(payload);
    Analysis a;
    FileFacts& f = a.facts;
    for (std::string* s :
         {&f.format, &f.description, &f.scene, &f.take, &f.note, &f.title, &f.artist})
        r.GetText(s);
    std::int32_t rate = 0, depth = 0, kbps = 0, channels = 0;
    std::uint8_t isFloat = 0, vbr = 0;
    r.Get(&rate);
    r.Get(&depth);
    r.Get(&isFloat);
    r.Get(&kbps);
    r.Get(&vbr);
    r.Get(&channels);
    r.Get(&f.frames);
    // Flags are 0 or 1: anything else is not an entry we wrote.
    if (isFloat > 1 || vbr > 1)
        return std::nullopt;
    f.rate = rate;
    f.bitDepth = depth;
    f.floatSamples = isFloat != 0;
    f.bitRateKbps = kbps;
    f.variableBitRate = vbr != 0;
    f.channels = channels;
    LoudnessFigures& l = a.loudness;
    for (double* d : {&l.integratedLufs, &l.maxMomentaryLufs, &l.maxShortTermLufs, &l.wholeFileLufs,
                      &l.samplePeak, &l.seconds})
        r.Get(d);
    std::uint8_t measured = 0;
    r.Get(&measured);
    if (measured > 1)
        return std::nullopt;
    l.measured = measured != 0;
    std::int32_t oRate = 0, oChannels = 0;
    std::int64_t oFrames = 0;
    std::uint64_t count = 0;
    r.Get(&oRate);
    r.Get(&oChannels);
    r.Get(&oFrames);
    r.Get(&count);
    if (r.Failed() || count > r.Left() / sizeof(std::int16_t) ||
        count * sizeof(std::int16_t) != r.Left())
        return std::nullopt;
    std::vector<std::int16_t> fine(count);
    if (!r.GetBytes(fine.data(), count * sizeof(std::int16_t)))
        return std::nullopt;
    if (oRate == 0 && oChannels == 0 && oFrames == 0 && count == 0) {
        a.overview = Overview();
    } else if (!Overview::FromStored(oRate, oChannels, oFrames, std::move(fine), &a.overview)) {
        return std::nullopt;
    }
    return a;
}

// An entry file of the earlier layout (one file per entry, "<16 hex>.ana").
bool IsOldEntryName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n != kOldNameLength || std::strcmp(name + 16, ".ana") != 0)
        return false;
    return std::all_of(name, name + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::uint64_t KeyHash(const FileKey& key) {
    Writer w;
    PutKey(w, key);
    return Fnv1a64(w.Bytes().data(), w.Bytes().size());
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

bool Damaged(int rc) {
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Resets a prepared statement after its use, whatever the way out.
class Use {
public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_;
};

} // namespace

// The open database and its statements, prepared once.
class AnalysisCache::Database {
public:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db;
    Statement find, renew, put, drop;
    int rc = SQLITE_OK; // the last call's outcome

    // Runs SQL without rows; false (rc set) when it fails.
    bool Exec(const char* sql) {
        rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK;
    }
    // The first column of the first row.
    std::optional<std::int64_t> Number(const char* sql) {
        sqlite3_stmt* raw = nullptr;
        rc = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
        const Statement s(raw);
        if (rc != SQLITE_OK)
            return std::nullopt;
        rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(s.get(), 0);
    }
    bool Prepare(const char* sql, Statement* out) {
        sqlite3_stmt* raw = nullptr;
        rc = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        out->reset(raw);
        return rc == SQLITE_OK;
    }
};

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
    const std::uint64_t h = KeyHash(key);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 0; i < 16; ++i)
        name[std::size_t(i)] = kHex[(h >> (60 - 4 * i)) & 0xF];
    return name;
}

std::string AnalysisCache::Encode(const FileKey& key, const Analysis& analysis) {
    const std::string payload = Payload(analysis);
    Writer w;
    w.PutBytes(kMagic, sizeof kMagic);
    w.Put(kVersion);
    PutKey(w, key);
    w.Put(std::uint64_t(payload.size()));
    w.Put(Fnv1a64(payload.data(), payload.size()));
    w.PutBytes(payload.data(), payload.size());
    return std::move(w.Bytes());
}

std::optional<Analysis> AnalysisCache::Decode(const FileKey& key, std::string_view bytes) {
    Reader r(bytes);
    char magic[sizeof kMagic] = {};
    std::uint32_t version = 0;
    FileKey stored;
    std::uint64_t payloadSize = 0, checksum = 0;
    if (!r.GetBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !r.Get(&version) || version != kVersion)
        return std::nullopt;
    r.Get(&stored.device);
    r.Get(&stored.inode);
    r.Get(&stored.size);
    r.Get(&stored.mtimeNs);
    r.Get(&stored.ctimeNs);
    r.GetText(&stored.path, kMaxPath);
    r.Get(&payloadSize);
    r.Get(&checksum);
    if (r.Failed() || stored != key || payloadSize != r.Left())
        return std::nullopt;
    const std::string_view payload = r.Rest();
    if (Fnv1a64(payload.data(), payload.size()) != checksum)
        return std::nullopt;
    return FromPayload(payload);
}

std::string AnalysisCache::EncodePayload(const Analysis& analysis) {
    return Payload(analysis);
}

std::optional<Analysis> AnalysisCache::DecodePayload(std::string_view payload) {
    return FromPayload(payload);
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
    const sqlite3_int64 id = sqlite3_int64(KeyHash(key));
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
            sqlite3_bind_int64(put.get(), 1, sqlite3_int64(KeyHash(key)));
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
