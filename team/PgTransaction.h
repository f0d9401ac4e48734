#pragma once

#include "team/PgConnection.h"

namespace team {

// Rolls back unless committed. A connection that is gone has rolled back on the server already.
class TPgTransaction {
public:
    explicit TPgTransaction(TPgConnection& conn) : m_conn(conn) { m_conn.Exec("BEGIN"); }
    ~TPgTransaction() {
        if (!m_done && m_conn.InTransaction()) {
            try {
                m_conn.Exec("ROLLBACK");
            } catch (const ETeamError&) {
                // The failure that brought us here is the one to report.
            }
        }
    }
    TPgTransaction(const TPgTransaction&) = delete;
    TPgTransaction& operator=(const TPgTransaction&) = delete;

    void Commit() {
        m_conn.Exec("COMMIT");
        m_done = true;
    }
    void Rollback() {
        m_conn.Exec("ROLLBACK");
        m_done = true;
    }

private:
    TPgConnection& m_conn;
    bool m_done = false;
};

} // namespace team
