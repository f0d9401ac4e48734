/*
 * Keeps team deliveries and the observations of complete runs in the journal until they have been
 * pushed to the team database, and reads them back in the order they were kept. A delivery is
 * written unpushable, with a lock file named after its delivered run; the caller holds that lock
 * through Hold and marks the delivery pushable through Release once the run's closed cards are
 * counted. RecoverUnpushable releases deliveries whose locking program has died. Failed pushes add
 * to a row's attempts and record a reason; Remove and RemoveObservation drop a row once it has
 * been pushed.
 */
#include "journal/JournalTeamOutbox.h"

#include "journal/JournalDeliveries.h"
#include "journal/JournalRuns.h"

#include <QDir>

namespace journal {

namespace {

// Ids are never reused (AUTOINCREMENT), so ordering by them gives the order of delivery even when
// the clock was set back in between.
constexpr const char* kInsertTeamDelivery =
    "INSERT INTO team_deliveries(team_run_id, delivered_by, search, started_at_ms, delivered_at_ms, row_count, "
    "new_rows, changed_rows, csv_path, delivered_run_id, token, pushable) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0)";
// Rows point at their delivery by the delivery's own id, which Keep takes from LastInsertId right
// after the delivery's insert.
constexpr const char* kInsertTeamRow =
    "INSERT INTO team_delivery_rows(delivery_id, card_url, vac_name, firm_name, duty, salary, fio, phone, site) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The closed count is the history's: the run counts its closed cards once its workbook stands, after
// the delivery was kept. A delivery kept before the link existed has none (0).
constexpr const char* kSelectTeamDeliveries =
    "SELECT t.id, t.team_run_id, t.delivered_by, t.search, t.started_at_ms, t.delivered_at_ms, t.row_count, "
    "t.new_rows, t.changed_rows, t.csv_path, coalesce(h.closed_rows, 0), t.token, t.attempts, t.reason, t.pushable "
    "FROM team_deliveries t LEFT JOIN delivered_runs h ON h.id = t.delivered_run_id ORDER BY t.id";
constexpr const char* kSelectTeamRows = "SELECT card_url, vac_name, firm_name, duty, salary, fio, phone, site "
                                        "FROM team_delivery_rows WHERE delivery_id = ?1 ORDER BY id";
constexpr const char* kCountTeamDeliveries = "SELECT count(*) FROM team_deliveries";
constexpr const char* kDeleteTeamRows =
    "DELETE FROM team_delivery_rows WHERE delivery_id IN (SELECT id FROM team_deliveries WHERE team_run_id = ?1)";
constexpr const char* kDeleteTeamDelivery = "DELETE FROM team_deliveries WHERE team_run_id = ?1";
constexpr const char* kInsertObservation =
    "INSERT INTO team_observations(team_run_id, observed_by, search, started_at_ms, links, token, full, "
    "delivered_run_id, open_rows, new_rows, changed_rows, closed_rows, median_from, median_to, currency) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// The closed count of a run that delivered is the history's, as for its delivery: the run counts its
// closed cards once its workbook stands, after the observation was kept.
constexpr const char* kSelectObservations =
    "SELECT o.id, o.team_run_id, o.observed_by, o.search, o.started_at_ms, o.links, o.token, o.full, o.attempts, "
    "o.reason, o.open_rows, o.new_rows, o.changed_rows, coalesce(h.closed_rows, o.closed_rows), o.median_from, "
    "o.median_to, o.currency FROM team_observations o LEFT JOIN delivered_runs h ON h.id = o.delivered_run_id "
    "ORDER BY o.id";
constexpr const char* kCountObservations = "SELECT count(*) FROM team_observations";
constexpr const char* kDeleteObservation = "DELETE FROM team_observations WHERE team_run_id = ?1";
constexpr const char* kFailDelivery =
    "UPDATE team_deliveries SET attempts = attempts + 1, reason = ?2 WHERE team_run_id = ?1";
constexpr const char* kFailObservation =
    "UPDATE team_observations SET attempts = attempts + 1, reason = ?2 WHERE team_run_id = ?1";
// Matches by the delivered run, not by the team run id, so every delivery kept for that run
// becomes pushable.
constexpr const char* kReleaseDelivery = "UPDATE team_deliveries SET pushable = 1 WHERE delivered_run_id = ?1";
constexpr const char* kSelectUnpushable = "SELECT delivered_run_id FROM team_deliveries WHERE pushable = 0";

} // namespace

// Each statement is prepared once here and reused, so this must run after the schema is in place
// and before any other method.
void TTeamOutbox::PrepareStatements() {
    m_insertTeamDelivery = m_db.Prepare(kInsertTeamDelivery);
    m_insertTeamRow = m_db.Prepare(kInsertTeamRow);
    m_selectTeamDeliveries = m_db.Prepare(kSelectTeamDeliveries);
    m_selectTeamRows = m_db.Prepare(kSelectTeamRows);
    m_countTeamDeliveries = m_db.Prepare(kCountTeamDeliveries);
    m_deleteTeamRows = m_db.Prepare(kDeleteTeamRows);
    m_deleteTeamDelivery = m_db.Prepare(kDeleteTeamDelivery);
    m_insertObservation = m_db.Prepare(kInsertObservation);
    m_selectObservations = m_db.Prepare(kSelectObservations);
    m_countObservations = m_db.Prepare(kCountObservations);
    m_deleteObservation = m_db.Prepare(kDeleteObservation);
    m_failDelivery = m_db.Prepare(kFailDelivery);
    m_failObservation = m_db.Prepare(kFailObservation);
    m_releaseDelivery = m_db.Prepare(kReleaseDelivery);
    m_selectUnpushable = m_db.Prepare(kSelectUnpushable);
}

// For a delivered run 42 the lock is the journal's path followed by ".delivery-42.lock", one per
// run beside the journal file.
QString TTeamOutbox::LockPath(qint64 deliveredRunId) const {
    return m_db.Path() + QStringLiteral(".delivery-%1.lock").arg(deliveredRunId);
}

std::unique_ptr<QLockFile> TTeamOutbox::Keep(const TTeamTag& tag, const TDeliveredRun& run, const QString& search,
                                             const QList<VacancyRow>& rows, qint64 deliveredRunId) {
    // The delivery goes in with pushable 0, so no push takes it before its run has counted its
    // closed cards.
    m_db.Execute(m_insertTeamDelivery.get(), tag.runId, tag.by, search, run.startedAt, run.deliveredAt, run.rows,
                 run.newRows, run.changedRows, run.csvPath, deliveredRunId, tag.token);
    const qint64 deliveryId = m_db.LastInsertId();
    // Every row as delivered, repeats included: the team's store decides for itself which occurrence counts.
    for (const VacancyRow& row : rows)
        InsertRow(m_db, m_insertTeamRow.get(), deliveryId, row);
    // Locked before it becomes visible, so that no other program takes it for one a crash left behind.
    auto lock = std::make_unique<QLockFile>(LockPath(deliveredRunId));
    // A stale time of 0 keeps a lock from being judged stale by its age alone, and tryLock(0)
    // makes one attempt without waiting.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        m_db.FailWith(kCannotWrite, QStringLiteral("Не удалось создать файл блокировки \"%1\".")
                                        .arg(QDir::toNativeSeparators(LockPath(deliveredRunId))));
    }
    // The lock is handed back rather than held here; the caller passes it to Hold once the
    // transaction has been committed.
    return lock;
}

