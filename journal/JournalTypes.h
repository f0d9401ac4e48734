#pragma once

#include "site/VacancyRow.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class TRunState { Running = 0, Finished = 1, Stopped = 2, Interrupted = 3, ExportFailed = 4 };

// Where a crawl stands: the list page in hand, the index (from 0) of the first of its cards not
// yet handled, the overall bar's stage value and the vacancy count read from the first list page.
struct TCrawlPosition {
    QString listPageUrl;
    qint32 nextCardIndex = 0;
    qint32 stage = 0;
    qint32 vacancyCount = 0;

    bool operator==(const TCrawlPosition&) const = default;
};

// The request a run was making when it broke off: the page in hand, how many of its attempts had
// already failed, and the error pause under way. Without it a resumed run would give the page fresh
// attempts and cut short the pause the site was promised.
struct TPendingRequest {
    QString target;            // the address of the page the run began to load; empty: none yet
    bool card = false;         // whether that page is a vacancy card (else a list page)
    qint32 failedAttempts = 0; // attempts at `target` that had failed
    qint32 pauseSeconds = 0;   // the error pause under way, in seconds; 0 when none
    bool operator==(const TPendingRequest&) const = default;
};

// One list page as a run saw it: its address, the card links of the search's own items in page order,
// and whether it loaded with the list's vacancy items. A page whose every attempt failed, a check
// page and an empty page did not; they cost the run its completeness, since they may have hidden
// cards that are still open.
struct TSeenListPage {
    QString url;
    QStringList links;
    bool loaded = false;

    bool operator==(const TSeenListPage&) const = default;
};

struct TJournalRun {
    qint64 id = 0;
    QString address;
    QDateTime startedAt;
    TRunState state = TRunState::Running;
    TCrawlPosition position;
    QList<VacancyRow> rows; // in the order they were committed
    QStringList logLines;   // in the order they were appended
    // Null for a run written by an older program, which kept this only in its log lines.
    std::optional<TPendingRequest> pending;
    // Collects only cards that no earlier run of its search delivered; a resume keeps the mode.
    bool onlyNew = false;
    // Every list page the run has looked at so far, in order, before and after its breaks.
    QList<TSeenListPage> listPages;
};

// One run whose result file was written, for the history.
struct TDeliveredRun {
    QString search;        // the list address, trimmed at both ends (every search's key)
    QDateTime startedAt;   // local time; a resumed run's first start
    QDateTime deliveredAt; // local time its CSV was written
    qint32 rows = 0;
    qint32 newRows = 0;
    qint32 changedRows = 0;
    QString csvPath; // full path
    // Cards this run reported closed: set once its workbook with them is written.
    qint32 closedRows = 0;

    bool operator==(const TDeliveredRun&) const = default;
};

// What a complete run found, for the search's trend: the cards it saw on the site, what of its rows was
// new and changed, what it reported closed, and the medians of its rows' salaries in the currency most
// of them have (empty when none has numbers).
struct TRunFigures {
    qint32 open = 0;
    qint32 newRows = 0;
    qint32 changedRows = 0;
    qint32 closedRows = 0;
    std::optional<double> medianFrom;
    std::optional<double> medianTo;
    QString currency;

    bool operator==(const TRunFigures&) const = default;
};

// What a complete run saw of its search: the run's first start and every card link of its list
// pages, each once, in the order first seen (its place, from 1, is its index plus one).
struct TSearchObservation {
    QString search; // trimmed, as every search's key
    QDateTime startedAt;
    QStringList links;
    // Whether the run asked for every card (not an only-new run); the team is told with what it saw.
    bool full = false;
    // What it found, for the search's trend; the closed count is the one its workbook reports, known
    // once the workbook stands (ReportClosed). None: its trend row shows only what its delivery says.
    std::optional<TRunFigures> figures = std::nullopt;
};

// One complete run of a search as its trend shows it: its start, and its figures when the journal
// recorded them; a run recorded before they were shows the new and changed rows of its delivery,
// when it delivered.
struct TTrendRun {
    QDateTime startedAt;
    std::optional<TRunFigures> figures = std::nullopt;
    std::optional<qint32> deliveredNew = std::nullopt;
    std::optional<qint32> deliveredChanged = std::nullopt;

    bool operator==(const TTrendRun&) const = default;
};

// A delivered card that the search's lists no longer show.
struct TClosedCard {
    VacancyRow row;     // the values it was last delivered with
    QDateTime lastSeen; // the start of the last complete run that saw it
    qint32 place = 0;   // its place in that run's lists, from 1
    // Closed already before the run judged: this run does not close it, it only has not seen it again.
    bool closedBefore = false;

    bool operator==(const TClosedCard&) const = default;
};

// Which of a search's delivered cards are closed once a complete run counts, and how many the search
// had open before it (delivered and not closed), against which a run that would close too many is
// weighed.
struct TClosedVerdict {
    QList<TClosedCard> closed; // by last-seen time, then by place
    qint32 open = 0;

    bool operator==(const TClosedVerdict&) const = default;
};

// What the team database is told of a delivery besides the run and its rows: the id it keeps the
// run by, made when the run is delivered, so that a delivery pushed twice counts once; and who
// delivered it ("user@host").
struct TTeamTag {
    QString runId; // a UUID, without braces
    QString by;
    // The fencing number of the claim the run held its search by (a search taken from the team's list);
    // 0: the run held no claim. The team takes such a run as its run of the search only while the search's
    // token is still this one.
    qint64 token = 0;

    bool operator==(const TTeamTag&) const = default;
};

// Pushes of a kept delivery or observation that the server refused for what they carried (a lost
// connection or a busy server does not count), and the server's words for the last of them.
struct TPushAttempts {
    qint32 failed = 0;
    QString reason;

    bool operator==(const TPushAttempts&) const = default;
};

// A delivery kept for the team database until it has been pushed there.
struct TTeamDelivery {
    TTeamTag tag;
    TDeliveredRun run;
    QList<VacancyRow> rows; // as delivered, in order, repeats included
    TPushAttempts attempts = {};
    // False while the run that made it has still to count its closed cards: until then a push would tell
    // the team of none.
    bool pushable = true;
};

// What one complete run saw of its search, kept for the team database until it has been pushed there:
// the team judges a card closed by the runs that no longer see it, whoever ran them.
struct TTeamObservation {
    TTeamTag tag;
    QString search;      // the list address, trimmed at both ends
    QDateTime startedAt; // local time; a resumed run's first start
    QStringList seen;    // every card address on its list pages, skipped cards included
    // Whether the run asked for every card (not an only-new run): only such a run sees a changed card.
    bool full = false;
    TPushAttempts attempts = {};
    // Its figures for the team's trend of the search; none from a program that did not record them.
    std::optional<TRunFigures> figures = std::nullopt;

    bool operator==(const TTeamObservation&) const = default;
};
