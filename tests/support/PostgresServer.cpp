/*
 * Runs a throwaway PostgreSQL cluster for tests and gives each test database its own role and
 * password on it. TPostgresServer picks the newest installed initdb and pg_ctl and builds a
 * cluster in a short /tmp directory on the first Start. It then starts the cluster on a free
 * loopback port and can stop it or kill it; the tools run as nobody when the tests run as root.
 * SharedPostgresServer keeps one started server per process. Each TTeamDatabase creates a numbered
 * role and database there and points PGPASSFILE at its own password file until it is destroyed.
 * TPostgresSession runs SQL through libpq and returns every value as a string.
 */
#include "support/PostgresServer.h"

#include "support/TestTime.h"
#include "team/PgHandles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

[[noreturn]] void Throw(const QString& message) {
    throw std::runtime_error(("test PostgreSQL server: " + message).toStdString());
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// The unprivileged account the server runs as when the tests run as root.
const passwd& Nobody() {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        Throw(QStringLiteral("no user nobody to run the server as"));
    return *nobody;
}

// A process that is gone or only waits to be reaped.
bool Gone(qint64 pid) {
    // In /proc/<pid>/stat the command name is in parentheses and may itself contain ')' or spaces,
    // so the state is read two bytes past the last ')'. For "123 (postgres) Z 1 …" that is "Z". A
    // missing file or a zombie counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

QList<qint64> ChildrenOf(qint64 parent) {
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // After the command name, field 0 is the state and field 1 is the parent pid. Only direct
        // children are found.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

// A process-wide counter, so every TTeamDatabase gets a distinct number and therefore distinct
// names.
std::atomic<int> g_databases{0};

} // namespace

QString PostgresBinDirectory() {
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The sort is numeric and descending, so "16" comes before "9", where a string sort would put
    // "9" first. A name that is not a number converts to 0 and sorts last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

quint16 FreeLoopbackPort() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
    // is then closed, so the port is only known to be free at that moment; Start retries when it
    // has been taken.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        Throw(QStringLiteral("no socket for a free port"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    if (port == 0)
        Throw(QStringLiteral("no free port on 127.0.0.1"));
    return port;
}

TPostgresServer::TPostgresServer() : m_bin(PostgresBinDirectory()) {
    // A constructed server always has a tool directory; without one, construction throws.
    if (m_bin.isEmpty())
        Throw(QStringLiteral("no initdb and pg_ctl under /usr/lib/postgresql/<version>/bin (package postgresql)"));
}

TPostgresServer::~TPostgresServer() {
    // Stop throws before it clears m_running, so Kill still acts after a failed stop. Every
    // exception is swallowed because one leaving a destructor would call std::terminate.
    try {
        if (m_running)
            Stop();
    } catch (const std::exception&) {
        try {
            Kill();
        } catch (const std::exception&) {
        }
    }
}

void TPostgresServer::RunAsServerUser(const QString& tool, const QStringList& arguments, bool mayFail,
                                      QByteArray* output) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and the working directory point at the cluster's directory, which nobody can write to
    // after MakeCluster. The output channels are merged, so the error text includes both streams.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), m_dir->path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = m_bin + u'/' + tool;
    // PostgreSQL's tools refuse to run as root, so as root each tool runs under setpriv with
    // nobody's uid and gid and no supplementary groups.
    if (RunningAsRoot()) {
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=%1").arg(Nobody().pw_gid),
                                  QStringLiteral("--clear-groups"), program} +
                          arguments);
    } else {
        process.start(program, arguments);
    }
    // On a timeout the process is killed and reaped before the throw.
    if (!process.waitForFinished(int(ScaledMs(120000)))) {
        process.kill();
        process.waitForFinished();
        Throw(tool + QStringLiteral(" did not finish"));
    }
    const QByteArray said = process.readAll();
    // Output is handed back before the exit check, so a caller that passes mayFail can read why a
    // tool failed.
    if (output)
        *output = said;
    if (!mayFail && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0))
        Throw(tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(said));
}

