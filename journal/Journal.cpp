/*
 * TJournal's public methods are thin wrappers around one TImpl, which owns a connection, a mutex
 * and four record keepers that share the connection: runs, deliveries, team outbox and closed
 * cards. Reads lock the mutex and ask one keeper. Writes go through TImpl::Write, which locks,
 * checks that the named run is held, runs a body in one write transaction, commits, and then runs
 * an after-commit step while still holding the lock. Taking and dropping holds on runs and kept
 * deliveries happens in those after-commit steps, so a write that rolls back changes no hold.
 * Search texts are trimmed with text::Trim before they reach a keeper.
 */
#include "journal/Journal.h"

#include "journal/JournalClosed.h"
#include "journal/JournalConnection.h"
#include "journal/JournalDeliveries.h"
#include "journal/JournalRuns.h"
#include "journal/JournalSchema.h"
#include "journal/JournalTeamOutbox.h"
#include "text/TextRules.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <optional>
#include <type_traits>

using journal::TConnection;

// One connection under one mutex, shared by the runs, the deliveries, the team outbox and the record of
// closed cards, so that a delivery writes its cards, its history, its outbox entry, its complete run and
// the end of its run in one transaction.
class TJournal::TImpl {
public:
    // Members are built in declaration order and db is declared before the keepers, so the
    // connection that each keeper gets by reference exists before they do and outlives them.
    explicit TImpl(const QString& path) : db(path), runs(db), deliveries(db), outbox(db), closed(db) {}

    // The order matters: the schema must be opened or upgraded before statements that name its
    // columns are prepared, and RecoverUnpushable runs last, once every keeper's statements exist.
    void Open() {
        db.Open();
        journal::OpenSchema(db);
        // Preparing every statement now also proves that the tables have the columns we need.
        runs.PrepareStatements();
        deliveries.PrepareStatements();
        outbox.PrepareStatements();
        closed.PrepareStatements();
        outbox.RecoverUnpushable();
    }

    using TSync = TConnection::TWriteTransaction::TSync;
    // The default after-commit step; because it returns void, Write returns void for bodies that
    // need nothing after commit.
    struct TNothingAfter {
        void operator()() const {}
    };

    // The skeleton of every write: under the journal's lock, into the run that this journal holds
    // (if it names one: null names none), `write` runs in one transaction, committed when it returns and rolled back
    // when it throws; then `afterCommit` runs, still under the lock, given what `write` returned.
    template <typename TBody, typename TAfterCommit = TNothingAfter>
    auto Write(const qint64* heldRunId, TSync sync, TBody&& write, TAfterCommit&& afterCommit = {}) {
        QMutexLocker locker(&mutex);
        // The hold is checked before the transaction opens, so a write into a run this journal
        // does not hold fails with nothing begun.
        if (heldRunId)
            runs.RequireHeld(*heldRunId);
        TConnection::TWriteTransaction transaction(db, sync);
        // The choice depends on the body's result type. BeginRun's body returns a TNewRun, which
        // is moved into the after-commit step, and Hold turns it into the qint64 that Write
        // returns; a void body's after-commit step takes no argument.
        if constexpr (std::is_void_v<std::invoke_result_t<TBody&>>) {
            write();
            // The after-commit step is reached only once Commit has returned, so nothing is
            // released or held for a write that did not commit.
            transaction.Commit();
            return afterCommit();
        } else {
            auto written = write();
            transaction.Commit();
            return afterCommit(std::move(written));
        }
    }

    // A complete run of the (trimmed) search, and with `team` what it saw for the team database, inside
    // the caller's transaction; `deliveredRunId` is the run's delivery in the history (0: none).
    void RecordComplete(const TSearchObservation& seen, const std::optional<TTeamTag>& team,
                        qint64 deliveredRunId = 0) {
        closed.RecordComplete(seen);
        if (team) {
            // The observation is built from the caller's already trimmed observation, and its
            // figures are copied separately after the aggregate initialisation.
            TTeamObservation observation{*team, seen.search, seen.startedAt, seen.links, seen.full};
            observation.figures = seen.figures;
            outbox.KeepObservation(observation, seen.search, deliveredRunId);
        }
    }

    // Guards the connection and every keeper, including the hold state that ReleaseRun and the
    // after-commit steps change.
    QMutex mutex;
    TConnection db;
    journal::TRunRecords runs;
    journal::TDeliveryRecords deliveries;
    journal::TTeamOutbox outbox;
    journal::TClosedRecords closed;
};

