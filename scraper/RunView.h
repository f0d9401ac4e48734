#pragma once

#include "scraper/RunEstimate.h"
#include "scraper/RunSummary.h"

#include <QString>

// Whoever shows a run to its user: the window, the command line, a test. The engine calls every
// method on the main thread, from inside a hand-over while its worker waits, so an implementation
// may touch its own objects freely and needs no lock.
class TRunView {
public:
    virtual ~TRunView() = default;

    // A run begins: forget what the last run showed and lock whatever would change the run.
    virtual void RunStarted() = 0;
    // The list address as the user gives it at the moment the run begins.
    virtual QString ListAddress() = 0;
    // Whether the run collects only new cards, known once the journal is taken up, before the first
    // request: a run taken up from the journal goes on in the mode it began with, whatever the front
    // end asked for this time.
    virtual void RunModeKnown(bool /*onlyNew*/) {}
    // One finished log line, time stamp included.
    virtual void LogLineAdded(const QString& line) = 0;
    // The per-page bar and the overall bar.
    virtual void ShowProgress(qint32 max, qint32 position) = 0;
    virtual void ShowStagesProgress(qint32 max, qint32 position) = 0;
    // The crawl turns to a list page, the first it fetches in this run counting 1; the overall bar's
    // report follows at once.
    virtual void ListPageStarted(qint32 /*number*/) {}
    // The worker has paused itself after a failure; the view ends the pause after `pauseMs` by the
    // run's EndErrorPause, unless the user ends it earlier. The pause is 30 seconds unless the site
    // asked for longer.
    virtual void ErrorPauseStarted(int pauseMs) = 0;
    // Cards done, the vacancy count and the time left, or that the run is paused: after the vacancy
    // count is read, after every card, and at every pause and its end.
    virtual void ShowRunProgress(const TRunProgress& progress) = 0;
    // A result file is complete at `path`.
    virtual void ResultFileWritten(const QString& path) = 0;
    // Whether this view hands a finished result to the desktop, and the hand-over itself; the run
    // logs that it does so in between.
    virtual bool OpensResultFile() const = 0;
    virtual void OpenResultFile(const QString& path) = 0;
    // The run is over, whichever way it ended; its log file is written.
    virtual void RunEnded() = 0;

    // What a view that tells the user elsewhere (the desktop) needs besides the log, so that nobody
    // reads the log's wording for it. Each comes with the log line that says the same.
    // A soft block pauses the run until the user lets it go on (held), or the user has let it go on.
    virtual void SoftBlockHeld(bool /*held*/) {}
    // The result file could not be written; `errorText` is the error line without its time stamp.
    virtual void ExportFailed(const QString& /*errorText*/) {}
    // The run's closing count, right before its summary line.
    virtual void RunCounted(const TRunTally& /*tally*/) {}
    // The run came to its end with every list page loaded and nothing new to deliver (only-new
    // mode): no result file is written, and that is no failure. Right before the summary line.
    virtual void NothingNew() {}
};
