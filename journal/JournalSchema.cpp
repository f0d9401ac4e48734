#include "journal/JournalSchema.h"

#include <QString>

namespace journal {

namespace {

// Marks the file as ours, so that a foreign database at the journal's path is refused instead of
// having our tables added to it.
constexpr int kApplicationId = 0x56454A31; // "VEJ1"
constexpr int kSchemaVersion = 8;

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
    csv_path BLOB NOT NULL,
    closed_rows INTEGER NOT NULL DEFAULT 0);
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
    csv_path BLOB NOT NULL,
    delivered_run_id INTEGER NOT NULL DEFAULT 0,
    token INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    reason BLOB,
    pushable INTEGER NOT NULL DEFAULT 1);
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
)sql"
                                // Version 5's as well, by the upgrade from 4. A run's list pages hold
                                // their links as one blob (see JournalRuns.cpp): a page is written and
                                // read whole. A search's complete runs and the cards they saw are kept
                                // as one row each, updated in place, so the journal grows by one row
                                // per complete run and one per card it had never seen.
                                R"sql(
CREATE TABLE IF NOT EXISTS run_list_pages(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL,
    page_url BLOB NOT NULL,
    loaded INTEGER NOT NULL,
    links BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS run_list_pages_by_run ON run_list_pages(run_id, id);
CREATE TABLE IF NOT EXISTS complete_runs(
    search BLOB NOT NULL,
    started_at_ms INTEGER NOT NULL,
    open_cards INTEGER,
    new_rows INTEGER,
    changed_rows INTEGER,
    closed_rows INTEGER,
    median_from REAL,
    median_to REAL,
    currency BLOB,
    PRIMARY KEY(search, started_at_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS seen_cards(
    search BLOB NOT NULL,
    card_url BLOB NOT NULL,
    last_seen_ms INTEGER NOT NULL,
    place INTEGER NOT NULL,
    PRIMARY KEY(search, card_url)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS seen_cards_by_time ON seen_cards(search, last_seen_ms);
CREATE TABLE IF NOT EXISTS reported_closed(
    search BLOB NOT NULL,
    card_url BLOB NOT NULL,
    PRIMARY KEY(search, card_url)) WITHOUT ROWID;
)sql"
                                // Version 6's as well, by the upgrade from 5: what a complete run saw,
                                // kept for the team database until it has been pushed there, its links
                                // as one blob like a list page's.
                                R"sql(
CREATE TABLE IF NOT EXISTS team_observations(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    team_run_id BLOB NOT NULL UNIQUE,
    observed_by BLOB NOT NULL,
    search BLOB NOT NULL,
    started_at_ms INTEGER NOT NULL,
    links BLOB NOT NULL,
    token INTEGER NOT NULL DEFAULT 0,
    full INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    reason BLOB,
    delivered_run_id INTEGER NOT NULL DEFAULT 0,
    open_rows INTEGER,
    new_rows INTEGER,
    changed_rows INTEGER,
    closed_rows INTEGER,
    median_from REAL,
    median_to REAL,
    currency BLOB);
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

// Versions 3 and 4 made the history without the count of closed cards; version 2 had no history,
// and its upgrade makes the table whole. Nothing was judged closed before version 5.
constexpr const char* kUpgradeFrom4 = R"sql(
ALTER TABLE delivered_runs ADD COLUMN closed_rows INTEGER NOT NULL DEFAULT 0;
)sql";

// Versions 4 and 5 kept a team delivery without a way to its run in the history, whose count of
// closed cards the team is told when the delivery is pushed: theirs push 0, as they always did.
// Before version 4 the outbox did not exist, and the schema makes it whole.
constexpr const char* kUpgradeFrom5 = R"sql(
ALTER TABLE team_deliveries ADD COLUMN delivered_run_id INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 6 kept no claim's fencing number (its runs held none), no failed attempts of a push, and every
// kept delivery was pushable at once. An observation of version 6 claims no full run: whether it asked
// for every card is not known.
constexpr const char* kUpgradeDeliveriesFrom6 = R"sql(
ALTER TABLE team_deliveries ADD COLUMN token INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_deliveries ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_deliveries ADD COLUMN reason BLOB;
ALTER TABLE team_deliveries ADD COLUMN pushable INTEGER NOT NULL DEFAULT 1;
)sql";
constexpr const char* kUpgradeObservationsFrom6 = R"sql(
ALTER TABLE team_observations ADD COLUMN token INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN full INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN reason BLOB;
)sql";

// Version 7 kept no figures of a complete run for the team's trend: an observation of version 7 has
// none, and no delivered run to take its closed count from.
constexpr const char* kUpgradeObservationsFrom7 = R"sql(
ALTER TABLE team_observations ADD COLUMN delivered_run_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN open_rows INTEGER;
ALTER TABLE team_observations ADD COLUMN new_rows INTEGER;
ALTER TABLE team_observations ADD COLUMN changed_rows INTEGER;
ALTER TABLE team_observations ADD COLUMN closed_rows INTEGER;
ALTER TABLE team_observations ADD COLUMN median_from REAL;
ALTER TABLE team_observations ADD COLUMN median_to REAL;
ALTER TABLE team_observations ADD COLUMN currency BLOB;
)sql";