// Kept in m_held for as long as this object lives, so RecoverUnpushable in this program skips the
// run.
void TTeamOutbox::Hold(qint64 deliveredRunId, std::unique_ptr<QLockFile> lock) {
    m_held[deliveredRunId] = std::move(lock);
}

// Only sets the flag; the lock stays in m_held.
void TTeamOutbox::Release(qint64 deliveredRunId) {
    m_db.Execute(m_releaseDelivery.get(), deliveredRunId);
}

void TTeamOutbox::RecoverUnpushable() {
    QList<qint64> unpushable;
    {
        // The ids are collected and the query finished before any write, so no read is still open
        // while a release transaction runs.
        TQuery query(m_db, m_selectUnpushable.get());
        while (query.Next())
            unpushable.append(query.Integer(0));
    }
    for (const qint64 id : unpushable) {
        if (m_held.count(id) != 0)
            continue;
        // The lock object lives for one pass of the loop, so its file is let go again once the
        // release has been committed.
        QLockFile lock(LockPath(id));
        // Only a dead holder's lock is taken over: a workbook may take long to write.
        lock.setStaleLockTime(0);
        // A live program counts its closed cards yet; a lock that cannot be made leaves it for a later open.
        if (!lock.tryLock(0))
            continue;
        // Each release is its own committed transaction with full sync: with runs 7 and 9
        // unpushable and 7 held here, only 9 is released, and only if its lock can be taken.
        TConnection::TWriteTransaction transaction(m_db, TConnection::TWriteTransaction::TSync::Full);
        Release(id);
        transaction.Commit();
    }
}

