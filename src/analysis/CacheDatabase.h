#pragma once

// The SQLite side of the analysis cache: its statements and the open database, for
// AnalysisCache.cpp alone.

#include "analysis/AnalysisCache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace sonivane {

// The database is not one, or no longer one: it is made anew.
inline bool Damaged(int rc) {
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

} // namespace sonivane
