#include "journal/Journal.h"

#include "journal/SqliteHandle.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <map>
#include <vector>

using journal::SqlitePtr;
using journal::SqliteStmtPtr;
using journal::TStatementUse;

namespace {

// Marks the file as ours, so that a foreign database at the journal's path is refused instead of
// having our tables added to it.
constexpr int kApplicationId = 0x56454A31; // "VEJ1"
constexpr int kSchemaVersion = 4;
constexpr int kBusyTimeoutMs = 5000;

// Texts are kept as blobs of UTF-16 code units: a page may put NULs and lone surrogates into a
// value, and a conversion to UTF-8 would change them, so the result file of a resumed run would
// differ from that of an uninterrupted one. The code units are in the machine's byte order; the
// journal never leaves the machine.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    address BLOB NOT NULL,
    started_at_ms INTEGER NOT NULL,
    state INTEGER NOT NULL,
    list_page_url BLOB NOT NULL,
    next_card_index INTEGER NOT NULL,
    stage INTEGER NOT NULL,
    vacancy_count INTEGER NOT NULL,
    pending_target BLOB,
    pending_card INTEGER,
    pending_failed_attempts INTEGER,
    pending_pause_seconds INTEGER,
    only_new INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS runs_by_address ON runs(address, id);
CREATE TABLE IF NOT EXISTS vacancy_rows(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL,
    card_url BLOB NOT NULL,
    vac_name BLOB NOT NULL,
    firm_name BLOB NOT NULL,
    duty BLOB NOT NULL,
    salary BLOB NOT NULL,
    fio BLOB NOT NULL,
    phone BLOB NOT NULL,
    site BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS vacancy_rows_by_run ON vacancy_rows(run_id);
CREATE TABLE IF NOT EXISTS log_lines(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL,
    line BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS log_lines_by_run ON log_lines(run_id);
)sql"
                                // Version 3's tables are made by the upgrade from 2 as well.
                                R"sql(
CREATE TABLE IF NOT EXISTS delivered_cards(
    search BLOB NOT NULL,
    card_url BLOB NOT NULL,
    first_delivered_ms INTEGER NOT NULL,
    last_delivered_ms INTEGER NOT NULL,
    vac_name BLOB NOT NULL,
    firm_name BLOB NOT NULL,
    duty BLOB NOT NULL,
    salary BLOB NOT NULL,
    fio BLOB NOT NULL,
    phone BLOB NOT NULL,
    site BLOB NOT NULL,
    PRIMARY KEY(search, card_url)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS delivered_runs(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    search BLOB NOT NULL,
    started_at_ms INTEGER NOT NULL,
    delivered_at_ms INTEGER NOT NULL,
    row_count INTEGER NOT NULL,
    new_rows INTEGER NOT NULL,
    changed_rows INTEGER NOT NULL,
    csv_path BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS delivered_runs_by_search ON delivered_runs(search, delivered_at_ms);
)sql"
                                // Version 4's as well, by the upgrade from 3.
                                R"sql(
CREATE TABLE IF NOT EXISTS team_deliveries(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    team_run_id BLOB NOT NULL UNIQUE,
    delivered_by BLOB NOT NULL,
    search BLOB NOT NULL,
    started_at_ms INTEGER NOT NULL,
    delivered_at_ms INTEGER NOT NULL,
    row_count INTEGER NOT NULL,
    new_rows INTEGER NOT NULL,
    changed_rows INTEGER NOT NULL,
    csv_path BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS team_delivery_rows(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    delivery_id INTEGER NOT NULL,
    card_url BLOB NOT NULL,
    vac_name BLOB NOT NULL,
    firm_name BLOB NOT NULL,
    duty BLOB NOT NULL,
    salary BLOB NOT NULL,
    fio BLOB NOT NULL,
    phone BLOB NOT NULL,
    site BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS team_delivery_rows_by_delivery ON team_delivery_rows(delivery_id, id);
)sql";

// Version 1 had no pending request: its runs keep NULL there, which tells the reader that only
// their log lines know where they broke off.
constexpr const char* kUpgradeFrom1 = R"sql(
ALTER TABLE runs ADD COLUMN pending_target BLOB;
ALTER TABLE runs ADD COLUMN pending_card INTEGER;
ALTER TABLE runs ADD COLUMN pending_failed_attempts INTEGER;
ALTER TABLE runs ADD COLUMN pending_pause_seconds INTEGER;
)sql";

// Version 2 removed a run once its result was written, so nothing had been delivered before: the
// first run of each search after the upgrade finds every card new. Its runs were all full ones.
constexpr const char* kUpgradeFrom2 = R"sql(
ALTER TABLE runs ADD COLUMN only_new INTEGER NOT NULL DEFAULT 0;
)sql";

// AUTOINCREMENT keeps ids from ever being reused, so a run's lock file can never be mistaken for
// that of a removed run, and ordering by id gives the order of insertion.
constexpr const char* kInsertRun =
    "INSERT INTO runs(address, started_at_ms, state, list_page_url, next_card_index, stage, vacancy_count, "
    "pending_target, pending_card, pending_failed_attempts, pending_pause_seconds, only_new) "
    "VALUES(?1, ?2, ?3, ?4, 0, 0, 0, X'', 0, 0, 0, ?5)";
constexpr const char* kInsertRow = "INSERT INTO vacancy_rows(run_id, card_url, vac_name, firm_name, duty, salary, "
                                   "fio, phone, site) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kUpdatePosition =
    "UPDATE runs SET list_page_url = ?2, next_card_index = ?3, stage = ?4, vacancy_count = ?5 WHERE id = ?1";
constexpr const char* kUpdatePending = "UPDATE runs SET pending_target = ?2, pending_card = ?3, "
                                       "pending_failed_attempts = ?4, pending_pause_seconds = ?5 WHERE id = ?1";
constexpr const char* kUpdateState = "UPDATE runs SET state = ?2 WHERE id = ?1";
constexpr const char* kInsertLog = "INSERT INTO log_lines(run_id, line) VALUES(?1, ?2)";
constexpr const char* kDeleteRows = "DELETE FROM vacancy_rows WHERE run_id = ?1";
constexpr const char* kDeleteLog = "DELETE FROM log_lines WHERE run_id = ?1";
constexpr const char* kDeleteRun = "DELETE FROM runs WHERE id = ?1";
constexpr const char* kFindResumable =
    "SELECT id FROM runs WHERE address = ?1 AND state IN (?2, ?3, ?4) ORDER BY id DESC";
constexpr const char* kSelectRun =
    "SELECT address, started_at_ms, state, list_page_url, next_card_index, stage, vacancy_count, pending_target, "
    "pending_card, pending_failed_attempts, pending_pause_seconds, only_new FROM runs WHERE id = ?1";
constexpr const char* kSelectRows = "SELECT card_url, vac_name, firm_name, duty, salary, fio, phone, site "
                                    "FROM vacancy_rows WHERE run_id = ?1 ORDER BY id";
constexpr const char* kSelectLog = "SELECT line FROM log_lines WHERE run_id = ?1 ORDER BY id";
constexpr const char* kSelectDelivered = "SELECT vac_name, firm_name, duty, salary, fio, phone, site "
                                         "FROM delivered_cards WHERE search = ?1 AND card_url = ?2";
// The key alone: a card's values may lie in overflow pages that a lookup need not read.
constexpr const char* kFindDelivered = "SELECT 1 FROM delivered_cards WHERE search = ?1 AND card_url = ?2";
constexpr const char* kDeliverCard =
    "INSERT INTO delivered_cards(search, card_url, first_delivered_ms, last_delivered_ms, vac_name, firm_name, duty, "
    "salary, fio, phone, site) VALUES(?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(search, card_url) DO UPDATE SET last_delivered_ms = excluded.last_delivered_ms, "
    "vac_name = excluded.vac_name, firm_name = excluded.firm_name, duty = excluded.duty, salary = excluded.salary, "
    "fio = excluded.fio, phone = excluded.phone, site = excluded.site";
constexpr const char* kInsertDeliveredRun =
    "INSERT INTO delivered_runs(search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, csv_path) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kSelectDeliveredRuns =
    "SELECT search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, csv_path FROM delivered_runs "
    "WHERE ?1 IS NULL OR search = ?1 ORDER BY delivered_at_ms DESC, id DESC";
constexpr const char* kSelectDeliveredSearches =
    "SELECT search FROM delivered_runs GROUP BY search ORDER BY max(delivered_at_ms) DESC, max(id) DESC";

// Ids are never reused (AUTOINCREMENT), so ordering by them gives the order of delivery even when
// the clock was set back in between.
constexpr const char* kInsertTeamDelivery =
    "INSERT INTO team_deliveries(team_run_id, delivered_by, search, started_at_ms, delivered_at_ms, row_count, "
    "new_rows, changed_rows, csv_path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertTeamRow =
    "INSERT INTO team_delivery_rows(delivery_id, card_url, vac_name, firm_name, duty, salary, fio, phone, site) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kSelectTeamDeliveries =
    "SELECT id, team_run_id, delivered_by, search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, "
    "csv_path FROM team_deliveries ORDER BY id";
constexpr const char* kSelectTeamRows = "SELECT card_url, vac_name, firm_name, duty, salary, fio, phone, site "
                                        "FROM team_delivery_rows WHERE delivery_id = ?1 ORDER BY id";
constexpr const char* kCountTeamDeliveries = "SELECT count(*) FROM team_deliveries";
constexpr const char* kDeleteTeamRows =
    "DELETE FROM team_delivery_rows WHERE delivery_id IN (SELECT id FROM team_deliveries WHERE team_run_id = ?1)";
constexpr const char* kDeleteTeamDelivery = "DELETE FROM team_deliveries WHERE team_run_id = ?1";

constexpr const char* kCannotOpen = "Cannot open the journal";
constexpr const char* kCannotRead = "Cannot read the journal";
constexpr const char* kCannotWrite = "Cannot write the journal";

bool IsResumable(TRunState state) {
    return state == TRunState::Running || state == TRunState::Interrupted || state == TRunState::ExportFailed;
}

QString DisplayPath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void FailAt(const char* what, const QString& path, const QString& reason) {
    throw EJournalError(QStringLiteral("%1 \"%2\". %3").arg(QLatin1String(what), DisplayPath(path), reason));
}

QString ColumnText(sqlite3_stmt* stmt, int column) {
    const void* data = sqlite3_column_blob(stmt, column);
    const int bytes = sqlite3_column_bytes(stmt, column);
    if (data == nullptr || bytes <= 0)
        return QString();
    return QString(static_cast<const QChar*>(data), bytes / qsizetype(sizeof(QChar)));
}

} // namespace

class TJournal::TImpl {
public:
    explicit TImpl(const QString& path) : m_path(path) {}

