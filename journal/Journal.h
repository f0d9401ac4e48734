#pragma once

#include "journal/JournalTypes.h"
#include "platform/ExpectedFailure.h"
#include "results/RowStatus.h"
#include "site/VacancyRow.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The journal cannot be opened, read or written. The message names the journal file's full path
// and the reason, ready for one log line.
class EJournalError : public EExpectedFailure {
public:
    using EExpectedFailure::EExpectedFailure;
};

// A crash-safe record of runs in one SQLite file: every collected row with the crawl position it
// leads to, each run's state and log lines, so that an interrupted run can be taken up again.
//
// Durability: WAL with synchronous=FULL, so a card that CommitCard has returned for survives a
// kill and a power cut alike. Log lines and pending requests are committed at once without their
// own fsync: they survive a kill or a crash of the program, and a power cut loses at most what was
// written since the last CommitCard, SavePosition, SetState or RemoveRun.
//
// Ownership of runs: a run is held by one TJournal at a time through a lock file beside the
// journal, "<journal file>.run-<id>.lock" (QLockFile: only a dead holder's lock is taken over,
// however old it is). BeginRun and TakeResumable hold the run they
// return; every write names a run this journal holds, so one window never writes into a run that
// another window is working on. Destroying the journal releases what it holds.
//
// Searches: besides the runs under way, the journal keeps what each search (its list address,
// trimmed at both ends) has delivered: every card address with its first and last delivery and the
// values last delivered, and the history of delivered runs. Only Deliver adds to it. A delivery
// tagged for the team database is also kept whole, rows in order with repeats, until it has been
// pushed there (RemoveTeamDelivery); so is what a tagged complete run saw (RemoveTeamObservation).
//
// Closed cards: a run keeps each list page it looks at (its links, and whether it loaded with the
// list's vacancy items), so that a run taken up after a break knows what it saw before. A search's
// complete runs are recorded by their start, each card with the last complete run that saw it, and
// the cards reported closed to this user; JudgeClosed says which delivered cards are closed (see
// journal/JournalClosed.h for the rule).
//
// Versions: a journal of an older schema is upgraded in place when it is opened, in one
// transaction; runs of version 1 come back with a null pending request, nothing was delivered
// before version 3, nothing kept for the team before version 4, and no complete run known before
// version 5 (so no card delivered before it can close until a complete run has seen it); a team
// delivery kept before version 6 tells the team of no closed card, and what was kept for the team before
// version 7 carries no claim's fencing number and claims no full run; a complete run recorded before
// version 8 keeps no figures for the trend. A journal of a newer schema is refused.
//
// Threads: any thread may call any method; one mutex serialises them.
//
// Failures: every method except ReleaseRun and DefaultPath throws EJournalError. A failed write
// leaves the journal as it was before the call (a row is never stored without its position, nor
// the other way round), and the object stays usable.
class TJournal {
public:
    // "journal.sqlite" in the user's application data directory.
    static QString DefaultPath();

    // Opens the journal at `path`, creating its directory and the file when they are missing, and
    // checks that the file is a sound journal. A corrupt or foreign file, a directory that cannot
    // be created or written, a full disk: EJournalError.
    static std::unique_ptr<TJournal> Open(const QString& path);

    ~TJournal();
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    QString Path() const;

    // The newest run of `address` (compared after trimming characters at or below U+0020) that
    // may be taken up: Interrupted or ExportFailed, or Running with no live holder (its process
    // crashed or was killed). Finished and Stopped runs are never taken, nor runs that a live
    // process (this one included) holds. The run is held from now on; its state is left as it
    // was, so that the caller can tell a crawl to continue from an export to repeat.
    std::optional<TJournalRun> TakeResumable(const QString& address);

    // A new run in state Running at position zero with an empty pending request, held by this
    // journal. Returns its id.
    qint64 BeginRun(const QString& address, const QDateTime& startedAt, bool onlyNew = false);

    // The card's row and the position after it, in one durable transaction.
    void CommitCard(qint64 runId, const VacancyRow& row, const TCrawlPosition& next);

    // A new position without a row (a card given up after its last attempt, a new list page).
    void SavePosition(qint64 runId, const TCrawlPosition& position);

    void AppendLog(qint64 runId, const QString& line);

    // The run's pending request. Committed at once without an fsync of its own, like a log line.
    void SavePendingRequest(qint64 runId, const TPendingRequest& pending);

    void SetState(qint64 runId, TRunState state);

    // A list page as the run saw it, durably, so that a run taken up after a break knows it.
    void KeepListPage(qint64 runId, const TSeenListPage& page);

    // Deletes the run with its rows and log lines, then releases it.
    void RemoveRun(qint64 runId);

