#pragma once

#include "journal/JournalTypes.h"
#include "results/RowStatus.h"
#include "scraper/RunEstimate.h"
#include "scraper/RunSummary.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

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

// What a run saw of its search, list page by list page, before and after its breaks: every card link
// once, in the order first seen, and whether every list page loaded with the list's vacancy items.
class TSeenLinks {
public:
    void Add(const TSeenListPage& page);
    void Clear();
    const QStringList& Links() const { return m_links; }
    // Whether the run saw the whole search: some list page, and every one loaded with the list's
    // vacancy items. A run that saw no card link at all did not: an empty search and a broken one look
    // the same.
    bool WholeSearch() const { return m_pages > 0 && m_everyPageLoaded; }

private:
    QStringList m_links;
    QSet<QString> m_known;
    qint32 m_pages = 0;
    bool m_everyPageLoaded = true;
};

// The closed cards a run reports, once it has been judged at the crawl's end.
struct TClosedNews {
    // The run counts as a complete run of its search: it saw the whole search, and the guard let it.
    bool complete = false;
    // Closed and not reported to this user before, in the order the sheet shows them.
    QList<TClosedCard> cards;
};

// How the run goes, for its progress and its closing summary: the list address it began with, the
// tally of the cards, the vacancy count, the soft-block watch, what an only-new run left out, what the
// run saw of its search and the closed cards it reports, and the estimate of the time left on the
// run's own clock. The worker writes the counts; the main thread
// reads them inside a hand-over, while the worker waits.
class TRunRecord {
public:
    TRunRecord();

    // The run begins (main thread) with the list address the view gives: its clock, its estimate and
    // what it says of its end start over.
    void Start(const QDateTime& at, const QString& address);
    // Main thread: the estimate with the cards done so far, and a pause or its end.
    TRunProgress Progress();
    TRunProgress NotePause(bool paused);
    // The closing count with the rows the record holds, and its summary line.
    TRunTally Counted(qint32 rows) const;
    QString Summary(const TRunTally& counted) const;
    // Main thread: the rows' statuses against what earlier runs of the search delivered, counted in
    // the tally.
    void CountStatuses(const QList<TRowStatus>& statuses);
    // Main thread, when the crawl came to its end without a row: whether every list page loaded and
    // every card on them was delivered before, a success with nothing to write. A failed list page or
    // card may have hidden a new one, and a run that found no card at all proves nothing: those keep
    // the rule of a run without rows.
    bool NothingNewFound() const;

    // When the run began: the moment its first log line shows.
    QDateTime startedAt;
    // The list address, as the view gave it when the run began.
    QString listAddress;
    TRunTally tally;
    qint32 cardsDone = 0;
    qint32 totalVacancies = 0;
    TSoftBlockWatch softBlock;
    // The card after which the run paused for a soft block, and whether that pause still holds it.
    QString softBlockCardUrl;
    bool softBlockHolds = false;
    // The result file's writing failed; its error report is still to come.
    bool exportFailing = false;
    // The run's mode, once the journal has said whether a run taken up began in another.
    bool onlyNew = false;
    // Worker: cards left out as delivered before, and whether a list page failed all its attempts.
    qint32 skippedCards = 0;
    bool listPageFailed = false;
    // Main thread: the run came to its end with nothing new to deliver.
    bool nothingNew = false;
    // Main thread: the tally's new and changed rows are counted (at the export, or for the summary).
    bool statusesCounted = false;
    // Worker, and the main thread inside the export's hand-over: what the run saw of its search.
    TSeenLinks seen;
    // Main thread: the closed cards, once judged at the crawl's end.
    std::optional<TClosedNews> closed;

private:
    QElapsedTimer m_clock;
    TRunEstimate m_estimate;
};