    void Open();

    std::optional<TJournalRun> TakeResumable(const QString& address);
    qint64 BeginRun(const QString& address, const QDateTime& startedAt, bool onlyNew);
    void CommitCard(qint64 runId, const VacancyRow& row, const TCrawlPosition& next);
    void SavePosition(qint64 runId, const TCrawlPosition& position);
    void AppendLog(qint64 runId, const QString& line);
    void SavePendingRequest(qint64 runId, const TPendingRequest& pending);
    void SetState(qint64 runId, TRunState state);
    void RemoveRun(qint64 runId);
    void ReleaseRun(qint64 runId);
    QList<TRowStatus> StatusesOf(const QString& search, const QList<VacancyRow>& rows);
    bool WasDelivered(const QString& search, const QString& cardUrl);
    void Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows, qint64 finishedRunId,
                 const std::optional<TTeamTag>& team);
    QList<TDeliveredRun> DeliveredRuns(const QString& search);
    QStringList DeliveredSearches();
    QList<TTeamDelivery> TeamDeliveries();
    qint32 TeamDeliveryCount();
    void RemoveTeamDelivery(const QString& runId);

    const QString& Path() const { return m_path; }

private:
    // BEGIN IMMEDIATE takes the write lock up front: a deferred transaction that reads first
    // would get SQLITE_BUSY at once, without the busy timeout, when another window writes.
    class TWriteTransaction {
    public:
        enum class TSync { Full, AsSet };
        explicit TWriteTransaction(TImpl& journal, TSync sync = TSync::Full) : m_journal(journal) {
            if (sync == TSync::Full)
                journal.RestoreFullSync();
            journal.Exec("BEGIN IMMEDIATE", kCannotWrite);
        }
        ~TWriteTransaction() { m_journal.RollBackIfOpen(); }
        TWriteTransaction(const TWriteTransaction&) = delete;
        TWriteTransaction& operator=(const TWriteTransaction&) = delete;
        void Commit() { m_journal.Exec("COMMIT", kCannotWrite); }

