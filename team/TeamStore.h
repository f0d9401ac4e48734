#pragma once

#include "journal/JournalTypes.h"
#include "results/CompanySummary.h"
#include "site/VacancyRow.h"
#include "team/TeamError.h"
#include "team/TeamSchema.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One delivered run as the team's table keeps it: no file path, who delivered it instead.
struct TTeamRun {
    QString runId;
    QString search;
    QDateTime startedAt;   // UTC
    QDateTime deliveredAt; // UTC
    qint32 rows = 0;
    qint32 newRows = 0;
    qint32 changedRows = 0;
    qint32 closedRows = 0;
    QString by;

    bool operator==(const TTeamRun&) const = default;
};

// One complete run of a search as the team's trend shows it. A run pushed by a program that did not
// record its figures has only what its delivery in `runs` gives (new, changed, closed), or nothing
// when it delivered none.
struct TTeamTrendRow {
    QDateTime receivedAt; // UTC, by the server's clock
    std::optional<qint32> open;
    std::optional<qint32> newRows;
    std::optional<qint32> changedRows;
    std::optional<qint32> closedRows;
    std::optional<double> medianFrom;
    std::optional<double> medianTo;
    QString currency;

    bool operator==(const TTeamTrendRow&) const = default;
};

// The team's record of one search: each card address delivered by anyone, with the values last
// delivered as the team keeps them (see TeamCopy).
using TTeamCards = QHash<QString, VacancyRow>;

// What a run needs at its start to judge which of the team's cards have closed. A card is closed for
// a run that did not see it when it is in `cards`, has a last-seen time, and that time is before
// `latestComplete`: then neither this run nor the team's latest complete run before it saw the card,
// and some complete run did see it once.
struct TTeamSightings {
    TTeamCards cards; // as Cards() gives them
    // Card address -> the start of the latest complete run that saw it (UTC); a card no complete run
    // has reported seeing is absent.
    QHash<QString, QDateTime> lastSeen;
    // The start of the team's latest complete run of the search that saw any card at all (UTC); null
    // when there is none. A run that saw no link proves nothing: an empty search and a broken one look
    // the same.
    QDateTime latestComplete;
    // The start of the one before it (UTC), null when there is none: a card last seen before it was
    // closed already before the latest complete run.
    QDateTime previousComplete;

    bool operator==(const TTeamSightings&) const = default;
};

// A connection to the team's PostgreSQL database (libpq), with its tables in the database's default
// schema. No call waits more than kMaxWaitMs for the server: the connection is given up instead.
//
// Schema: a new database is made as version 1 and then upgraded step by step like an older one, all
// in one transaction under an advisory lock, so that two first users at once cannot collide and a
// failed step leaves the database as it was; a newer version is refused.
//
// Failures: every method throws ETeamError; a failed push changes nothing in the database.
// Threads: one thread at a time.
class TTeamStore {
public:
    static constexpr int kSchemaVersion = team::kSchemaVersion;
    static constexpr int kMaxWaitMs = 15000;

    // Connects with a libpq connection string (key=value words or a postgresql:// URI), with the
    // program's own time limits laid over it, and makes sure the schema is there.
    static std::unique_ptr<TTeamStore> Connect(const QString& conninfo);

    ~TTeamStore();
    TTeamStore(const TTeamStore&) = delete;
    TTeamStore& operator=(const TTeamStore&) = delete;

    // The team's record of `search` (a list address trimmed at both ends). One read.
    TTeamCards Cards(const QString& search);

    // The team's record of `search` with what its complete runs saw. One read.
    TTeamSightings Sightings(const QString& search);

    // The cards of `search` the team holds open, with the values last delivered, newest first by first
    // delivery, then by address (the team keeps no place). Closed is what the team's next run would
    // count as closed before it: a card whose last sight by a complete run is before the team's
    // previous complete run (TTeamSightings), so the last two did not see it; what the team's latest
    // run reported closed is left out, and a card no complete run has seen stays. One read.
    QList<VacancyRow> OpenCards(const QString& search);
    // The same cards with their first delivery (UTC), for the search's companies. One read.
    QList<TOpenVacancy> OpenVacancies(const QString& search);

    // One delivery, in one transaction of batched statements: new cards are inserted, a card the
    // delivery holds twice counts once with its last occurrence's values, and a known card takes the
    // values and last_* only when this delivery is newer than what is stored (first_* only when it is
    // older), so that a late push never moves a card backwards; a desktop's time counts no further than
    // the server's now(), and so do the run's start and end. The run goes into `runs` with the cards it
    // reported closed, received at the server's now(), or at its claim's time when it held its search
    // by a claim (tag.token). False when the run id was there already: then nothing changes. False too
    // when the run's claim is no longer the search's (checked in the same transaction, so no claim comes
    // between): the run is stale and not the team's, and only its cards are written, as sightings; the
    // push is done all the same.
    bool Push(const TTeamDelivery& delivery);

    // What one complete run saw, in one transaction: the run goes into `observations`, and each card it
    // saw keeps the latest start of a run that saw it, so that observations pushed in any order leave
    // the same table; a start ahead of the server's now() counts as now(). Received as Push's run is,
    // and whether it asked for every card with it, and its figures when it has them. False when the run id was there
    // already: then nothing changes. False too when its claim is stale, as for Push: then only the cards' sightings are
    // written, and the search is not made collected by it.
    bool PushObservation(const TTeamObservation& observation);

    // The search's trend: one row per complete run of any member the team counts, oldest first by the
    // time the team received it. One read.
    QList<TTeamTrendRow> Trend(const QString& search);

    // The team's delivered runs, newest delivery first; an empty `search` gives every search's.
    QList<TTeamRun> Runs(const QString& search = {});

private:
    class TImpl;
    struct TConnectKey {
        explicit TConnectKey() = default;
    };

public:
    TTeamStore(TConnectKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> m_impl;
};
