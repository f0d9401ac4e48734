#pragma once

#include "journal/Journal.h"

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
};

// Where an interrupted part of a run left its last request, read from that part's log: how many
// attempts the request had used, and whether an error pause was under way. Without it a resumed run
// would give the page five fresh attempts and skip the rest of the pause the site was promised.
struct TBreakPoint {
    // The address of the last page the run began to load, and whether it was a card.
    QString target;
    bool card = false;
    int failedAttempts = 0;
    // The seconds of the error pause under way at the break; 0 when none was.
    int pauseSeconds = 0;
};
TBreakPoint BreakPointOf(const QStringList& logLines);

// "log-interrupted-<start>-<run>.txt": the lines of a run's interrupted parts, rewritten whole at
// every resume, so a run broken off twice keeps one file with every line.
QString InterruptedLogFileName(const QDateTime& startedAt, qint64 runId);

// One run's hold on the journal, for the engine. Every call is safe from any thread and never
// throws: the first failure of the journal is handed to `report` as one log text, the journal is
// dropped, and the run goes on without it as if there were none.
class TRunJournal {
public:
    using TReport = std::function<void(const QString& text)>;
    explicit TRunJournal(TReport report);
    ~TRunJournal();
    TRunJournal(const TRunJournal&) = delete;
    TRunJournal& operator=(const TRunJournal&) = delete;

    // Opens the journal at `path` and takes up the newest run of `address` that may be taken up (when
    // `resume` allows it), or begins a new one. Worker thread.
    std::optional<TTakenRun> Start(const QString& path, const QString& address, bool resume);
    // The run's id in the journal, 0 without one.
    qint64 RunId() const;

    // Log lines reach the journal only once the lines the run had before its journal are in it.
    // Main thread.
    void AttachLog(const QStringList& earlierLines);
    void AppendLog(const QString& line);

    void CommitCard(const VacancyRow& row, const TCrawlPosition& next);
    void SavePosition(const TCrawlPosition& position);

    // The run's result is written, or the user stopped it: it is removed. Removing twice is harmless.
    void Remove();
    // The result file could not be written: the rows wait for the next start of the address.
    void MarkExportFailed();
    // The run ends without its result (the front end went away, an error ended it, its export
    // failed): it stays to be taken up by the next start of its address. Nothing is written for the
    // run afterwards.
    void Release();

private:
    enum class TEnd { GoesOn, Ends };
    // Runs `write` on the held run; on failure drops the journal and reports once.
    void Write(const std::function<void(TJournal&, qint64)>& write, TEnd end = TEnd::GoesOn);
    void DropLocked(const EJournalError& e, QString& report, bool removeRun);

    TReport m_report;
    mutable std::mutex m_lock;
    std::unique_ptr<TJournal> m_journal;
    qint64 m_runId = 0;
    bool m_logAttached = false;
    bool m_exportFailed = false;
};
