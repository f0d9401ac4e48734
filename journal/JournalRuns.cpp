/*
 * Stores crawl runs so they can be resumed. Each run's state, position, pending request, collected
 * rows, log lines and list pages sit in rows keyed by the run's id. A run is worked on by one
 * program instance at a time, guarded by a lock file named after its id. m_held keeps the locks
 * this instance owns: Insert takes one for a new run and Hold adopts it, while TakeResumable
 * claims the newest unlocked resumable run for an address. Read loads everything about a run from
 * one read snapshot, and LinksBlob and LinksOfBlob pack and unpack a list page's links.
 */
#include "journal/JournalRuns.h"

#include "text/TextRules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>

#include <cstring>
#include <optional>
#include <vector>

namespace journal {

namespace {

// AUTOINCREMENT keeps ids from ever being reused, so a run's lock file can never be mistaken for
// that of a removed run, and ordering by id gives the order of insertion.
constexpr const char* kInsertRun =
    "INSERT INTO runs(address, started_at_ms, state, list_page_url, next_card_index, stage, vacancy_count, "
    "pending_target, pending_card, pending_failed_attempts, pending_pause_seconds, only_new) "
    "VALUES(?1, ?2, ?3, ?4, 0, 0, 0, X'', 0, 0, 0, ?5)";
// Owner id, address, then the seven values: the layout journal::InsertRow binds.
constexpr const char* kInsertRow = "INSERT INTO vacancy_rows(run_id, card_url, vac_name, firm_name, duty, salary, "
                                   "fio, phone, site) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The run id is ?1 in each update, matching the order in which the methods below pass it first.
constexpr const char* kUpdatePosition =
    "UPDATE runs SET list_page_url = ?2, next_card_index = ?3, stage = ?4, vacancy_count = ?5 WHERE id = ?1";
constexpr const char* kUpdatePending = "UPDATE runs SET pending_target = ?2, pending_card = ?3, "
                                       "pending_failed_attempts = ?4, pending_pause_seconds = ?5 WHERE id = ?1";
constexpr const char* kUpdateState = "UPDATE runs SET state = ?2 WHERE id = ?1";
constexpr const char* kInsertLog = "INSERT INTO log_lines(run_id, line) VALUES(?1, ?2)";
constexpr const char* kDeleteRows = "DELETE FROM vacancy_rows WHERE run_id = ?1";
constexpr const char* kDeleteLog = "DELETE FROM log_lines WHERE run_id = ?1";
constexpr const char* kDeleteRun = "DELETE FROM runs WHERE id = ?1";
// Newest first, so TakeResumable tries the most recent matching run before older ones; the three
// states come in as parameters.
constexpr const char* kFindResumable =
    "SELECT id FROM runs WHERE address = ?1 AND state IN (?2, ?3, ?4) ORDER BY id DESC";
// Column order matches the indices Read uses, 0 to 11.
constexpr const char* kSelectRun =
    "SELECT address, started_at_ms, state, list_page_url, next_card_index, stage, vacancy_count, pending_target, "
    "pending_card, pending_failed_attempts, pending_pause_seconds, only_new FROM runs WHERE id = ?1";
constexpr const char* kSelectRows = "SELECT card_url, vac_name, firm_name, duty, salary, fio, phone, site "
                                    "FROM vacancy_rows WHERE run_id = ?1 ORDER BY id";
constexpr const char* kSelectLog = "SELECT line FROM log_lines WHERE run_id = ?1 ORDER BY id";
// links holds the blob from LinksBlob, and loaded holds 0 or 1.
constexpr const char* kInsertListPage =
    "INSERT INTO run_list_pages(run_id, page_url, loaded, links) VALUES(?1, ?2, ?3, ?4)";
constexpr const char* kSelectListPages =
    "SELECT page_url, loaded, links FROM run_list_pages WHERE run_id = ?1 ORDER BY id";
constexpr const char* kDeleteListPages = "DELETE FROM run_list_pages WHERE run_id = ?1";

// Running is included because the lock file, not the state, shows whether a run is still being
// worked on.
bool IsResumable(TRunState state) {
    return state == TRunState::Running || state == TRunState::Interrupted || state == TRunState::ExportFailed;
}

} // namespace

// Each link's length in UTF-16 units (32 bits) and then its units, all in
// the machine's byte order like every text of the journal. A link may hold any character a page gives,
// so no separator would do.
QByteArray LinksBlob(const QStringList& links) {
    // The link "ab" gives 8 bytes: a 4-byte count of 2, then 4 bytes of units; an empty list gives
    // an empty blob.
    QByteArray blob;
    for (const QString& link : links) {
        // Counts UTF-16 units, not characters, so a character outside the Basic Multilingual Plane
        // adds 2.
        const quint32 units = quint32(link.size());
        blob.append(reinterpret_cast<const char*>(&units), sizeof units);
        blob.append(reinterpret_cast<const char*>(link.utf16()), link.size() * qsizetype(sizeof(QChar)));
    }
    return blob;
}

// Null when the blob is not what LinksBlob makes.
std::optional<QStringList> LinksOfBlob(QByteArrayView blob) {
    QStringList links;
    qsizetype at = 0;
    // An empty blob yields an empty list, not null.
    while (at < blob.size()) {
        quint32 units = 0;
        // Fewer than four bytes left for a count means the blob is cut short.
        if (blob.size() - at < qsizetype(sizeof units))
            return std::nullopt;
        std::memcpy(&units, blob.data() + at, sizeof units);
        at += sizeof units;
        const qsizetype bytes = qsizetype(units) * qsizetype(sizeof(QChar));
        // A count that claims more than remains fails the blob; for example, 5 units need 10
        // bytes.
        if (blob.size() - at < bytes)
            return std::nullopt;
        // Uninitialized because memcpy fills every unit right after.
        QString link(qsizetype(units), Qt::Uninitialized);
        std::memcpy(link.data(), blob.data() + at, std::size_t(bytes));
        links.append(link);
        at += bytes;
    }
    return links;
}

void TRunRecords::PrepareStatements() {
    m_insertRun = m_db.Prepare(kInsertRun);
    m_insertRow = m_db.Prepare(kInsertRow);
    m_updatePosition = m_db.Prepare(kUpdatePosition);
    m_updatePending = m_db.Prepare(kUpdatePending);
    m_updateState = m_db.Prepare(kUpdateState);
    m_insertLog = m_db.Prepare(kInsertLog);
    m_deleteRows = m_db.Prepare(kDeleteRows);
    m_deleteLog = m_db.Prepare(kDeleteLog);
    m_deleteRun = m_db.Prepare(kDeleteRun);
    m_findResumable = m_db.Prepare(kFindResumable);
    m_selectRun = m_db.Prepare(kSelectRun);
    m_selectRows = m_db.Prepare(kSelectRows);
    m_selectLog = m_db.Prepare(kSelectLog);
    m_insertListPage = m_db.Prepare(kInsertListPage);
    m_selectListPages = m_db.Prepare(kSelectListPages);
    m_deleteListPages = m_db.Prepare(kDeleteListPages);
}

// For a journal at /data/j.db and run 7, the lock is /data/j.db.run-7.lock.
QString TRunRecords::LockPath(qint64 runId) const {
    return m_db.Path() + QStringLiteral(".run-%1.lock").arg(runId);
}

void TRunRecords::FailToLock(qint64 runId) const {
    m_db.FailWith(
        kCannotWrite,
        QStringLiteral("Не удалось создать файл блокировки \"%1\".").arg(QDir::toNativeSeparators(LockPath(runId))));
}

void TRunRecords::RequireHeld(qint64 runId) const {
    // Throws for any run whose lock this instance does not keep in m_held.
    if (m_held.find(runId) == m_held.end())
        m_db.FailWith(kCannotWrite, QStringLiteral("Сбор %1 не закреплён за этим запуском программы.").arg(runId));
}

std::optional<TJournalRun> TRunRecords::Read(qint64 runId) {
    // The run row, its rows, its log and its pages come from one snapshot, so a concurrent write
    // is never seen halfway.
    TConnection::TReadTransaction snapshot(m_db);
    TJournalRun run;
    run.id = runId;
    {
        // Each query sits in its own block, so its statement is reset before the next one starts.
        TQuery query(m_db, m_selectRun.get(), runId);
        if (!query.Next())
            return std::nullopt;
        run.address = query.Text(0);
        run.startedAt = query.Time(1);
        // The state is stored as its integer value, as WriteState writes it.
        run.state = static_cast<TRunState>(query.Int(2));
        run.position = {query.Text(3), query.Int(4), query.Int(5), query.Int(6)};
        // A NULL target means that no request is stored as pending.
        if (!query.IsNull(7))
            run.pending = TPendingRequest{query.Text(7), query.Flag(8), query.Int(9), query.Int(10)};
        run.onlyNew = query.Flag(11);
    }
    run.rows = ReadRows(m_db, m_selectRows.get(), runId);
    {
        TQuery log(m_db, m_selectLog.get(), runId);
        while (log.Next())
            run.logLines.append(log.Text(0));
    }
    TQuery pages(m_db, m_selectListPages.get(), runId);
    while (pages.Next()) {
        // A blob that LinksBlob could not have made fails the whole read rather than dropping the
        // page.
        std::optional<QStringList> links = LinksOfBlob(pages.Bytes(2));
        if (!links)
            m_db.FailWith(kCannotRead, QStringLiteral("Ссылки списка вакансий сбора %1 повреждены.").arg(runId));
        run.listPages.append({pages.Text(0), *links, pages.Flag(1)});
    }
    return run;
}

std::optional<TJournalRun> TRunRecords::TakeResumable(const QString& address) {
    std::vector<qint64> candidates;
    {
        // Trimmed as Insert trims, so the address that is stored and the one that is searched for
        // match.
        const QString trimmed = text::Trim(address);
        TQuery query(m_db, m_findResumable.get(), trimmed, qint64(TRunState::Running), qint64(TRunState::Interrupted),
                     qint64(TRunState::ExportFailed));
        while (query.Next())
            candidates.push_back(query.Integer(0));
    }
    for (const qint64 id : candidates) {
        // A run this instance already holds is in use here, so it is not locked a second time.
        if (m_held.count(id) != 0)
            continue;
        auto lock = std::make_unique<QLockFile>(LockPath(id));
        // Only a dead holder makes a lock stale: a run lasts hours, far beyond any age limit.
        lock->setStaleLockTime(0);
        // tryLock(0) returns at once instead of waiting.
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue; // a live window works on it
            // Any other lock error, such as being unable to create the file, throws.
            FailToLock(id);
        }
        // The list was read before the lock: the holder may have finished or removed the run
        // in between, so only what is read under the lock counts.
        std::optional<TJournalRun> run = Read(id);
        // For a run that has ended or vanished, lock is destroyed at the end of this pass, which
        // releases the lock file before the next candidate.
        if (!run || !IsResumable(run->state))
            continue;
        // Once the lock moves into m_held, it stays owned by this instance.
        m_held.emplace(id, std::move(lock));
        return run;
    }
    return std::nullopt;
}