// When Qt has no writable application data location, the result is empty rather than a path
// relative to the working directory.
QString TJournal::DefaultPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return QString();
    return dir + QStringLiteral("/journal.sqlite");
}

// If TImpl::Open throws, impl is freed on unwinding and no TJournal is made; the TOpenKey lets
// make_unique reach the public constructor.
std::unique_ptr<TJournal> TJournal::Open(const QString& path) {
    auto impl = std::make_unique<TImpl>(path);
    impl->Open();
    return std::make_unique<TJournal>(TOpenKey{}, std::move(impl));
}

TJournal::TJournal(TOpenKey, std::unique_ptr<TImpl> impl) : m_impl(std::move(impl)) {}

TJournal::~TJournal() = default;

QString TJournal::Path() const {
    return m_impl->db.Path();
}

std::optional<TJournalRun> TJournal::TakeResumable(const QString& address) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->runs.TakeResumable(address);
}

// nullptr because no run is held yet. The insert commits first and only then is the new run held,
// so a failed insert leaves no hold behind.
qint64 TJournal::BeginRun(const QString& address, const QDateTime& startedAt, bool onlyNew) {
    return m_impl->Write(
        nullptr, TImpl::TSync::Full, [&] { return m_impl->runs.Insert(address, startedAt, onlyNew); },
        [&](journal::TRunRecords::TNewRun run) { return m_impl->runs.Hold(std::move(run)); });
}

void TJournal::CommitCard(qint64 runId, const VacancyRow& row, const TCrawlPosition& next) {
    m_impl->Write(&runId, TImpl::TSync::Full, [&] {
        m_impl->runs.InsertRow(runId, row);
        m_impl->runs.WritePosition(runId, next);
    });
}

void TJournal::SavePosition(qint64 runId, const TCrawlPosition& position) {
    m_impl->Write(&runId, TImpl::TSync::Full, [&] { m_impl->runs.WritePosition(runId, position); });
}

// Relaxed sync, unlike Full, does not wait for an fsync of its own.
void TJournal::AppendLog(qint64 runId, const QString& line) {
    m_impl->Write(&runId, TImpl::TSync::Relaxed, [&] { m_impl->runs.AppendLog(runId, line); });
}

void TJournal::SavePendingRequest(qint64 runId, const TPendingRequest& pending) {
    m_impl->Write(&runId, TImpl::TSync::Relaxed, [&] { m_impl->runs.WritePending(runId, pending); });
}

void TJournal::SetState(qint64 runId, TRunState state) {
    m_impl->Write(&runId, TImpl::TSync::Full, [&] { m_impl->runs.WriteState(runId, state); });
}

void TJournal::KeepListPage(qint64 runId, const TSeenListPage& page) {
    m_impl->Write(&runId, TImpl::TSync::Full, [&] { m_impl->runs.InsertListPage(runId, page); });
}

// The row deletion commits first; the run is released only afterwards, so a failed delete leaves
// it held by this journal.
void TJournal::RemoveRun(qint64 runId) {
    m_impl->Write(
        &runId, TImpl::TSync::Full, [&] { m_impl->runs.Delete(runId); }, [&] { m_impl->runs.Release(runId); });
}

// No transaction is opened: only the hold changes, under the same mutex as the writes.
void TJournal::ReleaseRun(qint64 runId) {
    QMutexLocker locker(&m_impl->mutex);
    m_impl->runs.Release(runId);
}

QList<TRowStatus> TJournal::StatusesOf(const QString& search, const QList<VacancyRow>& rows) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->deliveries.StatusesOf(text::Trim(search), rows);
}

bool TJournal::WasDelivered(const QString& search, const QString& cardUrl) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->deliveries.WasDelivered(text::Trim(search), cardUrl);
}

namespace {

// A copy in which only the search is trimmed; links, start and figures are unchanged.
TSearchObservation Trimmed(const TSearchObservation& seen) {
    TSearchObservation trimmed = seen;
    trimmed.search = text::Trim(seen.search);
    return trimmed;
}

} // namespace