QList<TTeamDelivery> TTeamOutbox::Deliveries() {
    // One snapshot covers the deliveries and all their rows, so a write from another window in
    // between cannot pair a delivery with rows it never had.
    TConnection::TReadTransaction snapshot(m_db);
    QList<TTeamDelivery> deliveries;
    QList<qint64> ids;
    {
        TQuery query(m_db, m_selectTeamDeliveries.get());
        while (query.Next()) {
            ids.append(query.Integer(0));
            // The tag is the team run id, the author and the token; the rows start empty and are
            // filled below; a NULL reason becomes an empty string.
            deliveries.append({{query.Text(1), query.Text(2), query.Integer(11)},
                               DeliveredRunAt(query, 3),
                               {},
                               {query.Int(12), query.IsNull(13) ? QString() : query.Text(13)},
                               query.Flag(14)});
            // Column 10 is the history's closed count, 0 when the delivery has no run in the
            // history.
            deliveries.last().run.closedRows = query.Int(10);
        }
    }
    // The ids list runs in step with deliveries, index for index.
    for (qsizetype k = 0; k < deliveries.size(); ++k)
        deliveries[k].rows = ReadRows(m_db, m_selectTeamRows.get(), ids[k]);
    return deliveries;
}

qint32 TTeamOutbox::Count() {
    TQuery query(m_db, m_countTeamDeliveries.get());
    query.RequireRow();
    return query.Int(0);
}

void TTeamOutbox::Remove(const QString& runId) {
    // Rows first: their delete finds them through the delivery's team run id, so deleting the
    // delivery first would leave them behind. An unknown run id deletes nothing.
    for (sqlite3_stmt* stmt : {m_deleteTeamRows.get(), m_deleteTeamDelivery.get()})
        m_db.Execute(stmt, runId);
}

void TTeamOutbox::Fail(const QString& runId, const QString& reason) {
    // Counts one more attempt and overwrites the reason; a run id that is not kept matches no row
    // and changes nothing.
    m_db.Execute(m_failDelivery.get(), runId, reason);
}

void TTeamOutbox::KeepObservation(const TTeamObservation& observation, const QString& search, qint64 deliveredRunId) {
    const std::optional<TRunFigures>& figures = observation.figures;
    // Without figures all seven figure columns are NULL; with them, only the medians may still be
    // NULL. The seen links are stored as one blob, as a list page's are.
    m_db.Execute(m_insertObservation.get(), observation.tag.runId, observation.tag.by, search, observation.startedAt,
                 LinksBlob(observation.seen), observation.tag.token, qint64(observation.full), deliveredRunId,
                 figures ? std::optional<qint64>(figures->open) : std::nullopt,
                 figures ? std::optional<qint64>(figures->newRows) : std::nullopt,
                 figures ? std::optional<qint64>(figures->changedRows) : std::nullopt,
                 figures ? std::optional<qint64>(figures->closedRows) : std::nullopt,
                 figures ? figures->medianFrom : std::nullopt, figures ? figures->medianTo : std::nullopt,
                 figures ? std::optional<QString>(figures->currency) : std::nullopt);
}

QList<TTeamObservation> TTeamOutbox::Observations() {
    QList<TTeamObservation> observations;
    TQuery query(m_db, m_selectObservations.get());
    while (query.Next()) {
        // A links blob that LinksOfBlob cannot read fails the whole read rather than skipping the
        // observation.
        std::optional<QStringList> seen = LinksOfBlob(query.Bytes(5));
        if (!seen) {
            m_db.FailWith(
                kCannotRead,
                QStringLiteral("Ссылки просмотра поиска для общей базы %1 повреждены.").arg(query.Integer(0)));
        }
        // Columns 1, 2 and 6 make the tag; 8 and 9 are the attempts and the reason.
        observations.append({{query.Text(1), query.Text(2), query.Integer(6)},
                             query.Text(3),
                             query.Time(4),
                             *seen,
                             query.Flag(7),
                             {query.Int(8), query.IsNull(9) ? QString() : query.Text(9)}});
        // Kept with figures, or by a program that had none.
        if (!query.IsNull(10)) {
            // Column 13 takes the history's closed count when the run delivered, otherwise the
            // count stored with the observation.
            observations.last().figures = TRunFigures{query.Int(10),
                                                      query.Int(11),
                                                      query.Int(12),
                                                      query.Int(13),
                                                      query.OptionalReal(14),
                                                      query.OptionalReal(15),
                                                      query.IsNull(16) ? QString() : query.Text(16)};
        }
    }
    return observations;
}

// Counts every observation kept, whatever its attempts.
qint32 TTeamOutbox::ObservationCount() {
    TQuery query(m_db, m_countObservations.get());
    query.RequireRow();
    return query.Int(0);
}

void TTeamOutbox::RemoveObservation(const QString& runId) {
    // Unlike Remove, there are no rows to delete here: an observation's links live in its own row.
    m_db.Execute(m_deleteObservation.get(), runId);
}

void TTeamOutbox::FailObservation(const QString& runId, const QString& reason) {
    m_db.Execute(m_failObservation.get(), runId, reason);
}

} // namespace journal