    private:
        TImpl& m_journal;
    };

    // A snapshot for reading a run with its rows and log lines as one consistent whole.
    class TReadTransaction {
    public:
        explicit TReadTransaction(TImpl& journal) : m_journal(journal) { journal.Exec("BEGIN", kCannotRead); }
        ~TReadTransaction() { m_journal.RollBackIfOpen(); }
        TReadTransaction(const TReadTransaction&) = delete;
        TReadTransaction& operator=(const TReadTransaction&) = delete;

    private:
        TImpl& m_journal;
    };

    // Log lines and pending requests are committed without an fsync of their own (see the header);
    // the next card's commit syncs them along with itself, since the WAL is one file written in order.
    class TRelaxedSync {
    public:
        explicit TRelaxedSync(TImpl& journal) : m_journal(journal) {
            journal.Exec("PRAGMA synchronous=NORMAL", kCannotWrite);
            journal.m_syncRelaxed = true;
        }
        ~TRelaxedSync() {
            if (sqlite3_exec(m_journal.m_db.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK)
                m_journal.m_syncRelaxed = false;
        }
        TRelaxedSync(const TRelaxedSync&) = delete;
        TRelaxedSync& operator=(const TRelaxedSync&) = delete;

    private:
        TImpl& m_journal;
    };

    [[noreturn]] void Fail(const char* what) const {
        FailAt(what, m_path, QString::fromUtf8(sqlite3_errmsg(m_db.get())));
    }
    void Exec(const char* sql, const char* what) {
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(what);
    }
    // Should the switch back after a log line have failed, the next durable write must not run
    // without its fsync unnoticed.
    void RestoreFullSync() {
        if (!m_syncRelaxed)
            return;
        Exec("PRAGMA synchronous=FULL", kCannotWrite);
        m_syncRelaxed = false;
    }
    void RollBackIfOpen() {
        // Some failures (a full disk among them) roll the transaction back by themselves.
        if (!sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    SqliteStmtPtr Prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        SqliteStmtPtr owned(stmt);
        if (rc != SQLITE_OK)
            Fail(kCannotOpen);
        return owned;
    }
    qint64 PragmaInteger(const char* sql, const char* what) {
        SqliteStmtPtr stmt = Prepare(sql);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW)
            Fail(what);
        return sqlite3_column_int64(stmt.get(), 0);
    }

    void BindText(sqlite3_stmt* stmt, int index, const QString& value, const char* what) {
        // The value outlives the statement's use (TStatementUse clears the bindings), so SQLite
        // need not copy it.
        const int rc = value.isEmpty()
                           ? sqlite3_bind_zeroblob(stmt, index, 0)
                           : sqlite3_bind_blob64(stmt, index, value.utf16(),
                                                 sqlite3_uint64(value.size()) * sizeof(QChar), SQLITE_STATIC);
        if (rc != SQLITE_OK)
            Fail(what);
    }
    // The seven values after the card's address, from `first` on, in the order every table of rows
    // keeps them.
    void BindValues(sqlite3_stmt* stmt, int first, const VacancyRow& row) {
        const QString* const values[] = {&row.VacName, &row.FirmName, &row.Duty, &row.Salary,
                                         &row.FIO,     &row.Phone,    &row.Site};
        for (const QString* value : values)
            BindText(stmt, first++, *value, kCannotWrite);
    }
    void BindInt(sqlite3_stmt* stmt, int index, qint64 value, const char* what) {
        if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
            Fail(what);
    }
    void StepDone(sqlite3_stmt* stmt, const char* what) {
        if (sqlite3_step(stmt) != SQLITE_DONE)
            Fail(what);
    }
    bool StepRow(sqlite3_stmt* stmt, const char* what) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail(what);
        return false;
    }