TRunRecords::TNewRun TRunRecords::Insert(const QString& address, const QDateTime& startedAt, bool onlyNew) {
    // The new run starts Running with an empty list page address; the statement zeroes the other
    // position and pending fields.
    m_db.Execute(m_insertRun.get(), text::Trim(address), startedAt, qint64(TRunState::Running), QString(), onlyNew);
    // Read straight after the insert, before any other write can change LastInsertId.
    TNewRun run{m_db.LastInsertId(), nullptr};
    run.lock = std::make_unique<QLockFile>(LockPath(run.id));
    run.lock->setStaleLockTime(0);
    // On failure this throws; on success the lock travels in the returned value, and destroying
    // that value unlocks the file.
    if (!run.lock->tryLock(0))
        FailToLock(run.id);
    return run;
}

qint64 TRunRecords::Hold(TNewRun run) {
    // Only run.lock is moved, so run.id is still valid on the next line.
    m_held.emplace(run.id, std::move(run.lock));
    return run.id;
}

void TRunRecords::InsertRow(qint64 runId, const VacancyRow& row) {
    journal::InsertRow(m_db, m_insertRow.get(), runId, row);
}

void TRunRecords::WritePosition(qint64 runId, const TCrawlPosition& position) {
    Update(m_updatePosition.get(), runId, position.listPageUrl, position.nextCardIndex, position.stage,
           position.vacancyCount);
}

void TRunRecords::AppendLog(qint64 runId, const QString& line) {
    m_db.Execute(m_insertLog.get(), runId, line);
}

void TRunRecords::WritePending(qint64 runId, const TPendingRequest& pending) {
    Update(m_updatePending.get(), runId, pending.target, pending.card, pending.failedAttempts, pending.pauseSeconds);
}

void TRunRecords::WriteState(qint64 runId, TRunState state) {
    Update(m_updateState.get(), runId, qint64(state));
}

void TRunRecords::InsertListPage(qint64 runId, const TSeenListPage& page) {
    m_db.Execute(m_insertListPage.get(), runId, page.url, qint64(page.loaded), LinksBlob(page.links));
}

void TRunRecords::Delete(qint64 runId) {
    // The run's own row goes last, after the rows, log lines and list pages that carry its id.
    for (sqlite3_stmt* stmt : {m_deleteRows.get(), m_deleteLog.get(), m_deleteListPages.get(), m_deleteRun.get()})
        m_db.Execute(stmt, runId);
}

} // namespace journal
