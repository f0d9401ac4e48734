/*
 * Wraps one run's use of TJournal. Every call takes m_lock and works on the held journal and run
 * id, and the first EJournalError drops the journal through DropLocked and is reported once the
 * lock is released, after which Write and Read do nothing. Start must come first: it opens the
 * journal and either takes up a resumable run (rows, log, pending request, kind) or begins a new
 * one. Writes that end the run (Deliver, RecordComplete, Remove, Release) zero m_runId, so later
 * writes for the run are skipped while reads of the search go on.
 */
#include "scraper/RunJournal.h"

#include "scraper/RunFailure.h"
#include "scraper/RunLog.h"

#include <utility>

namespace {

// What a resume takes from a pending request: the failed attempts it carries over and the pause it
// waits out. A request with neither makes a resume do nothing, whatever page it names, just as no
// request at all.
TPendingRequest WhatAResumeUses(const TPendingRequest& pending) {
    // Example: a request naming a card with 0 failed attempts and a pause of 0 becomes
    // TPendingRequest{}, so it compares equal to an empty m_pendingKept and WritePending writes
    // nothing.
    return pending.failedAttempts == 0 && pending.pauseSeconds == 0 ? TPendingRequest{} : pending;
}

} // namespace

// Without separators the stamp sorts names by start time, and the run id keeps two runs started in
// the same second apart.
QString InterruptedLogFileName(const QDateTime& startedAt, qint64 runId) {
    return QStringLiteral("log-interrupted-%1-%2.txt")
        .arg(startedAt.toString(QStringLiteral("yyyyMMddhhmmss")))
        .arg(runId);
}

TRunJournal::TRunJournal(TReport report) : m_report(std::move(report)) {}

TRunJournal::~TRunJournal() = default;

void TRunJournal::DropLocked(const EJournalError& failure, bool removeRun) {
    // Kept before the journal is released, so that WhyNotKept can still return this failure
    // afterwards.
    m_dropped = failure;
    // A crawl the journal can no longer follow holds all its rows in memory and writes them at its
    // end; its record must not be taken up later as if the run had broken off there. Removing it
    // may fail as well, and then it is only released.
    if (removeRun && m_journal && m_runId != 0) {
        try {
            m_journal->RemoveRun(m_runId);
        } catch (const EJournalError&) {
        }
    }
    // With the journal null and m_runId 0, every later Write and Read returns at once.
    m_journal.reset();
    m_runId = 0;
}

void TRunJournal::Report(const std::optional<EJournalError>& failure) {
    if (failure)
        m_report(FailureLine(TFailureCost::Journal, *failure));
}

const std::optional<TTakenRun>& TRunJournal::Start(const QString& path, const QString& address,
                                                   const QDateTime& startedAt, bool resume, bool onlyNew,
                                                   bool dropInterrupted) {
    std::optional<EJournalError> failure;
    std::optional<TTakenRun>& taken = m_taken;
    {
        const std::lock_guard lock(m_lock);
        m_search = address;
        m_startedAt = startedAt;
        m_dropped.reset();
        try {
            // Assigned before the run is taken or begun, so that a failure after BeginRun can
            // still remove that run in DropLocked.
            m_journal = TJournal::Open(path);
            std::optional<TJournalRun> run;
            if (resume)
                run = m_journal->TakeResumable(address);
            // Newest first, until none is left that nobody holds.
            else if (dropInterrupted)
                while (const std::optional<TJournalRun> old = m_journal->TakeResumable(address))
                    m_journal->RemoveRun(old->id);
            if (run) {
                m_runId = run->id;
                taken.emplace();
                taken->kind =
                    run->state == TRunState::ExportFailed ? TTakenRun::TKind::Export : TTakenRun::TKind::Crawl;
                taken->startedAt = run->startedAt;
                taken->position = run->position;
                taken->rows = std::move(run->rows);
                taken->logLines = std::move(run->logLines);
                // The journal's own fields win; only when it has none is the request rebuilt from
                // the log lines.
                taken->pending = run->pending ? *run->pending : PendingRequestOfLog(taken->logLines);
                taken->onlyNew = run->onlyNew;
                taken->listPages = std::move(run->listPages);
                m_startedAt = run->startedAt;
                m_pending = taken->pending;
                // Read once from the log of a run an older program wrote, then kept like any other.
                if (!run->pending)
                    m_journal->SavePendingRequest(m_runId, m_pending);
                // Mirrors what the journal now holds, so that WritePending does not write the same
                // request again.
                m_pendingKept = WhatAResumeUses(m_pending);
                // A repeated export that is broken off again stays an export to repeat.
                m_exportFailed = taken->kind == TTakenRun::TKind::Export;
                // A run taken up to repeat its export keeps the ExportFailed state; only a crawl
                // goes back to Running.
                if (!m_exportFailed)
                    m_journal->SetState(m_runId, TRunState::Running);
            } else {
                m_runId = m_journal->BeginRun(address, m_startedAt, onlyNew);
                // A new record holds no pending request, so anything a resume would use must be
                // written.
                m_pendingKept = {};
            }
        } catch (const EJournalError& e) {
            // A run taken up keeps its rows for a later start: they are in no other place.
            failure = e;
            DropLocked(e, !taken.has_value());
            // Reset only after DropLocked, which reads whether a run was taken up.
            taken.reset();
        }
    }
    // Outside the lock, as in Write, because the report may log a line that comes back through
    // AppendLog.
    Report(failure);
    return m_taken;
}

