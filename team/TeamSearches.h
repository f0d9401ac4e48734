#pragma once

#include "team/TeamError.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One of the team's searches as --team-searches lists it.
struct TTeamSearch {
    QString search;    // the list address, trimmed at both ends
    QString addedBy;   // user@host
    QDateTime addedAt; // UTC
    // The team's last complete run of the search, whoever ran it: the latest start among the runs that
    // went through its whole list (the team's `observations`, a run that found the list empty included).
    // Null times and empty `lastBy` when there has been none.
    QDateTime lastStart; // UTC
    // When that run delivered its file (its row in `runs`); null when it delivered nothing, as an
    // only-new run that found nothing new does: such a run has no end the team knows.
    QDateTime lastEnd; // UTC
    QString lastBy;
    // Who holds the search's lease now; empty when nobody does (none taken, or it has expired).
    QString heldBy;
    // Whether it was due when listed, by List's `everyHours` and the server's clock, whoever holds it.
    bool due = false;
    // When the team received its last complete run that asked for every card, by the server's clock:
    // what ClaimDue judges a full run's age by. Null when there has been none.
    QDateTime lastFull; // UTC

    bool operator==(const TTeamSearch&) const = default;
};

// A program's hold on one search: valid while the lease lives and nobody has claimed the search since.
// `token` grows with every claim of any search (a fencing number): a holder whose token is no longer the
// search's has lost it, whatever its clock says.
struct TTeamClaim {
    QString search;
    qint64 token = 0;
    // Whether the run should ask for every card: the team's last full run of the search is older than
    // ClaimDue's `fullEveryDays`, or there has been none. Only such a run sees a card that changed.
    bool full = false;

    bool operator==(const TTeamClaim&) const = default;
};

// The team's list of searches and the leases of the programs that run them, in the team database.
// Every time is the database server's. Each call after Connect is one statement, committed when it
// returns: no lock outlives it. A search is kept as the runs keep theirs (trimmed, in the team's copy), so each call
// takes an address as the user gave it.
//
// No call waits longer than the connection's limit (WaitLimitMs(), or the shorter one Connect was
// given): past it the connection is given up and the call throws. Failures throw ETeamError; the
// object is then of no more use. One thread at a time per object: a program that renews its lease
// from another thread opens a second one.
class TTeamSearches {
public:
    static constexpr int kLeaseMs = 60000;
    // A search the team collected less than this long ago is not due: a daily timer that fires a
    // little earlier or later still runs it once a day.
    static constexpr int kEveryHours = 20;
    // A search is run in full once in this many days, so that the team sees its cards change.
    static constexpr int kFullEveryDays = 7;
    // A full run falls due this much before its days are up, as kEveryHours leaves a daily timer's runs
    // room to come a little early: else a timer that fires a minute earlier than last week puts it off
    // by a day.
    static constexpr int kFullSlackHours = 24 - kEveryHours;

    // Connects as TTeamStore::Connect does, the schema made or upgraded; `waitLimitMs`, when not 0, is
    // this connection's own shorter limit for each step.
    static std::unique_ptr<TTeamSearches> Connect(const QString& conninfo, int waitLimitMs = 0);

    ~TTeamSearches();
    TTeamSearches(const TTeamSearches&) = delete;
    TTeamSearches& operator=(const TTeamSearches&) = delete;

    // False when the search was there already (nothing changes).
    bool Add(const QString& search, const QString& by);
    // False when it was not there. A program that holds it loses it: its Renew and Holds say so.
    bool Remove(const QString& search);
    // Every search, in the order they were added; `due` judged as ClaimDue(everyHours) would, by when
    // the team received its complete runs (the server's clock), never by a desktop's times.
    QList<TTeamSearch> List(int everyHours = kEveryHours);

    // In one statement: the longest-waiting due search that nobody holds and that is not in `skip` is
    // claimed by `by` with a lease of `leaseMs` from the server's now, and a new token; the claim's time
    // is kept, as the time the team receives the run. Due: the team received its last complete run of it
    // more than `everyHours` ago by the server's clock (TTeamStore::Push), or there has been
    // none; with 0, every search that is not running is due, one just run too (`skip` keeps a program
    // from taking its own again). Longest-waiting: never run first (in the
    // order they were added), then the oldest last complete run. A lease that has run out holds nothing.
    // Programs claiming at the same moment never get the same search: each passes over a search another
    // is claiming and takes the next. The claim names the search as the team keeps it. Empty when
    // nothing is due. The claim is `full` when the team's last full complete run of the search was
    // received more than `fullEveryDays` days (less kFullSlackHours) ago, or there has been none; with 0,
    // never.
    std::optional<TTeamClaim> ClaimDue(int everyHours, const QStringList& skip, const QString& by,
                                       int leaseMs = kLeaseMs, int fullEveryDays = kFullEveryDays);
    // Extends the lease to `leaseMs` from the server's now; false when the claim no longer holds the
    // search: another claim took it (after its lease ran out), it was released, or the search was
    // removed. A lease that ran out but that nobody has claimed since is taken up again: nobody else
    // can have run the search meanwhile.
    bool Renew(const TTeamClaim& claim, int leaseMs = kLeaseMs);
    // Whether the claim still holds the search with its lease alive, by the server's clock.
    bool Holds(const TTeamClaim& claim);
    // Gives the search up at once, if the claim still holds it; a claim that lost it changes nothing.
    // A run's complete sight of the search is what makes it no longer due: released before that has
    // reached the team, the search is due to the others again at once.
    void Release(const TTeamClaim& claim);

private:
    class TImpl;
    struct TConnectKey {
        explicit TConnectKey() = default;
    };

public:
    TTeamSearches(TConnectKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> m_impl;

public:
    // How long until the first of the live leases on due searches (due as ClaimDue judges it, `skip`
    // left out) lapses, by the server's clock, in milliseconds; none when no due search is held. A
    // program that found nothing to claim waits this long for a colleague's search that may be left
    // unfinished.
    std::optional<int> DueHeldLapseMs(int everyHours, const QStringList& skip);
};