    QString LockPath(qint64 runId) const { return m_path + QStringLiteral(".run-%1.lock").arg(runId); }
    void RequireHeld(qint64 runId) const {
        if (m_held.find(runId) == m_held.end())
            FailAt(kCannotWrite, m_path, QStringLiteral("Run %1 is not held by this window.").arg(runId));
    }
    // The run must still exist: an update that touched nothing would otherwise pass for a save.
    void RequireOneChange(qint64 runId) const {
        if (sqlite3_changes(m_db.get()) != 1)
            FailAt(kCannotWrite, m_path, QStringLiteral("Run %1 is missing.").arg(runId));
    }
    // The steps of Open, in their order.
    struct TFileIdentity {
        bool fresh = false; // an empty file, or none: the schema is still to be made
        qint64 version = 0;
    };
    void OpenConnection();
    TFileIdentity CheckIdentity();
    void UseWalWithFullSync();
    void CreateSchema();
    void CheckIntegrity();
    void Upgrade();
    void PrepareStatements();

    void WritePosition(qint64 runId, const TCrawlPosition& position);
    void DeleteRun(qint64 runId);
    std::optional<TJournalRun> ReadRun(qint64 runId);
    void InsertRow(sqlite3_stmt* stmt, qint64 ownerId, const VacancyRow& row);
    void KeepForTeam(const TTeamTag& tag, const TDeliveredRun& run, const QString& search,
                     const QList<VacancyRow>& rows);
    QList<VacancyRow> ReadRows(sqlite3_stmt* stmt, qint64 ownerId);

    QString m_path;
    QMutex m_mutex;
    SqlitePtr m_db;
    SqliteStmtPtr m_insertRun, m_insertRow, m_updatePosition, m_updatePending, m_updateState, m_insertLog;
    SqliteStmtPtr m_deleteRows, m_deleteLog, m_deleteRun;
    SqliteStmtPtr m_findResumable, m_selectRun, m_selectRows, m_selectLog;
    SqliteStmtPtr m_selectDelivered, m_findDelivered, m_deliverCard, m_insertDeliveredRun, m_selectDeliveredRuns,
        m_selectDeliveredSearches;
    SqliteStmtPtr m_insertTeamDelivery, m_insertTeamRow, m_selectTeamDeliveries, m_selectTeamRows,
        m_countTeamDeliveries, m_deleteTeamRows, m_deleteTeamDelivery;
    std::map<qint64, std::unique_ptr<QLockFile>> m_held;
    bool m_syncRelaxed = false;
};

void TJournal::TImpl::Open() {
    OpenConnection();
    const TFileIdentity identity = CheckIdentity();
    UseWalWithFullSync();
    if (identity.fresh)
        CreateSchema();
    CheckIntegrity();
    // Only a sound file is written into.
    if (!identity.fresh && identity.version < kSchemaVersion)
        Upgrade();
    PrepareStatements();
}

void TJournal::TImpl::OpenConnection() {
    if (m_path.isEmpty())
        throw EJournalError(QStringLiteral("%1. No data directory is known.").arg(QLatin1String(kCannotOpen)));
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir))
        FailAt(kCannotOpen, m_path,
               QStringLiteral("Cannot create the directory \"%1\".").arg(QDir::toNativeSeparators(dir)));

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        if (!m_db)
            FailAt(kCannotOpen, m_path, QString::fromUtf8(sqlite3_errstr(rc)));
        Fail(kCannotOpen);
    }
    sqlite3_extended_result_codes(m_db.get(), 1);
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
}

TJournal::TImpl::TFileIdentity TJournal::TImpl::CheckIdentity() {
    // The first read of the file: garbage in place of a database is found here.
    const qint64 applicationId = PragmaInteger("PRAGMA application_id", kCannotOpen);
    const qint64 version = PragmaInteger("PRAGMA user_version", kCannotOpen);
    const qint64 objects = PragmaInteger("SELECT count(*) FROM sqlite_schema", kCannotOpen);
    if (applicationId != kApplicationId && (applicationId != 0 || objects != 0))
        FailAt(kCannotOpen, m_path, QStringLiteral("The file is not a journal of this program."));
    if (version > kSchemaVersion)
        FailAt(kCannotOpen, m_path, QStringLiteral("The journal was written by a newer version of the program."));
    return {applicationId == 0, version};
}

void TJournal::TImpl::UseWalWithFullSync() {
    // A file system without shared memory for WAL keeps the rollback journal, which with
    // synchronous=FULL is just as safe against a power cut, only slower.
    {
        SqliteStmtPtr mode = Prepare("PRAGMA journal_mode=WAL");
        if (sqlite3_step(mode.get()) != SQLITE_ROW)
            Fail(kCannotOpen);
    }
    Exec("PRAGMA synchronous=FULL", kCannotOpen);
}

void TJournal::TImpl::CreateSchema() {
    TWriteTransaction transaction(*this);
    Exec(kSchema, kCannotOpen);
    Exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId).toUtf8().constData(), kCannotOpen);
    Exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData(), kCannotOpen);
    transaction.Commit();
}

void TJournal::TImpl::CheckIntegrity() {
    SqliteStmtPtr check = Prepare("PRAGMA quick_check");
    if (sqlite3_step(check.get()) != SQLITE_ROW)
        Fail(kCannotOpen);
    const QString verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
    // The verdict's first entry spans several lines; the message must stay one log line.
    if (verdict != QLatin1String("ok"))
        FailAt(kCannotOpen, m_path, QStringLiteral("The file is damaged: %1").arg(verdict.simplified()));
}

