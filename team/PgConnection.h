#pragma once

#include "team/PgHandles.h"
#include "team/TeamError.h"
#include "team/WaitLimit.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace team {

// One libpq connection driven without blocking: connecting and every statement wait on the socket
// under a deadline (WaitLimitMs() unless the caller asks for less), so that neither a silent server nor
// a vanished network holds the caller longer. A statement that outlives the deadline gives the connection up.
//
// Failures throw ETeamError with libpq's message on one line, the connection string's password removed;
// ETeamUnreachable when no connection could be made or it was lost, as opposed to the server's refusal.
class TPgConnection {
public:
    // `waitLimitMs`: this connection's own limit, when it is shorter than WaitLimitMs(); 0: none.
    explicit TPgConnection(const QString& conninfo, int waitLimitMs = 0);

    // This connection's own limit for each later statement, in milliseconds; 0: none.
    void SetWaitLimit(int ms) { m_waitLimitMs = ms; }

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
    // The limit of a wait that begins now: read at each use, so that a test's shorter limit counts at once.
    int LimitMs() const;
    // What libpq last said went wrong on the connection, which is lost.
    ETeamUnreachable LastFailure() const;
    // Why the connection could not be made: unreachable unless the server itself refused it.
    [[noreturn]] void FailToConnect() const;

    QString m_conninfo;
    int m_waitLimitMs;
    TPgConnHandle m_conn;
};

} // namespace team