void TPostgresServer::MakeCluster() {
    // The socket's path must stay short (about 100 bytes at most), whatever TMPDIR says.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vpg-XXXXXX"));
    if (!m_dir->isValid())
        Throw(QStringLiteral("no temporary directory"));
    if (RunningAsRoot()) {
        // The tools run as nobody, so the directory must belong to nobody before initdb writes
        // into it.
        const passwd& nobody = Nobody();
        if (QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(nobody.pw_uid).arg(nobody.pw_gid),
                               m_dir->path()}) != 0)
            Throw(QStringLiteral("chown of the temporary directory failed"));
    }
    // Socket connections get trust and TCP connections need a password. So SuperConnInfo connects
    // as postgres with no password, while TcpConnInfo relies on the password file.
    RunAsServerUser(QStringLiteral("initdb"),
                    {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-U"),
                     QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--auth-local=trust"),
                     QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--no-sync"),
                     QStringLiteral("--no-instructions")});
    // Lines appended at the end override earlier settings of the same name in postgresql.conf.
    QFile config(m_dir->filePath(QStringLiteral("data/postgresql.conf")));
    if (!config.open(QIODevice::Append))
        Throw(QStringLiteral("cannot extend postgresql.conf"));
    // Small and fast: the tests' data is thrown away, and a kill is no power cut (the OS keeps what was written;
    // commits stay synchronous, as a crash would lose asynchronous ones).
    config.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%1'\n"
                                "fsync = off\nfull_page_writes = off\n"
                                "shared_buffers = 16MB\nmax_connections = 60\n")
                     .arg(m_dir->path())
                     .toUtf8());
    // Set only after a complete cluster exists, so a later Start reuses it instead of building
    // another.
    m_made = true;
}

void TPostgresServer::Start() {
    if (m_running)
        return;
    if (!m_made)
        MakeCluster();
    const QString data = m_dir->filePath(QStringLiteral("data"));
    const QString log = m_dir->filePath(QStringLiteral("server.log"));
    QByteArray said;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A restart keeps its port, so that the connection strings handed out stay good.
        if (attempt > 0 || m_port == 0)
            m_port = FreeLoopbackPort();
        // Failure is allowed here because success is judged by the postmaster pid file and the log
        // rather than by pg_ctl's exit code.
        RunAsServerUser(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), data, QStringLiteral("-l"), log, QStringLiteral("-w"),
                         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                         QStringLiteral("-p %1").arg(m_port), QStringLiteral("start")},
                        true, &said);
        QFile logFile(log);
        const QByteArray logText = logFile.open(QIODevice::ReadOnly) ? logFile.readAll() : QByteArray();
        if (PostmasterPid() > 0 && !Gone(PostmasterPid())) {
            m_running = true;
            // pg_ctl's word that the server is ready, checked by a connection of our own.
            Exec(QStringLiteral("SELECT 1"));
            return;
        }
        // Another process took the port between our look and the server's bind: try another.
        if (!logText.contains("could not bind") && !logText.contains("already in use"))
            Throw(QStringLiteral("pg_ctl start failed: %1\n%2")
                      .arg(QString::fromLocal8Bit(said), QString::fromLocal8Bit(logText.right(2000))));
    }
    Throw(QStringLiteral("no free port after 10 tries"));
}

