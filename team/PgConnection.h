#pragma once

#include "team/PgHandles.h"
#include "team/TeamError.h"
#include "team/WaitLimit.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace team {

// One libpq connection driven without blocking: connecting and every statement wait on the socket
// under a deadline of WaitLimitMs(), so that neither a silent server nor a vanished network holds the
// caller longer. A statement that outlives the deadline gives the connection up.
//
// Failures throw ETeamError with libpq's message on one line, the connection string's password removed.
class TPgConnection {
public:
    explicit TPgConnection(const QString& conninfo);

    // One statement with text parameters (a null QByteArray is SQL NULL), or several statements
    // without any; the last result. A failed statement throws.
    TPgResult Exec(const char* sql, const QList<QByteArray>& params = {});

    // Whether a transaction, under way or failed, is open on a live connection.
    bool InTransaction() const;
    bool IsOpen() const { return m_conn != nullptr; }

    // The failure for `reason` (libpq's or the program's), as every failure of the connection reads.
    ETeamError Failure(const QString& reason) const;
    [[noreturn]] void Fail(const QString& reason) const { throw Failure(reason); }

private:
    void WaitForSocket(bool forReading, bool forWriting, qint64 deadline, bool connecting = false);
    [[noreturn]] void GiveUp(bool connecting);
    // What libpq last said went wrong on the connection.
    ETeamError LastFailure() const;

    QString m_conninfo;
    TPgConnHandle m_conn;
};

} // namespace team