// A finishedRunId of 0 becomes a null pointer, so Write checks no hold and no run is deleted. The
// lock file that outbox.Keep returns is parked in `kept` and handed to outbox.Hold only after
// commit. If the body throws, `kept` never reaches Hold.
qint64 TJournal::Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows, qint64 finishedRunId,
                         const std::optional<TTeamTag>& team, const TSearchObservation* complete) {
    const qint64* const finished = finishedRunId != 0 ? &finishedRunId : nullptr;
    const QString search = text::Trim(run.search);
    std::unique_ptr<QLockFile> kept;
    auto write = [&] {
        // The history id returned here is also the key for the outbox entry and the complete run's
        // delivery.
        const qint64 id = m_impl->deliveries.Deliver(search, run, rows);
        if (team)
            kept = m_impl->outbox.Keep(*team, run, search, rows, id);
        if (complete)
            m_impl->RecordComplete(Trimmed(*complete), team, id);
        // Its rows are delivered, so it is over.
        if (finished)
            m_impl->runs.Delete(*finished);
        return id;
    };
    // After commit, the finished run's hold is dropped and the kept delivery's lock is held under
    // its history id.
    return m_impl->Write(finished, TImpl::TSync::Full, write, [&](qint64 id) {
        if (finished)
            m_impl->runs.Release(*finished);
        if (kept)
            m_impl->outbox.Hold(id, std::move(kept));
        return id;
    });
}

TClosedVerdict TJournal::JudgeClosed(const TSearchObservation& seen) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->closed.Judge(Trimmed(seen));
}

// Same shape as Deliver without a delivery, so the team observation is kept with deliveredRunId 0.
void TJournal::RecordComplete(const TSearchObservation& seen, qint64 finishedRunId,
                              const std::optional<TTeamTag>& team) {
    const qint64* const finished = finishedRunId != 0 ? &finishedRunId : nullptr;
    auto write = [&] {
        m_impl->RecordComplete(Trimmed(seen), team);
        if (finished)
            m_impl->runs.Delete(*finished);
    };
    m_impl->Write(finished, TImpl::TSync::Full, write, [&] {
        if (finished)
            m_impl->runs.Release(*finished);
    });
}

QSet<QString> TJournal::ReportedClosed(const QString& search) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->closed.Reported(text::Trim(search));
}

QList<TOpenVacancy> TJournal::OpenVacancies(const QString& search) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->deliveries.OpenCards(text::Trim(search));
}

void TJournal::ReportClosed(const QString& search, qint64 deliveredRunId, const QStringList& cardUrls) {
    // The count and the delivery that carries it to the team, together: a push between the two would tell
    // the team of none.
    m_impl->Write(
        nullptr, TImpl::TSync::Full,
        [&] {
            m_impl->closed.Report(text::Trim(search), deliveredRunId, cardUrls);
            // Releasing the outbox entry is part of the transaction, while Unlock is reached only
            // after the commit succeeds.
            m_impl->outbox.Release(deliveredRunId);
        },
        [&] { m_impl->outbox.Unlock(deliveredRunId); });
}

QList<TTrendRun> TJournal::Trend(const QString& search) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->closed.Trend(text::Trim(search));
}

QList<TDeliveredRun> TJournal::DeliveredRuns(const QString& search) {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->deliveries.DeliveredRuns(text::Trim(search));
}

QStringList TJournal::DeliveredSearches() {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->deliveries.DeliveredSearches();
}

QList<TTeamDelivery> TJournal::TeamDeliveries() {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->outbox.Deliveries();
}

qint32 TJournal::TeamDeliveryCount() {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->outbox.Count();
}

// nullptr: outbox changes belong to no run, so no hold is checked.
void TJournal::RemoveTeamDelivery(const QString& runId) {
    m_impl->Write(nullptr, TImpl::TSync::Full, [&] { m_impl->outbox.Remove(runId); });
}

void TJournal::FailTeamDelivery(const QString& runId, const QString& reason) {
    m_impl->Write(nullptr, TImpl::TSync::Full, [&] { m_impl->outbox.Fail(runId, reason); });
}

QList<TTeamObservation> TJournal::TeamObservations() {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->outbox.Observations();
}

qint32 TJournal::TeamObservationCount() {
    QMutexLocker locker(&m_impl->mutex);
    return m_impl->outbox.ObservationCount();
}

void TJournal::RemoveTeamObservation(const QString& runId) {
    m_impl->Write(nullptr, TImpl::TSync::Full, [&] { m_impl->outbox.RemoveObservation(runId); });
}

void TJournal::FailTeamObservation(const QString& runId, const QString& reason) {
    m_impl->Write(nullptr, TImpl::TSync::Full, [&] { m_impl->outbox.FailObservation(runId, reason); });
}
