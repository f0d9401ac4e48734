#pragma once

#include "journal/Journal.h"
#include "results/RowStatus.h"
#include "scraper/RunFailure.h"
#include "site/VacancyRow.h"
#include "team/TeamStore.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One run's share in the team database. Without a connection string it does nothing, and the journal
// alone says what is new. With one, the team's record of the search, read once at the run's start,
// says it, so that a card a colleague delivered yesterday is not new today; the run's delivery is
// kept in the journal for the team and pushed from there, so that a server that is away loses
// nothing. A failure of the server is handed to `report` as its one line (the engine's failure
// report, scraper/RunFailure.h, words it), once a run.
//
// Threads: Start and Push on the worker, outside any hand-over, since each may wait for the server
// (never longer than TTeamStore::kMaxWaitMs at a step); the rest wherever the journal's answers are
// asked for. What Start reads is only read afterwards.
class TRunTeam {
public:
    using TReport = std::function<void(const QString& text)>;
    explicit TRunTeam(TReport report);
    ~TRunTeam();
    TRunTeam(const TRunTeam&) = delete;
    TRunTeam& operator=(const TRunTeam&) = delete;

    // Pushes what the journal at `journalPath` keeps for the team, oldest first, then reads the team's
    // record of `search`. A server that cannot be reached or refuses leaves the journal to decide,
    // with one report line that says why.
    void Start(const QString& conninfo, const QString& journalPath, const QString& search);
    // Whether the team's record decides what is new for this run.
    bool Decides() const { return m_cards.has_value(); }
    // Only when Decides().
    QList<TRowStatus> StatusesOf(const QList<VacancyRow>& rows) const;
    bool WasDelivered(const QString& cardUrl) const;

    // What the journal keeps with the run's delivery for the team; none without a team database.
    std::optional<TTeamTag> Tag() const;
    // After the run's delivery: pushes it, with whatever else waits, from the journal; when the
    // journal could not keep it (`kept` false), `own` goes straight to the server. A failure is one
    // report line, unless Start has told of the server's absence already; what the journal keeps
    // waits for the next start or `velmora-cli --sync`.
    void Push(const TTeamDelivery& own, bool kept);

private:
    // Pushes what the journal keeps: how many went. Throws ETeamError, the failure that stopped the
    // push; a journal that cannot be opened pushes nothing.
    qint32 PushKept(TTeamStore& store);
    void Report(TFailureCost cost, const ETeamError& failure);

    TReport m_report;
    QString m_conninfo;
    QString m_journalPath;
    std::optional<TTeamCards> m_cards;
    std::optional<TTeamTag> m_tag;
    bool m_toldAway = false;
};
