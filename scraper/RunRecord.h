#pragma once

#include "scraper/RunEstimate.h"
#include "scraper/RunSummary.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

// Watches the collected cards for the site holding the run back: one card without values is a closed
// vacancy, a few in a row are a check page shown instead of each of them.
class TSoftBlockWatch {
public:
    enum class TVerdict {
        Fine,  // a card with values
        Warn,  // a card without values: worth a warning line
        Pause, // one too many in a row: the run waits for the user to look at the site
    };
    static constexpr int kBlankCardsBeforePause = 3;

    // After each collected card; `pauses` says whether the run may pause for it at all.
    TVerdict After(bool blank, bool pauses);

private:
    int m_blankInRow = 0;
};

// How the run goes, for its progress and its closing summary: the tally of the cards, the vacancy
// count, the soft-block watch, and the estimate of the time left on the run's own clock. The worker
// writes the counts; the main thread reads them inside a hand-over, while the worker waits.
class TRunRecord {
public:
    TRunRecord();

    // The run begins (main thread): its clock and its estimate start over.
    void Start(const QDateTime& at);
    // Main thread: the estimate with the cards done so far, and a pause or its end.
    TRunProgress Progress();
    TRunProgress NotePause(bool paused);
    // The closing count with the rows the record holds, and its summary line.
    TRunTally Counted(qint32 rows) const;
    QString Summary(const TRunTally& counted) const;

    // When the run began: the moment its first log line shows.
    QDateTime startedAt;
    TRunTally tally;
    qint32 cardsDone = 0;
    qint32 totalVacancies = 0;
    TSoftBlockWatch softBlock;
    // The card after which the run paused for a soft block, and whether that pause still holds it.
    QString softBlockCardUrl;
    bool softBlockHolds = false;
    // The result file's writing failed; its error report is still to come.
    bool exportFailing = false;

private:
    QElapsedTimer m_clock;
    TRunEstimate m_estimate;
};