void TJournal::TImpl::Upgrade() {
    // All or nothing: a failure half-way leaves the file as the older program can still read it.
    TWriteTransaction transaction(*this);
    // Read again under the write lock: another window may have upgraded the file meanwhile.
    const qint64 version = PragmaInteger("PRAGMA user_version", kCannotOpen);
    if (version < kSchemaVersion) {
        if (version < 2)
            Exec(kUpgradeFrom1, kCannotOpen);
        if (version < 3)
            Exec(kUpgradeFrom2, kCannotOpen);
        // Makes the tables of every later version.
        Exec(kSchema, kCannotOpen);
        Exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData(), kCannotOpen);
    }
    transaction.Commit();
}

void TJournal::TImpl::PrepareStatements() {
    // Preparing every statement now also proves that the tables have the columns we need.
    m_insertRun = Prepare(kInsertRun);
    m_insertRow = Prepare(kInsertRow);
    m_updatePosition = Prepare(kUpdatePosition);
    m_updatePending = Prepare(kUpdatePending);
    m_updateState = Prepare(kUpdateState);
    m_insertLog = Prepare(kInsertLog);
    m_deleteRows = Prepare(kDeleteRows);
    m_deleteLog = Prepare(kDeleteLog);
    m_deleteRun = Prepare(kDeleteRun);
    m_findResumable = Prepare(kFindResumable);
    m_selectRun = Prepare(kSelectRun);
    m_selectRows = Prepare(kSelectRows);
    m_selectLog = Prepare(kSelectLog);
    m_selectDelivered = Prepare(kSelectDelivered);
    m_findDelivered = Prepare(kFindDelivered);
    m_deliverCard = Prepare(kDeliverCard);
    m_insertDeliveredRun = Prepare(kInsertDeliveredRun);
    m_selectDeliveredRuns = Prepare(kSelectDeliveredRuns);
    m_selectDeliveredSearches = Prepare(kSelectDeliveredSearches);
    m_insertTeamDelivery = Prepare(kInsertTeamDelivery);
    m_insertTeamRow = Prepare(kInsertTeamRow);
    m_selectTeamDeliveries = Prepare(kSelectTeamDeliveries);
    m_selectTeamRows = Prepare(kSelectTeamRows);
    m_countTeamDeliveries = Prepare(kCountTeamDeliveries);
    m_deleteTeamRows = Prepare(kDeleteTeamRows);
    m_deleteTeamDelivery = Prepare(kDeleteTeamDelivery);
}

std::optional<TJournalRun> TJournal::TImpl::ReadRun(qint64 runId) {
    TReadTransaction snapshot(*this);
    TJournalRun run;
    run.id = runId;
    {
        TStatementUse use(m_selectRun.get());
        BindInt(use.get(), 1, runId, kCannotRead);
        if (!StepRow(use.get(), kCannotRead))
            return std::nullopt;
        run.address = ColumnText(use.get(), 0);
        run.startedAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(use.get(), 1));
        run.state = static_cast<TRunState>(sqlite3_column_int(use.get(), 2));
        run.position.listPageUrl = ColumnText(use.get(), 3);
        run.position.nextCardIndex = sqlite3_column_int(use.get(), 4);
        run.position.stage = sqlite3_column_int(use.get(), 5);
        run.position.vacancyCount = sqlite3_column_int(use.get(), 6);
        if (sqlite3_column_type(use.get(), 7) != SQLITE_NULL)
            run.pending = TPendingRequest{ColumnText(use.get(), 7), sqlite3_column_int(use.get(), 8) != 0,
                                          sqlite3_column_int(use.get(), 9), sqlite3_column_int(use.get(), 10)};
        run.onlyNew = sqlite3_column_int(use.get(), 11) != 0;
    }
    run.rows = ReadRows(m_selectRows.get(), runId);
    {
        TStatementUse use(m_selectLog.get());
        BindInt(use.get(), 1, runId, kCannotRead);
        while (StepRow(use.get(), kCannotRead))
            run.logLines.append(ColumnText(use.get(), 0));
    }
    return run;
}

std::optional<TJournalRun> TJournal::TImpl::TakeResumable(const QString& address) {
    QMutexLocker locker(&m_mutex);
    const QString trimmed = text::Trim(address);
    std::vector<qint64> candidates;
    {
        TStatementUse use(m_findResumable.get());
        BindText(use.get(), 1, trimmed, kCannotRead);
        BindInt(use.get(), 2, qint64(TRunState::Running), kCannotRead);
        BindInt(use.get(), 3, qint64(TRunState::Interrupted), kCannotRead);
        BindInt(use.get(), 4, qint64(TRunState::ExportFailed), kCannotRead);
        while (StepRow(use.get(), kCannotRead))
            candidates.push_back(sqlite3_column_int64(use.get(), 0));
    }
    for (const qint64 id : candidates) {
        if (m_held.count(id) != 0)
            continue;
        auto lock = std::make_unique<QLockFile>(LockPath(id));
        // Only a dead holder makes a lock stale: a run lasts hours, far beyond any age limit.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue; // a live window works on it
            FailAt(kCannotWrite, m_path,
                   QStringLiteral("Cannot create the lock file \"%1\".").arg(QDir::toNativeSeparators(LockPath(id))));
        }
        // The list was read before the lock: the holder may have finished or removed the run
        // in between, so only what is read under the lock counts.
        std::optional<TJournalRun> run = ReadRun(id);
        if (!run || !IsResumable(run->state))
            continue;
        m_held.emplace(id, std::move(lock));
        return run;
    }
    return std::nullopt;
}