void TPostgresServer::Stop() {
    if (!m_running)
        return;
    // A throw here leaves m_running set, which the destructor relies on to fall back to Kill.
    RunAsServerUser(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
                     QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    m_running = false;
}

void TPostgresServer::Kill() {
    if (!m_running)
        return;
    // The pid is read before the processes die. Children are found through their parent, so the
    // postmaster must still exist when ChildrenOf runs.
    const qint64 postmaster = PostmasterPid();
    QList<qint64> processes = ChildrenOf(postmaster);
    processes.prepend(postmaster);
    for (qint64 pid : processes)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms until every process is gone or a zombie, and throws after the scaled 10
    // seconds.
    while (!std::all_of(processes.begin(), processes.end(), Gone)) {
        if (waited.elapsed() > ScaledMs(10000))
            Throw(QStringLiteral("killed server processes do not go away"));
        QThread::msleep(10);
    }
    // A killed postmaster that nobody reaps still looks alive to the next one's lock file check.
    QFile::remove(m_dir->filePath(QStringLiteral("data/postmaster.pid")));
    // The socket lock file is named after the port, so m_port must still hold the port the killed
    // server used.
    QFile::remove(m_dir->filePath(QStringLiteral(".s.PGSQL.%1.lock").arg(m_port)));
    m_running = false;
}

// The first line of postmaster.pid is the pid; an unreadable file gives 0.
qint64 TPostgresServer::PostmasterPid() const {
    QFile pidFile(m_dir->filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    return pidFile.readLine().trimmed().toLongLong();
}

QString TPostgresServer::SuperConnInfo(const QString& db) const {
    // A host that is a directory makes libpq use the Unix socket in it, where initdb set trust.
    return QStringLiteral("host=%1 port=%2 user=postgres dbname=%3").arg(m_dir->path()).arg(m_port).arg(db);
}

QList<QStringList> TPostgresServer::Exec(const QString& sql, const QString& db) const {
    return TPostgresSession(SuperConnInfo(db)).Exec(sql);
}

struct TPostgresSession::TConnection {
    team::TPgConnHandle conn;
};

// A failed connection throws with libpq's message.
TPostgresSession::TPostgresSession(const QString& conninfo) : m_conn(std::make_unique<TConnection>()) {
    m_conn->conn.reset(PQconnectdb(conninfo.toUtf8().constData()));
    if (PQstatus(m_conn->conn.get()) != CONNECTION_OK)
        Throw(QStringLiteral("connection: %1").arg(QString::fromUtf8(PQerrorMessage(m_conn->conn.get()))));
}

TPostgresSession::~TPostgresSession() = default;

// Both command results and row results are accepted; anything else throws with the SQL text. libpq
// gives an empty string for NULL, so NULL and '' look alike in the rows.
QList<QStringList> TPostgresSession::Exec(const QString& sql) {
    PGconn* conn = m_conn->conn.get();
    team::TPgResult result(PQexec(conn, sql.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        Throw(QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(PQresultErrorMessage(result.get()))));
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        QStringList values;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values.append(QString::fromUtf8(PQgetvalue(result.get(), row, column)));
        rows.append(values);
    }
    return rows;
}

void TPostgresServer::CreateTeamDatabase(const QString& role, const QString& password, const QString& db) {
    // Single quotes are doubled for the SQL literal, e.g. O'k becomes 'O''k'. Role and database
    // names go between double quotes as given.
    QString quoted = password;
    quoted.replace(u'\'', QStringLiteral("''"));
    Exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(role, quoted));
    Exec(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\"").arg(db, role));
}

QString TPostgresServer::TcpConnInfo(const QString& role, const QString& db) const {
    // No password here: libpq reads it from the file that PGPASSFILE names.
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3").arg(m_port).arg(role, db);
}

TPostgresServer& SharedPostgresServer() {
    // The static is built once. Start is called every time, returning at once when the server runs
    // and bringing a stopped or killed server back on its old port.
    static TPostgresServer server;
    server.Start();
    return server;
}

TTeamDatabase::TTeamDatabase() {
    // The old value is saved before anything else, so the destructor can restore it even when no
    // server is available and the other members stay empty.
    m_hadPassFile = qEnvironmentVariableIsSet("PGPASSFILE");
    m_oldPassFile = qgetenv("PGPASSFILE");
    if (PostgresBinDirectory().isEmpty())
        return;
    // The first database gets team_1, teamdb_1 and Pw-1-x7q.
    const int number = ++g_databases;
    role = QStringLiteral("team_%1").arg(number);
    db = QStringLiteral("teamdb_%1").arg(number);
    password = QStringLiteral("Pw-%1-x7q").arg(number);
    TPostgresServer& server = SharedPostgresServer();
    server.CreateTeamDatabase(role, password, db);
    conninfo = server.TcpConnInfo(role, db);
    WritePassFile(password);
    // PGPASSFILE is process-wide, so the most recently built database's file is the one in force.
    qputenv("PGPASSFILE", m_passDir.filePath(QStringLiteral("pgpass")).toLocal8Bit());
}

TTeamDatabase::~TTeamDatabase() {
    if (m_hadPassFile)
        qputenv("PGPASSFILE", m_oldPassFile);
    else
        qunsetenv("PGPASSFILE");
}

void TTeamDatabase::WritePassFile(const QString& passwordToWrite) const {
    QFile file(m_passDir.filePath(QStringLiteral("pgpass")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Throw(QStringLiteral("cannot write the password file"));
    // libpq ignores a password file that group or others can read, hence owner-only permissions. A
    // line reads host:port:database:user:password.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QStringLiteral("127.0.0.1:%1:%2:%3:%4\n")
                   .arg(SharedPostgresServer().Port())
                   .arg(db, role, passwordToWrite)
                   .toUtf8());
}

QList<QStringList> TTeamDatabase::Exec(const QString& sql) const {
    // Runs as the superuser over the socket in this database, not as the test's role.
    return SharedPostgresServer().Exec(sql, db);
}

} // namespace testsupport
