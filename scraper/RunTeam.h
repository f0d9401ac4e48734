#pragma once

#include "journal/Journal.h"
#include "results/RowStatus.h"
#include "scraper/ClosedJudge.h"
#include "scraper/RunFailure.h"
#include "site/VacancyRow.h"
#include "team/TeamStore.h"
#include "team/TeamSync.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Which of the team's cards are closed were `seen` counted as a complete run, by the team's record read
// at the run's start: a card the team delivered, not seen by `seen`, whose last sight by a complete run
// is before the newer of the team's latest complete run and this one (so the last two complete runs
// did not see it). Ordered by last sight (local time), then by address: the team keeps no place.
TClosedVerdict TeamClosedVerdict(const TTeamSightings& team, const TSearchObservation& seen);

// One run's share in the team database. Without a connection string it does nothing, and the journal
// alone says what is new and what closed. With one, the team's record of the search, read once at the
// run's start, says both, so that a card a colleague delivered yesterday is not new today, and a card
// that left the site is closed by the team's complete runs, whoever ran them; the run's delivery and
// what a complete run saw are kept in the journal for the team and pushed from there, so that a server
// that is away loses nothing. A failure of the server is handed to `report` as its one line (the engine's failure
// report, scraper/RunFailure.h, words it), once a run.
//
// Threads: Start and Push on the worker, outside any hand-over, since each may wait for the server
// (never longer than TTeamStore::kMaxWaitMs at a step); the rest wherever the journal's answers are
// asked for. What Start reads is only read afterwards.
class TRunTeam : public TClosedJudge {
public:
    using TReport = std::function<void(const QString& text)>;
    explicit TRunTeam(TReport report);
    ~TRunTeam() override;
    TRunTeam(const TRunTeam&) = delete;
    TRunTeam& operator=(const TRunTeam&) = delete;

    // Pushes what the journal at `journalPath` keeps for the team, oldest first, then reads the team's
    // record of `search`, whatever became of the push; the deliveries the journal still keeps for the team
    // count with that record. A server that cannot be reached or refuses the read leaves the journal to
    // decide, with one report line that says why. `token` is the fencing number of the claim the run holds its
    // search by (0: none): the run's tag carries it, so that its delivery does too.
    void Start(const QString& conninfo, const QString& journalPath, const QString& search, qint64 token = 0);
    // Whether the team's record decides what is new and what closed for this run.
    bool Decides() const { return m_sightings.has_value(); }
    // Only when Decides().
    QList<TRowStatus> StatusesOf(const QList<VacancyRow>& rows) const;
    bool WasDelivered(const QString& cardUrl) const;
    // The cards the team held open at the run's start (TTeamStore::OpenVacancies). Only when Decides().
    const QList<TOpenVacancy>& OpenVacancies() const { return m_open; }
    // The team's trend of the search as Start read it, before this run's own complete run: only when
    // Decides().
    const QList<TTeamTrendRow>& Trend() const { return m_trend; }
    TClosedVerdict JudgeClosed(const TSearchObservation& seen) override;

    // What the journal keeps with the run's delivery and its complete run for the team; none without a
    // team database.
    std::optional<TTeamTag> Tag() const;
    // After the run's delivery or its complete run: pushes them, with whatever else waits, from the
    // journal; when the journal could not keep them (`kept` false), `delivery` and `seen` go straight
    // to the server. A failure is one report line, unless Start has told of the server's absence
    // already; what the journal keeps waits for the next start or `velmora-cli --sync`.
    void Push(const std::optional<TTeamDelivery>& delivery, const std::optional<TTeamObservation>& seen, bool kept);

private:
    // Pushes what the journal keeps, with a line for what the server refused to take; a journal that
    // cannot be opened pushes nothing.
    TTeamSyncOutcome PushKept(TTeamStore& store);
    void Report(TFailureCost cost, const ETeamError& failure);

    TReport m_report;
    QString m_conninfo;
    QString m_journalPath;
    std::optional<TTeamSightings> m_sightings;
    QList<TOpenVacancy> m_open;
    QList<TTeamTrendRow> m_trend;
    std::optional<TTeamTag> m_tag;
    bool m_toldAway = false;
};