qint64 TJournal::TImpl::BeginRun(const QString& address, const QDateTime& startedAt, bool onlyNew) {
    QMutexLocker locker(&m_mutex);
    const QString trimmed = text::Trim(address);
    TWriteTransaction transaction(*this);
    {
        TStatementUse use(m_insertRun.get());
        BindText(use.get(), 1, trimmed, kCannotWrite);
        BindInt(use.get(), 2, startedAt.toMSecsSinceEpoch(), kCannotWrite);
        BindInt(use.get(), 3, qint64(TRunState::Running), kCannotWrite);
        BindText(use.get(), 4, QString(), kCannotWrite);
        BindInt(use.get(), 5, onlyNew ? 1 : 0, kCannotWrite);
        StepDone(use.get(), kCannotWrite);
    }
    const qint64 id = sqlite3_last_insert_rowid(m_db.get());
    // Locked before the run becomes visible, so that no other window sees it Running and unheld.
    auto lock = std::make_unique<QLockFile>(LockPath(id));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        FailAt(kCannotWrite, m_path,
               QStringLiteral("Cannot create the lock file \"%1\".").arg(QDir::toNativeSeparators(LockPath(id))));
    transaction.Commit();
    m_held.emplace(id, std::move(lock));
    return id;
}

void TJournal::TImpl::WritePosition(qint64 runId, const TCrawlPosition& position) {
    TStatementUse use(m_updatePosition.get());
    BindInt(use.get(), 1, runId, kCannotWrite);
    BindText(use.get(), 2, position.listPageUrl, kCannotWrite);
    BindInt(use.get(), 3, position.nextCardIndex, kCannotWrite);
    BindInt(use.get(), 4, position.stage, kCannotWrite);
    BindInt(use.get(), 5, position.vacancyCount, kCannotWrite);
    StepDone(use.get(), kCannotWrite);
    RequireOneChange(runId);
}

// The rows of a run under way and those kept for the team have the same columns, led by their owner's id.
void TJournal::TImpl::InsertRow(sqlite3_stmt* stmt, qint64 ownerId, const VacancyRow& row) {
    TStatementUse use(stmt);
    BindInt(stmt, 1, ownerId, kCannotWrite);
    BindText(stmt, 2, row.CardUrl, kCannotWrite);
    BindValues(stmt, 3, row);
    StepDone(stmt, kCannotWrite);
}

QList<VacancyRow> TJournal::TImpl::ReadRows(sqlite3_stmt* stmt, qint64 ownerId) {
    QList<VacancyRow> rows;
    TStatementUse use(stmt);
    BindInt(stmt, 1, ownerId, kCannotRead);
    while (StepRow(stmt, kCannotRead))
        rows.append({ColumnText(stmt, 0), ColumnText(stmt, 1), ColumnText(stmt, 2), ColumnText(stmt, 3),
                     ColumnText(stmt, 4), ColumnText(stmt, 5), ColumnText(stmt, 6), ColumnText(stmt, 7)});
    return rows;
}

void TJournal::TImpl::CommitCard(qint64 runId, const VacancyRow& row, const TCrawlPosition& next) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TWriteTransaction transaction(*this);
    InsertRow(m_insertRow.get(), runId, row);
    WritePosition(runId, next);
    transaction.Commit();
}

void TJournal::TImpl::SavePosition(qint64 runId, const TCrawlPosition& position) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TWriteTransaction transaction(*this);
    WritePosition(runId, position);
    transaction.Commit();
}

void TJournal::TImpl::AppendLog(qint64 runId, const QString& line) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TRelaxedSync relaxed(*this);
    TWriteTransaction transaction(*this, TWriteTransaction::TSync::AsSet);
    {
        TStatementUse use(m_insertLog.get());
        BindInt(use.get(), 1, runId, kCannotWrite);
        BindText(use.get(), 2, line, kCannotWrite);
        StepDone(use.get(), kCannotWrite);
    }
    transaction.Commit();
}

void TJournal::TImpl::SavePendingRequest(qint64 runId, const TPendingRequest& pending) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TRelaxedSync relaxed(*this);
    TWriteTransaction transaction(*this, TWriteTransaction::TSync::AsSet);
    {
        TStatementUse use(m_updatePending.get());
        BindInt(use.get(), 1, runId, kCannotWrite);
        BindText(use.get(), 2, pending.target, kCannotWrite);
        BindInt(use.get(), 3, pending.card ? 1 : 0, kCannotWrite);
        BindInt(use.get(), 4, pending.failedAttempts, kCannotWrite);
        BindInt(use.get(), 5, pending.pauseSeconds, kCannotWrite);
        StepDone(use.get(), kCannotWrite);
        RequireOneChange(runId);
    }
    transaction.Commit();
}

void TJournal::TImpl::SetState(qint64 runId, TRunState state) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TWriteTransaction transaction(*this);
    {
        TStatementUse use(m_updateState.get());
        BindInt(use.get(), 1, runId, kCannotWrite);
        BindInt(use.get(), 2, qint64(state), kCannotWrite);
        StepDone(use.get(), kCannotWrite);
        RequireOneChange(runId);
    }
    transaction.Commit();
}

void TJournal::TImpl::DeleteRun(qint64 runId) {
    for (sqlite3_stmt* stmt : {m_deleteRows.get(), m_deleteLog.get(), m_deleteRun.get()}) {
        TStatementUse use(stmt);
        BindInt(stmt, 1, runId, kCannotWrite);
        StepDone(stmt, kCannotWrite);
    }
}

void TJournal::TImpl::RemoveRun(qint64 runId) {
    QMutexLocker locker(&m_mutex);
    RequireHeld(runId);
    TWriteTransaction transaction(*this);
    DeleteRun(runId);
    transaction.Commit();
    m_held.erase(runId);
}