qint64 TRunJournal::RunId() const {
    const std::lock_guard lock(m_lock);
    return m_runId;
}

// TEnd::Ends zeroes the run id once the write succeeds. On failure, a run that goes on is removed,
// while a failed ending write only releases the run, so its rows wait for the next start.
void TRunJournal::Write(const std::function<void(TJournal&, qint64)>& write, TEnd end) {
    std::optional<EJournalError> failure;
    {
        const std::lock_guard lock(m_lock);
        // Skipped without a word: callers that must know, such as Deliver, see their kept flag
        // still false.
        if (!m_journal || m_runId == 0)
            return;
        try {
            write(*m_journal, m_runId);
            if (end != TEnd::GoesOn)
                m_runId = 0;
        } catch (const EJournalError& e) {
            failure = e;
            DropLocked(e, end == TEnd::GoesOn);
        }
    }
    // Outside the lock: the report adds a log line, which comes back here and finds no journal.
    Report(failure);
}

bool TRunJournal::Read(const std::function<void(TJournal&)>& read) {
    std::optional<EJournalError> failure;
    {
        const std::lock_guard lock(m_lock);
        // Needs only a journal, not a held run, so reads of the search, such as ReportClosed after
        // a delivery, still work once the run has ended.
        if (!m_journal)
            return false;
        try {
            read(*m_journal);
            return true;
        } catch (const EJournalError& e) {
            failure = e;
            DropLocked(e, true);
        }
    }
    Report(failure);
    return false;
}

QList<TRowStatus> TRunJournal::StatusesOf(const QList<VacancyRow>& rows) {
    QList<TRowStatus> statuses;
    if (!Read([&](TJournal& journal) { statuses = journal.StatusesOf(m_search, rows); }))
        statuses = QList<TRowStatus>(rows.size(), TRowStatus::New);
    return statuses;
}

bool TRunJournal::WasDelivered(const QString& cardUrl) {
    bool delivered = false;
    Read([&](TJournal& journal) { delivered = journal.WasDelivered(m_search, cardUrl); });
    return delivered;
}

TDeliveredRun TRunJournal::Delivery(const QString& csvPath, qint32 rows, qint32 newRows, qint32 changedRows) const {
    const std::lock_guard lock(m_lock);
    return {m_search, m_startedAt, QDateTime::currentDateTime(), rows, newRows, changedRows, csvPath};
}

std::optional<EJournalError> TRunJournal::Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows,
                                                  const std::optional<TTeamTag>& team,
                                                  const TSearchObservation* complete) {
    bool kept = false;
    Write(
        [&](TJournal& journal, qint64 id) {
            // Kept for ReportClosed, which counts the reported cards against this delivery.
            m_deliveredRunId = journal.Deliver(run, rows, id, team, complete);
            kept = true;
        },
        TEnd::Ends);
    // kept stays false when the write was skipped or failed; WhyNotKept tells which.
    return kept ? std::nullopt : WhyNotKept();
}

std::optional<EJournalError> TRunJournal::WhyNotKept() const {
    const std::lock_guard lock(m_lock);
    if (m_dropped)
        return m_dropped;
    // No failure recorded means the journal is fine but holds no run.
    return EJournalError(QStringLiteral("Журнал сбора не ведёт этот сбор."));
}

void TRunJournal::KeepListPage(const TSeenListPage& page) {
    Write([&](TJournal& journal, qint64 id) { journal.KeepListPage(id, page); });
}

TSearchObservation TRunJournal::Observation(const QStringList& links) const {
    const std::lock_guard lock(m_lock);
    return {m_search, m_startedAt, links};
}

TClosedVerdict TRunJournal::JudgeClosed(const TSearchObservation& seen) {
    TClosedVerdict verdict;
    Read([&](TJournal& journal) { verdict = journal.JudgeClosed(seen); });
    return verdict;
}

QSet<QString> TRunJournal::ReportedClosed() {
    QSet<QString> reported;
    Read([&](TJournal& journal) { reported = journal.ReportedClosed(m_search); });
    return reported;
}

