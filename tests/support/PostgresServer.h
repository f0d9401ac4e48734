#pragma once

#include "support/RequiredTool.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// The newest version's bin directory under /usr/lib/postgresql that holds initdb and pg_ctl; empty
// when PostgreSQL's server is not installed.
QString PostgresBinDirectory();

// A PostgreSQL server of the test's own, made with the distribution's initdb and pg_ctl (the newest
// version under /usr/lib/postgresql), its data in a temporary directory. It listens on a Unix socket
// in that directory (trust, for the superuser "postgres") and on a free port of 127.0.0.1, where
// every role logs in with a password (scram-sha-256). As root it runs as "nobody": PostgreSQL refuses
// to run as root. The destructor stops it. Failures throw std::runtime_error.
class TPostgresServer {
public:
    TPostgresServer();
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // Starts the server (its cluster is made once) and waits until it takes connections.
    void Start();
    // A clean shutdown, waited for.
    void Stop();
    // Kills the server and every one of its processes at once, as a crash would; Start() recovers it.
    void Kill();

    quint16 Port() const { return m_port; }
    // The superuser over the Unix socket, no password.
    QString SuperConnInfo(const QString& db = QStringLiteral("postgres")) const;
    // Runs SQL as the superuser; every row of the last result, each as its values' texts.
    QList<QStringList> Exec(const QString& sql, const QString& db = QStringLiteral("postgres")) const;
    // A LOGIN role with a password owning a new database.
    void CreateTeamDatabase(const QString& role, const QString& password, const QString& db);
    // The role over TCP, without a password: libpq reads it from PGPASSFILE or ~/.pgpass.
    QString TcpConnInfo(const QString& role, const QString& db) const;

private:
    void MakeCluster();
    void RunAsServerUser(const QString& tool, const QStringList& arguments, bool mayFail = false,
                         QByteArray* output = nullptr) const;
    qint64 PostmasterPid() const;

    QString m_bin;
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_made = false;
    bool m_running = false;
    quint16 m_port = 0;
};

// One connection kept open, for what must span statements (a lock held in an open transaction).
class TPostgresSession {
public:
    explicit TPostgresSession(const QString& conninfo);
    ~TPostgresSession();
    TPostgresSession(const TPostgresSession&) = delete;
    TPostgresSession& operator=(const TPostgresSession&) = delete;

    QList<QStringList> Exec(const QString& sql);

private:
    struct TConnection;
    std::unique_ptr<TConnection> m_conn;
};

// A port of 127.0.0.1 that nothing listened on a moment ago: bound, then closed again.
quint16 FreeLoopbackPort();

// The one server of this test executable, started at first use.
TPostgresServer& SharedPostgresServer();

// A role and its own new database on the shared server, with a password file (mode 0600) that PGPASSFILE
// names while this lives, so that TcpConnInfo() logs in. Each gets fresh names. Without PostgreSQL's
// server it stays empty, so that a test fixture holding one can still be made: the test's
// REQUIRE_POSTGRES() ends the test before it is used.
class TTeamDatabase {
public:
    TTeamDatabase();
    ~TTeamDatabase();
    TTeamDatabase(const TTeamDatabase&) = delete;
    TTeamDatabase& operator=(const TTeamDatabase&) = delete;

    QString role;
    QString password;
    QString db;
    // host=127.0.0.1 port=N user=<role> dbname=<db>
    QString conninfo;

    // Replaces the password file's password for this role, e.g. with a wrong one.
    void WritePassFile(const QString& passwordToWrite) const;
    // SQL as the superuser in this database.
    QList<QStringList> Exec(const QString& sql) const;

private:
    QTemporaryDir m_passDir;
    QByteArray m_oldPassFile;
    bool m_hadPassFile = false;
};

} // namespace testsupport

// Ends the test (or its SetUp) as TOOL_MISSING does when PostgreSQL's server is not installed.
#define REQUIRE_POSTGRES()                                                                                             \
    do {                                                                                                               \
        if (::testsupport::PostgresBinDirectory().isEmpty())                                                           \
            TOOL_MISSING("PostgreSQL's server (initdb and pg_ctl under /usr/lib/postgresql)", "postgresql");           \
    } while (false)