void TJournal::TImpl::ReleaseRun(qint64 runId) {
    QMutexLocker locker(&m_mutex);
    m_held.erase(runId);
}

QList<TRowStatus> TJournal::TImpl::StatusesOf(const QString& search, const QList<VacancyRow>& rows) {
    QMutexLocker locker(&m_mutex);
    const QString trimmed = text::Trim(search);
    // Rows repeated in one run are looked up once, so they cannot come out differently.
    QHash<QString, TRowStatus> known;
    QList<TRowStatus> statuses;
    statuses.reserve(rows.size());
    TReadTransaction snapshot(*this);
    for (const VacancyRow& row : rows) {
        auto found = known.constFind(row.CardUrl);
        if (found == known.constEnd()) {
            TStatementUse use(m_selectDelivered.get());
            sqlite3_stmt* s = use.get();
            BindText(s, 1, trimmed, kCannotRead);
            BindText(s, 2, row.CardUrl, kCannotRead);
            TRowStatus status = TRowStatus::New;
            if (StepRow(s, kCannotRead)) {
                const bool same = ColumnText(s, 0) == row.VacName && ColumnText(s, 1) == row.FirmName &&
                                  ColumnText(s, 2) == row.Duty && ColumnText(s, 3) == row.Salary &&
                                  ColumnText(s, 4) == row.FIO && ColumnText(s, 5) == row.Phone &&
                                  ColumnText(s, 6) == row.Site;
                status = same ? TRowStatus::Same : TRowStatus::Changed;
            }
            found = known.insert(row.CardUrl, status);
        }
        statuses.append(*found);
    }
    return statuses;
}

bool TJournal::TImpl::WasDelivered(const QString& search, const QString& cardUrl) {
    QMutexLocker locker(&m_mutex);
    TStatementUse use(m_findDelivered.get());
    const QString trimmed = text::Trim(search);
    BindText(use.get(), 1, trimmed, kCannotRead);
    BindText(use.get(), 2, cardUrl, kCannotRead);
    return StepRow(use.get(), kCannotRead);
}

void TJournal::TImpl::Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows, qint64 finishedRunId,
                              const std::optional<TTeamTag>& team) {
    QMutexLocker locker(&m_mutex);
    if (finishedRunId != 0)
        RequireHeld(finishedRunId);
    const QString trimmed = text::Trim(run.search);
    const qint64 deliveredMs = run.deliveredAt.toMSecsSinceEpoch();
    TWriteTransaction transaction(*this);
    // In the list's order, so that a card held twice keeps its last occurrence's values.
    for (const VacancyRow& row : rows) {
        TStatementUse use(m_deliverCard.get());
        sqlite3_stmt* s = use.get();
        BindText(s, 1, trimmed, kCannotWrite);
        BindText(s, 2, row.CardUrl, kCannotWrite);
        BindInt(s, 3, deliveredMs, kCannotWrite);
        BindValues(s, 4, row);
        StepDone(s, kCannotWrite);
    }
    {
        TStatementUse use(m_insertDeliveredRun.get());
        sqlite3_stmt* s = use.get();
        BindText(s, 1, trimmed, kCannotWrite);
        BindInt(s, 2, run.startedAt.toMSecsSinceEpoch(), kCannotWrite);
        BindInt(s, 3, deliveredMs, kCannotWrite);
        BindInt(s, 4, run.rows, kCannotWrite);
        BindInt(s, 5, run.newRows, kCannotWrite);
        BindInt(s, 6, run.changedRows, kCannotWrite);
        BindText(s, 7, run.csvPath, kCannotWrite);
        StepDone(s, kCannotWrite);
    }
    if (team)
        KeepForTeam(*team, run, trimmed, rows);
    if (finishedRunId != 0)
        DeleteRun(finishedRunId);
    transaction.Commit();
    if (finishedRunId != 0)
        m_held.erase(finishedRunId);
}

void TJournal::TImpl::KeepForTeam(const TTeamTag& tag, const TDeliveredRun& run, const QString& search,
                                  const QList<VacancyRow>& rows) {
    {
        TStatementUse use(m_insertTeamDelivery.get());
        sqlite3_stmt* s = use.get();
        BindText(s, 1, tag.runId, kCannotWrite);
        BindText(s, 2, tag.by, kCannotWrite);
        BindText(s, 3, search, kCannotWrite);
        BindInt(s, 4, run.startedAt.toMSecsSinceEpoch(), kCannotWrite);
        BindInt(s, 5, run.deliveredAt.toMSecsSinceEpoch(), kCannotWrite);
        BindInt(s, 6, run.rows, kCannotWrite);
        BindInt(s, 7, run.newRows, kCannotWrite);
        BindInt(s, 8, run.changedRows, kCannotWrite);
        BindText(s, 9, run.csvPath, kCannotWrite);
        StepDone(s, kCannotWrite);
    }
    const qint64 deliveryId = sqlite3_last_insert_rowid(m_db.get());
    // Every row as delivered, repeats included: the team's store decides for itself which occurrence counts.
    for (const VacancyRow& row : rows)
        InsertRow(m_insertTeamRow.get(), deliveryId, row);
}

