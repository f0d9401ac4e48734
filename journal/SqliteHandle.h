#pragma once

#include <sqlite3.h>

#include <memory>

namespace journal {

struct SqliteClose {
    // close_v2 also copes with statements that are still alive, so the order in which an owner's
    // members die cannot leak the connection.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteStmtPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// Resets a cached statement when a use of it ends, however it ends: a statement left mid-step
// would keep its read transaction open, and the WAL could then never be checkpointed.
class TStatementUse {
public:
    explicit TStatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~TStatementUse() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    TStatementUse(const TStatementUse&) = delete;
    TStatementUse& operator=(const TStatementUse&) = delete;

    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

} // namespace journal