    // Lets other journals take the run; the journal keeps it. Releasing a run that is not held
    // does nothing.
    void ReleaseRun(qint64 runId);

    // Every `search` argument below is trimmed like TakeResumable's address.

    // Each row's status against what earlier runs of `search` delivered; rows repeated in the list
    // get the same status. One read.
    QList<TRowStatus> StatusesOf(const QString& search, const QList<VacancyRow>& rows);

    // Whether an earlier run of `search` delivered this card address.
    bool WasDelivered(const QString& search, const QString& cardUrl);

    // A run's delivery, in one durable transaction: every row's card kept with its first and last
    // delivery and the values last delivered (a card held twice keeps the last occurrence), and
    // the run in the history. With `finishedRunId`, that run (held by this journal) is removed in the
    // same transaction, as RemoveRun would: its rows are delivered, so it is over.
    // With `team`, the delivery is also kept, in the same transaction, for the team database, until
    // RemoveTeamDelivery says it has been pushed there. A run id that is kept already is refused
    // (EJournalError, nothing written): the team database counts a run once by it.
    // With `complete`, the run counts as a complete run of its search, in the same transaction, as
    // RecordComplete would record it (with `team`, what it saw is kept for the team database too, under
    // the same run id). Returns the delivered run's id in the history.
    qint64 Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows, qint64 finishedRunId = 0,
                   const std::optional<TTeamTag>& team = std::nullopt, const TSearchObservation* complete = nullptr);

    // Which of the search's delivered cards would be closed were `seen` recorded as a complete run,
    // and how many were open before it. Nothing is written. One read.
    TClosedVerdict JudgeClosed(const TSearchObservation& seen);
    // `seen` counts as a complete run of its search, in one durable transaction: each card it saw has
    // it as its last sight and is no longer reported closed. With `finishedRunId`, that run (held by
    // this journal) is removed in the same transaction, as for Deliver. With `team`, what it saw is
    // kept for the team database in the same transaction, until RemoveTeamObservation says it has been
    // pushed there; a run id that is kept already is refused (EJournalError, nothing written).
    void RecordComplete(const TSearchObservation& seen, qint64 finishedRunId = 0,
                        const std::optional<TTeamTag>& team = std::nullopt);
    // The search's cards reported closed to this user (seen by no complete run since).
    QSet<QString> ReportedClosed(const QString& search);
    // Once the workbook that shows them is written: the cards are reported closed, and the delivered
    // run `deliveredRunId` (Deliver's answer; 0: none) counts them in the history. Its delivery kept for
    // the team may be pushed from now on, in the same transaction, so that no push tells the team of
    // fewer closed cards than the run reported; with no cards (no workbook, or none closed) this only
    // lets it go.
    void ReportClosed(const QString& search, qint64 deliveredRunId, const QStringList& cardUrls);

    // The search's trend: its complete runs, oldest first (by start), with what each found (see
    // TTrendRun). One read.
    QList<TTrendRun> Trend(const QString& search);

    // The history, newest first (by deliveredAt); an empty `search` gives every search's runs.
    QList<TDeliveredRun> DeliveredRuns(const QString& search = {});

    // The addresses of delivered searches, each once, newest delivery first.
    QStringList DeliveredSearches();

    // The deliveries kept for the team database, oldest first (in the order they were delivered),
    // each with its run as DeliveredRuns gives it and its rows exactly as delivered, its failed pushes,
    // and whether it may be pushed yet. One read.
    //
    // A delivery is kept unpushable until its run has counted its closed cards (ReportClosed), held
    // meanwhile by this journal through a lock file beside it, "<journal file>.delivery-<history id>.lock";
    // one whose holder died first becomes pushable, with no closed card, when a journal is next opened.
    QList<TTeamDelivery> TeamDeliveries();
    // How many there are, without reading their rows.
    qint32 TeamDeliveryCount();
    // The delivery has reached the team database: it is forgotten here. An unknown id does nothing.
    void RemoveTeamDelivery(const QString& runId);
    // A push of the delivery that the server refused for what it carried: counted, with its words. An
    // unknown id does nothing.
    void FailTeamDelivery(const QString& runId, const QString& reason);
    // What complete runs saw, kept for the team database, oldest first. One read.
    QList<TTeamObservation> TeamObservations();
    qint32 TeamObservationCount();
    // The observation has reached the team database: it is forgotten here. An unknown id does nothing.
    void RemoveTeamObservation(const QString& runId);
    void FailTeamObservation(const QString& runId, const QString& reason);

private:
    class TImpl;
    // Lets Open construct through make_unique while no one else can.
    struct TOpenKey {
        explicit TOpenKey() = default;
    };

public:
    TJournal(TOpenKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> m_impl;
};