QList<TTeamDelivery> TJournal::TImpl::TeamDeliveries() {
    QMutexLocker locker(&m_mutex);
    TReadTransaction snapshot(*this);
    QList<TTeamDelivery> deliveries;
    QList<qint64> ids;
    {
        TStatementUse use(m_selectTeamDeliveries.get());
        sqlite3_stmt* s = use.get();
        while (StepRow(s, kCannotRead)) {
            ids.append(sqlite3_column_int64(s, 0));
            TTeamDelivery delivery;
            delivery.tag = {ColumnText(s, 1), ColumnText(s, 2)};
            delivery.run.search = ColumnText(s, 3);
            delivery.run.startedAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 4));
            delivery.run.deliveredAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 5));
            delivery.run.rows = sqlite3_column_int(s, 6);
            delivery.run.newRows = sqlite3_column_int(s, 7);
            delivery.run.changedRows = sqlite3_column_int(s, 8);
            delivery.run.csvPath = ColumnText(s, 9);
            deliveries.append(delivery);
        }
    }
    for (qsizetype k = 0; k < deliveries.size(); ++k)
        deliveries[k].rows = ReadRows(m_selectTeamRows.get(), ids[k]);
    return deliveries;
}

qint32 TJournal::TImpl::TeamDeliveryCount() {
    QMutexLocker locker(&m_mutex);
    TStatementUse use(m_countTeamDeliveries.get());
    if (!StepRow(use.get(), kCannotRead))
        Fail(kCannotRead);
    return sqlite3_column_int(use.get(), 0);
}

void TJournal::TImpl::RemoveTeamDelivery(const QString& runId) {
    QMutexLocker locker(&m_mutex);
    TWriteTransaction transaction(*this);
    for (sqlite3_stmt* stmt : {m_deleteTeamRows.get(), m_deleteTeamDelivery.get()}) {
        TStatementUse use(stmt);
        BindText(stmt, 1, runId, kCannotWrite);
        StepDone(stmt, kCannotWrite);
    }
    transaction.Commit();
}

QList<TDeliveredRun> TJournal::TImpl::DeliveredRuns(const QString& search) {
    QMutexLocker locker(&m_mutex);
    const QString trimmed = text::Trim(search);
    QList<TDeliveredRun> runs;
    TStatementUse use(m_selectDeliveredRuns.get());
    sqlite3_stmt* s = use.get();
    // NULL selects every search; an empty blob would select none.
    if (!trimmed.isEmpty())
        BindText(s, 1, trimmed, kCannotRead);
    while (StepRow(s, kCannotRead)) {
        TDeliveredRun run;
        run.search = ColumnText(s, 0);
        run.startedAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 1));
        run.deliveredAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 2));
        run.rows = sqlite3_column_int(s, 3);
        run.newRows = sqlite3_column_int(s, 4);
        run.changedRows = sqlite3_column_int(s, 5);
        run.csvPath = ColumnText(s, 6);
        runs.append(run);
    }
    return runs;
}

QStringList TJournal::TImpl::DeliveredSearches() {
    QMutexLocker locker(&m_mutex);
    QStringList searches;
    TStatementUse use(m_selectDeliveredSearches.get());
    while (StepRow(use.get(), kCannotRead))
        searches.append(ColumnText(use.get(), 0));
    return searches;
}

QString TJournal::DefaultPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return QString();
    return dir + QStringLiteral("/journal.sqlite");
}

std::unique_ptr<TJournal> TJournal::Open(const QString& path) {
    auto impl = std::make_unique<TImpl>(path);
    impl->Open();
    return std::make_unique<TJournal>(TOpenKey{}, std::move(impl));
}

TJournal::TJournal(TOpenKey, std::unique_ptr<TImpl> impl) : m_impl(std::move(impl)) {}

TJournal::~TJournal() = default;

QString TJournal::Path() const {
    return m_impl->Path();
}

std::optional<TJournalRun> TJournal::TakeResumable(const QString& address) {
    return m_impl->TakeResumable(address);
}

qint64 TJournal::BeginRun(const QString& address, const QDateTime& startedAt, bool onlyNew) {
    return m_impl->BeginRun(address, startedAt, onlyNew);
}

void TJournal::CommitCard(qint64 runId, const VacancyRow& row, const TCrawlPosition& next) {
    m_impl->CommitCard(runId, row, next);
}

void TJournal::SavePosition(qint64 runId, const TCrawlPosition& position) {
    m_impl->SavePosition(runId, position);
}

void TJournal::AppendLog(qint64 runId, const QString& line) {
    m_impl->AppendLog(runId, line);
}

void TJournal::SavePendingRequest(qint64 runId, const TPendingRequest& pending) {
    m_impl->SavePendingRequest(runId, pending);
}

void TJournal::SetState(qint64 runId, TRunState state) {
    m_impl->SetState(runId, state);
}

void TJournal::RemoveRun(qint64 runId) {
    m_impl->RemoveRun(runId);
}

void TJournal::ReleaseRun(qint64 runId) {
    m_impl->ReleaseRun(runId);
}

QList<TRowStatus> TJournal::StatusesOf(const QString& search, const QList<VacancyRow>& rows) {
    return m_impl->StatusesOf(search, rows);
}

bool TJournal::WasDelivered(const QString& search, const QString& cardUrl) {
    return m_impl->WasDelivered(search, cardUrl);
}

void TJournal::Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows, qint64 finishedRunId,
                       const std::optional<TTeamTag>& team) {
    m_impl->Deliver(run, rows, finishedRunId, team);
}

QList<TDeliveredRun> TJournal::DeliveredRuns(const QString& search) {
    return m_impl->DeliveredRuns(search);
}

QStringList TJournal::DeliveredSearches() {
    return m_impl->DeliveredSearches();
}

QList<TTeamDelivery> TJournal::TeamDeliveries() {
    return m_impl->TeamDeliveries();
}

qint32 TJournal::TeamDeliveryCount() {
    return m_impl->TeamDeliveryCount();
}

void TJournal::RemoveTeamDelivery(const QString& runId) {
    m_impl->RemoveTeamDelivery(runId);
}
