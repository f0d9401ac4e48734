#pragma once

#include "journal/Journal.h"
#include "scraper/ClosedJudge.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What a run takes up from the journal when it starts.
struct TTakenRun {
    enum class TKind {
        Crawl,  // an interrupted crawl: go on from its position
        Export, // its crawl ended but the result file could not be written: write it again
    };
    TKind kind = TKind::Crawl;
    QDateTime startedAt;
    TCrawlPosition position;
    QList<VacancyRow> rows;
    QStringList logLines;
    // The request the break cut off: from the journal's fields, or, for a run an older program wrote,
    // read once from its log lines.
    TPendingRequest pending;
    // The mode the run began with: only cards no earlier run of its search delivered.
    bool onlyNew = false;
    // The list pages it had looked at, in order.
    QList<TSeenListPage> listPages;
};

// "log-interrupted-<start>-<run>.txt": the lines of a run's interrupted parts, rewritten whole at
// every resume, so a run broken off twice keeps one file with every line.
QString InterruptedLogFileName(const QDateTime& startedAt, qint64 runId);

// One run's hold on the journal, for the engine. Every call is safe from any thread and never
// throws: the first failure of the journal is handed to `report` as its one log text (the engine's
// failure report, scraper/RunFailure.h, words it), the journal is dropped, and the run goes on
// without it as if there were none. Without a journal no card is judged closed: nothing is known of
// earlier runs.
class TRunJournal : public TClosedJudge {
public:
    using TReport = std::function<void(const QString& text)>;
    explicit TRunJournal(TReport report);
    ~TRunJournal() override;
    TRunJournal(const TRunJournal&) = delete;
    TRunJournal& operator=(const TRunJournal&) = delete;

    // Opens the journal at `path` and takes up the newest run of `address` that may be taken up (when
    // `resume` allows it), or begins a new one that started at `startedAt`, in the mode `onlyNew`
    // says. Without `resume`, `dropInterrupted` removes every run of `address` that could have been
    // taken up, instead of leaving them for a later start. Worker thread.
    const std::optional<TTakenRun>& Start(const QString& path, const QString& address, const QDateTime& startedAt,
                                          bool resume, bool onlyNew = false, bool dropInterrupted = false);
    // What Start took up; nothing for a new run.
    const std::optional<TTakenRun>& Taken() const { return m_taken; }
    // The run's id in the journal, 0 without one.
    qint64 RunId() const;

    // Log lines reach the journal only once the lines the run had before its journal are in it.
    // Main thread.
    void AttachLog(const QStringList& earlierLines);
    void AppendLog(const QString& line);

    void CommitCard(const VacancyRow& row, const TCrawlPosition& next);
    void SavePosition(const TCrawlPosition& position);
    // The request in hand and its failed attempts (worker), and an error pause begun or ended
    // (main thread): what a resume after a break needs to go on with the same request. Written only
    // when it changes what a resume would do, so a run that goes well writes it for no request.
    void SavePending(const TPendingRequest& pending);
    void SavePause(qint32 seconds);

    // What earlier runs of the run's search delivered. Without a usable journal nothing was: every
    // row is new and no card was delivered.
    QList<TRowStatus> StatusesOf(const QList<VacancyRow>& rows);
    bool WasDelivered(const QString& cardUrl);
    // The run's delivery as the history keeps it, its CSV written at `csvPath` now.
    TDeliveredRun Delivery(const QString& csvPath, qint32 rows, qint32 newRows, qint32 changedRows) const;
    // The run's rows are delivered and the run is removed, in one transaction, so that a break can
    // neither deliver a run twice nor lose its delivery; with `team`, the delivery is kept for the
    // team database in the same transaction, and with `complete` the run counts as a complete run of
    // its search. Why the journal does not keep the delivery: the failure that dropped the journal,
    // now or earlier (told through `report` then), or that it holds no run (never started, or released
    // or ended before); none when it keeps it.
    std::optional<EJournalError> Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows,
                                         const std::optional<TTeamTag>& team,
                                         const TSearchObservation* complete = nullptr);

    // --- what the run saw of its search, and the cards that left it ---
    // A list page as the run saw it (worker).
    void KeepListPage(const TSeenListPage& page);
    // The run's search and first start with the links it saw.
    TSearchObservation Observation(const QStringList& links) const;
    TClosedVerdict JudgeClosed(const TSearchObservation& seen) override;
    // The cards of the run's search reported closed to this user before.
    QSet<QString> ReportedClosed();
    // The run's search's delivered cards not reported closed (TJournal::OpenVacancies); none without a
    // usable journal.
    QList<TOpenVacancy> OpenVacancies();
    // A complete run that delivered nothing (nothing new) counts, and the run is removed, in one
    // transaction; with `team`, what it saw is kept for the team database in the same transaction. Why
    // the journal did not record it, as for Deliver; none when it did.
    std::optional<EJournalError> RecordComplete(const TSearchObservation& seen,
                                                const std::optional<TTeamTag>& team = std::nullopt);
    // Once the workbook that shows them is written: the cards are reported, and the run's delivery
    // counts them in the history and in its complete run's figures.
    void ReportClosed(const QStringList& cardUrls);
    // The complete runs of the run's search, oldest first; none without a usable journal.
    QList<TTrendRun> Trend();

    // The run's result is written, or the user stopped it: it is removed. Removing twice is harmless.
    void Remove();
    // The result file could not be written: the rows wait for the next start of the address.
    void MarkExportFailed();
    // The run ends without its result (the front end went away, an error ended it, its export
    // failed): it stays to be taken up by the next start of its address. Nothing is written for the
    // run afterwards.
    void Release();
    // The run's end: a run that is over (stopped, or its crawl came to its end) is removed unless its
    // export failed in this start; any other is released for the next start of its address.
    void End(bool over);

private:
    enum class TEnd { GoesOn, Ends };
    // Runs `write` on the held run; on failure drops the journal and reports once.
    void Write(const std::function<void(TJournal&, qint64)>& write, TEnd end = TEnd::GoesOn);
    // Runs `read` while the journal is usable, with the same failure rule; false when it did not run.
    bool Read(const std::function<void(TJournal&)>& read);
    void WritePending();
    // Why a write that ends the run did not happen: the failure that dropped the journal, or that it
    // holds no run.
    std::optional<EJournalError> WhyNotKept() const;
    // Drops the journal after `failure`, with the lock held.
    void DropLocked(const EJournalError& failure, bool removeRun);
    // Tells the run of the failure that dropped the journal, with the lock released.
    void Report(const std::optional<EJournalError>& failure);

    TReport m_report;
    mutable std::mutex m_lock;
    std::unique_ptr<TJournal> m_journal;
    // The failure that dropped the journal.
    std::optional<EJournalError> m_dropped;
    std::optional<TTakenRun> m_taken;
    qint64 m_runId = 0;
    // The search (the trimmed list address) and the run's first start, for its delivery.
    QString m_search;
    QDateTime m_startedAt;
    TPendingRequest m_pending;
    // The pending request as far as a resume uses it, as the journal holds it.
    TPendingRequest m_pendingKept;
    bool m_logAttached = false;
    // The run's record waits for its export to be repeated (from an earlier start or from this one).
    bool m_exportFailed = false;
    // This start's export failed: even a run that is over keeps its rows.
    bool m_exportFailedInRun = false;
    // The history's id of the run's delivery; 0 before it.
    qint64 m_deliveredRunId = 0;
};
