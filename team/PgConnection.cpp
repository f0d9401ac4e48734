#include "team/PgConnection.h"

#include "team/ConnInfo.h"
#include "team/TeamStore.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include <poll.h>

namespace team {

namespace {

std::atomic<int> g_waitLimitMs{TTeamStore::kMaxWaitMs};

// A server that is there but cannot take the connection now: one that is starting up or shutting down
// (57P03, 57P01..02), has all its connections taken (53300), or broke the exchange off (class 08).
bool ServerAway(const QString& sqlstate) {
    return sqlstate.startsWith(QLatin1String("08")) || sqlstate.startsWith(QLatin1String("57P")) ||
           sqlstate == QLatin1String("53300");
}

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int WaitLimitMs() {
    return g_waitLimitMs.load();
}

void SetWaitLimitForTests(int ms) {
    g_waitLimitMs.store(ms);
}

TPgConnection::TPgConnection(const QString& conninfo, int waitLimitMs)
    : m_conninfo(conninfo), m_waitLimitMs(waitLimitMs) {
    const QByteArray userConninfo = conninfo.toUtf8();
    // The user's string comes first and is expanded in place; the words after it override what it
    // says, so the program's limits hold whatever the string asks for. A dead peer is noticed by the
    // keepalives in about 9 s and by tcp_user_timeout when unacknowledged data is stuck.
    const char* const keywords[] = {"dbname",
                                    "connect_timeout",
                                    "keepalives",
                                    "keepalives_idle",
                                    "keepalives_interval",
                                    "keepalives_count",
                                    "tcp_user_timeout",
                                    "fallback_application_name",
                                    "client_encoding",
                                    nullptr};
    const char* const values[] = {
        userConninfo.constData(), "5", "1", "3", "2", "3", "10000", "velmora", "UTF8", nullptr};
    const qint64 deadline = NowMs() + LimitMs();
    m_conn.reset(PQconnectStartParams(keywords, values, 1));
    if (!m_conn)
        Fail(QStringLiteral("не хватило памяти для соединения с общей базой"));
    // The server's words come with their SQLSTATE while connecting, to tell a refusal from a server away.
    PQsetErrorVerbosity(m_conn.get(), PQERRORS_VERBOSE);
    if (PQstatus(m_conn.get()) == CONNECTION_BAD)
        FailToConnect();
    // libpq's connect_timeout only counts in its blocking calls; this loop keeps its own deadline.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED)
            FailToConnect();
        WaitForSocket(state == PGRES_POLLING_READING, state == PGRES_POLLING_WRITING, deadline, true);
        state = PQconnectPoll(m_conn.get());
    }
    PQsetErrorVerbosity(m_conn.get(), PQERRORS_DEFAULT);
    if (PQsetnonblocking(m_conn.get(), 1) != 0)
        throw LastFailure();
    // A program stopped with Ctrl-Z, or a laptop gone from the network, inside a transaction would hold
    // its locks for the team until its connection is noticed dead, which may be never: the server ends
    // such a session after a minute. A shorter limit the connection string or the server already sets stays.
    Exec(R"sql(
SET statement_timeout = 10000;
SELECT set_config(name, '60000', false) FROM pg_catalog.pg_settings
WHERE name = 'idle_in_transaction_session_timeout' AND (setting::integer = 0 OR setting::integer > 60000)
)sql");
}

int TPgConnection::LimitMs() const {
    return m_waitLimitMs > 0 ? std::min(m_waitLimitMs, WaitLimitMs()) : WaitLimitMs();
}

TPgResult TPgConnection::Exec(const char* sql, const QList<QByteArray>& params) {
    if (!m_conn)
        throw ETeamUnreachable(Failure(QStringLiteral("соединение с общей базой закрыто")).Message());
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        throw LastFailure();
    const qint64 deadline = NowMs() + LimitMs();
    PGconn* conn = m_conn.get();
    int sent = 0;
    if (params.isEmpty()) {
        sent = PQsendQuery(conn, sql);
    } else {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const QByteArray& param : params)
            values.push_back(param.isNull() ? nullptr : param.constData());
        sent =
            PQsendQueryParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    if (!sent)
        throw LastFailure();
    // A large statement leaves the non-blocking send with data still to write; the server's answers
    // are read meanwhile so that neither side can stall on a full buffer.
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed < 0)
            throw LastFailure();
        if (flushed == 0)
            break;
        WaitForSocket(true, true, deadline);
        if (!PQconsumeInput(conn))
            throw LastFailure();
    }
    TPgResult last;
    std::optional<ETeamError> failure;
    for (;;) {
        while (PQisBusy(conn)) {
            WaitForSocket(true, false, deadline);
            if (!PQconsumeInput(conn))
                throw LastFailure();
        }
        TPgResult result(PQgetResult(conn));
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result.get());
        // The first failed statement's own words, else libpq's for the connection.
        if ((status == PGRES_BAD_RESPONSE || status == PGRES_FATAL_ERROR) && !failure) {
            const QString message = QString::fromUtf8(PQresultErrorMessage(result.get()));
            // The code tells a statement refused for what it carried from one that met a busy server.
            const char* sqlState = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            failure = message.trimmed().isEmpty()
                          ? LastFailure()
                          : ETeamError(Failure(message).Message(), QByteArray(sqlState ? sqlState : ""));
        }
        last = std::move(result);
    }
    // A statement ended by the server's end (a restart, an idle transaction's limit) leaves no connection.
    if (failure && PQstatus(conn) == CONNECTION_BAD)
        throw ETeamUnreachable(failure->Message());
    if (failure)
        throw *failure;
    if (!last)
        throw LastFailure();
    return last;
}