// Versions 5 to 7 kept a complete run by its start alone: its figures stay NULL, and its trend row shows
// what its delivery says. Before version 5 the table did not exist, and the schema makes it whole.
constexpr const char* kUpgradeCompleteRunsFrom7 = R"sql(
ALTER TABLE complete_runs ADD COLUMN open_cards INTEGER;
ALTER TABLE complete_runs ADD COLUMN new_rows INTEGER;
ALTER TABLE complete_runs ADD COLUMN changed_rows INTEGER;
ALTER TABLE complete_runs ADD COLUMN closed_rows INTEGER;
ALTER TABLE complete_runs ADD COLUMN median_from REAL;
ALTER TABLE complete_runs ADD COLUMN median_to REAL;
ALTER TABLE complete_runs ADD COLUMN currency BLOB;
)sql";

using TWriteTransaction = TConnection::TWriteTransaction;

// What the file says of itself before anything is written into it.
struct TFileIdentity {
    bool fresh = false; // an empty file, or none: the schema is still to be made
    qint64 version = 0;
};

TFileIdentity CheckIdentity(TConnection& db) {
    // The first read of the file: garbage in place of a database is found here.
    const qint64 applicationId = db.PragmaInteger("PRAGMA application_id", kCannotOpen);
    const qint64 version = db.PragmaInteger("PRAGMA user_version", kCannotOpen);
    const qint64 objects = db.PragmaInteger("SELECT count(*) FROM sqlite_schema", kCannotOpen);
    if (applicationId != kApplicationId && (applicationId != 0 || objects != 0))
        db.FailWith(kCannotOpen, QStringLiteral("Файл не является журналом этой программы."));
    if (version > kSchemaVersion)
        db.FailWith(kCannotOpen, QStringLiteral("Журнал записан более новой версией программы."));
    return {applicationId == 0, version};
}

void UseWalWithFullSync(TConnection& db) {
    // A file system without shared memory for WAL keeps the rollback journal, which with
    // synchronous=FULL is just as safe against a power cut, only slower.
    {
        SqliteStmtPtr mode = db.Prepare("PRAGMA journal_mode=WAL");
        if (sqlite3_step(mode.get()) != SQLITE_ROW)
            db.Fail(kCannotOpen);
    }
    db.Exec("PRAGMA synchronous=FULL", kCannotOpen);
}

void CreateSchema(TConnection& db) {
    TWriteTransaction transaction(db);
    db.Exec(kSchema, kCannotOpen);
    db.Exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId).toUtf8().constData(), kCannotOpen);
    db.Exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData(), kCannotOpen);
    transaction.Commit();
}

void CheckIntegrity(TConnection& db) {
    SqliteStmtPtr check = db.Prepare("PRAGMA quick_check");
    if (sqlite3_step(check.get()) != SQLITE_ROW)
        db.Fail(kCannotOpen);
    const QString verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
    // The verdict's first entry spans several lines; the message must stay one log line.
    if (verdict != QLatin1String("ok"))
        db.FailWith(kCannotOpen, QStringLiteral("Файл повреждён: %1").arg(verdict.simplified()));
}

void Upgrade(TConnection& db) {
    // All or nothing: a failure half-way leaves the file as the older program can still read it.
    TWriteTransaction transaction(db);
    // Read again under the write lock: another window may have upgraded the file meanwhile.
    const qint64 version = db.PragmaInteger("PRAGMA user_version", kCannotOpen);
    if (version < kSchemaVersion) {
        if (version < 2)
            db.Exec(kUpgradeFrom1, kCannotOpen);
        if (version < 3)
            db.Exec(kUpgradeFrom2, kCannotOpen);
        else if (version < 5)
            db.Exec(kUpgradeFrom4, kCannotOpen);
        if (version >= 4 && version < 6)
            db.Exec(kUpgradeFrom5, kCannotOpen);
        if (version >= 4 && version < 7)
            db.Exec(kUpgradeDeliveriesFrom6, kCannotOpen);
        if (version == 6)
            db.Exec(kUpgradeObservationsFrom6, kCannotOpen);
        if (version >= 6)
            db.Exec(kUpgradeObservationsFrom7, kCannotOpen);
        if (version >= 5)
            db.Exec(kUpgradeCompleteRunsFrom7, kCannotOpen);
        // Makes the tables of every later version.
        db.Exec(kSchema, kCannotOpen);
        db.Exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData(), kCannotOpen);
    }
    transaction.Commit();
}

} // namespace

void OpenSchema(TConnection& db) {
    const TFileIdentity identity = CheckIdentity(db);
    UseWalWithFullSync(db);
    if (identity.fresh)
        CreateSchema(db);
    CheckIntegrity(db);
    // Only a sound file is written into.
    if (!identity.fresh && identity.version < kSchemaVersion)
        Upgrade(db);
}

} // namespace journal