QList<TOpenVacancy> TRunJournal::OpenVacancies() {
    QList<TOpenVacancy> open;
    Read([&](TJournal& journal) { open = journal.OpenVacancies(m_search); });
    return open;
}

std::optional<EJournalError> TRunJournal::RecordComplete(const TSearchObservation& seen,
                                                         const std::optional<TTeamTag>& team) {
    bool kept = false;
    Write(
        [&](TJournal& journal, qint64 id) {
            journal.RecordComplete(seen, id, team);
            kept = true;
        },
        TEnd::Ends);
    return kept ? std::nullopt : WhyNotKept();
}

void TRunJournal::ReportClosed(const QStringList& cardUrls) {
    // The search's record, which outlives the run: its delivery has ended the run's hold already.
    Read([&](TJournal& journal) { journal.ReportClosed(m_search, m_deliveredRunId, cardUrls); });
}

QList<TTrendRun> TRunJournal::Trend() {
    QList<TTrendRun> runs;
    Read([&](TJournal& journal) { runs = journal.Trend(m_search); });
    return runs;
}

void TRunJournal::AttachLog(const QStringList& earlierLines) {
    Write([&](TJournal& journal, qint64 id) {
        for (const QString& line : earlierLines)
            journal.AppendLog(id, line);
    });
    const std::lock_guard lock(m_lock);
    // Set only after the earlier lines are written, so AppendLog's lines always follow them in the
    // journal.
    m_logAttached = true;
}

void TRunJournal::AppendLog(const QString& line) {
    {
        const std::lock_guard lock(m_lock);
        if (!m_logAttached)
            return;
    }
    Write([&](TJournal& journal, qint64 id) { journal.AppendLog(id, line); });
}

void TRunJournal::CommitCard(const VacancyRow& row, const TCrawlPosition& next) {
    Write([&](TJournal& journal, qint64 id) { journal.CommitCard(id, row, next); });
}

void TRunJournal::SavePosition(const TCrawlPosition& position) {
    Write([&](TJournal& journal, qint64 id) { journal.SavePosition(id, position); });
}

void TRunJournal::SavePending(const TPendingRequest& pending) {
    {
        const std::lock_guard lock(m_lock);
        // An unchanged request costs nothing: no write is attempted.
        if (pending == m_pending)
            return;
        m_pending = pending;
    }
    WritePending();
}

void TRunJournal::SavePause(qint32 seconds) {
    {
        const std::lock_guard lock(m_lock);
        if (m_pending.pauseSeconds == seconds)
            return;
        m_pending.pauseSeconds = seconds;
    }
    WritePending();
}

void TRunJournal::WritePending() {
    // Read under the lock that the write holds: whichever thread writes last writes the newest.
    Write([this](TJournal& journal, qint64 id) {
        // m_pending is read inside the write, under its lock, so two threads saving in turn cannot
        // leave an older request in the journal.
        const TPendingRequest used = WhatAResumeUses(m_pending);
        // Only what a resume uses is compared. Example: a new page with 0 failures and no pause,
        // after a kept empty request, writes nothing.
        if (used == m_pendingKept)
            return;
        // The whole request is stored, but only its used part is remembered as kept.
        journal.SavePendingRequest(id, m_pending);
        m_pendingKept = used;
    });
}

void TRunJournal::End(bool over) {
    bool exportFailed = false;
    {
        const std::lock_guard lock(m_lock);
        exportFailed = m_exportFailedInRun;
    }
    // A run that is over but whose export failed in this start is released rather than removed, so
    // its rows stay for the next start.
    if (over && !exportFailed)
        Remove();
    else
        Release();
}

void TRunJournal::Remove() {
    Write([](TJournal& journal, qint64 id) { journal.RemoveRun(id); }, TEnd::Ends);
}

void TRunJournal::MarkExportFailed() {
    Write([](TJournal& journal, qint64 id) { journal.SetState(id, TRunState::ExportFailed); });
    const std::lock_guard lock(m_lock);
    // True only while the run is still held: a failed SetState has dropped the journal and zeroed
    // the run id.
    m_exportFailed = m_runId != 0;
    m_exportFailedInRun = true;
}

void TRunJournal::Release() {
    bool exportFailed = false;
    {
        const std::lock_guard lock(m_lock);
        exportFailed = m_exportFailed;
    }
    Write(
        [exportFailed](TJournal& journal, qint64 id) {
            // A run waiting to repeat its export keeps that state instead of becoming Interrupted,
            // so the next start takes it up as an export.
            if (!exportFailed)
                journal.SetState(id, TRunState::Interrupted);
            journal.ReleaseRun(id);
        },
        TEnd::Ends);
}