bool TPgConnection::InTransaction() const {
    if (!m_conn || PQstatus(m_conn.get()) != CONNECTION_OK)
        return false;
    const PGTransactionStatusType status = PQtransactionStatus(m_conn.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

void TPgConnection::WaitForSocket(bool forReading, bool forWriting, qint64 deadline, bool connecting) {
    for (;;) {
        const int socket = PQsocket(m_conn.get());
        if (socket < 0)
            throw LastFailure();
        const qint64 left = deadline - NowMs();
        if (left <= 0)
            GiveUp(connecting);
        pollfd request{};
        request.fd = socket;
        request.events = static_cast<short>((forReading ? POLLIN : 0) | (forWriting ? POLLOUT : 0));
        const int ready = poll(&request, 1, static_cast<int>(left));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR) {
            throw ETeamUnreachable(
                Failure(
                    QStringLiteral("не удалось дождаться общей базы: %1").arg(QString::fromLocal8Bit(strerror(errno))))
                    .Message());
        }
    }
}

void TPgConnection::GiveUp(bool connecting) {
    // A statement still under way cannot be abandoned on a connection that is kept: the connection goes,
    // and with it the server rolls back whatever transaction it held.
    m_conn.reset();
    const QString seconds = QString::number(LimitMs() / 1000.0);
    if (connecting)
        throw ETeamUnreachable(
            Failure(QStringLiteral("общая база не ответила за %1 с при соединении").arg(seconds)).Message());
    throw ETeamUnreachable(Failure(QStringLiteral("общая база не ответила за %1 с").arg(seconds)).Message());
}

ETeamUnreachable TPgConnection::LastFailure() const {
    const QString message = m_conn ? QString::fromUtf8(PQerrorMessage(m_conn.get())) : QString();
    return ETeamUnreachable(
        Failure(message.trimmed().isEmpty() ? QStringLiteral("соединение с общей базой потеряно") : message).Message());
}

void TPgConnection::FailToConnect() const {
    QString message = QString::fromUtf8(PQerrorMessage(m_conn.get()));
    // A server that answered said why with a SQLSTATE ("FATAL:  28P01: password ..."); none: no server did.
    static const QRegularExpression kCode(QStringLiteral(":  ([0-9A-Z]{5}): "));
    const QRegularExpressionMatch code = kCode.match(message);
    // The place in the server's source is nothing for the user, nor is the code once read.
    static const QRegularExpression kLocation(QStringLiteral("\\n?LOCATION:[^\\n]*"));
    message.remove(kLocation);
    if (code.hasMatch())
        message.replace(code.capturedStart(), code.capturedLength(), QStringLiteral(":  "));
    const ETeamError failure =
        Failure(message.trimmed().isEmpty() ? QStringLiteral("соединение с общей базой потеряно") : message);
    // No password to give the server that asked for one is the user's to set, as a wrong one is.
    if (PQconnectionNeedsPassword(m_conn.get()))
        throw failure;
    if (!code.hasMatch() || ServerAway(code.captured(1)))
        throw ETeamUnreachable(failure.Message());
    throw failure;
}

ETeamError TPgConnection::Failure(const QString& reason) const {
    return ETeamError(OneLineWithoutPassword(reason, m_conninfo));
}

} // namespace team
