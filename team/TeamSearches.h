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
    // The team's last complete run of the search, whoever ran it; null times and empty `lastBy` when
    // there has been none.
    QDateTime lastStart; // UTC
    QDateTime lastEnd;   // UTC
    QString lastBy;
    // Who holds the search's lease now; empty when nobody does (none taken, or it has expired).
    QString heldBy;

    bool operator==(const TTeamSearch&) const = default;
};

// A program's hold on one search: valid while the lease lives and nobody has claimed the search since.
// `token` grows with every claim of any search (a fencing number): a holder whose token is no longer the
// search's has lost it, whatever its clock says.
struct TTeamClaim {
    QString search;
    qint64 token = 0;

    bool operator==(const TTeamClaim&) const = default;
};

// The team's list of searches and the leases of the programs that run them, in the team database.
// Every time is the database server's. Failures throw ETeamError. One thread at a time per object:
// a program that renews its lease from another thread opens a second one.
class TTeamSearches {
public:
    static constexpr int kLeaseMs = 60000;

    // Connects as TTeamStore::Connect does, the schema made or upgraded.
    static std::unique_ptr<TTeamSearches> Connect(const QString& conninfo);

    ~TTeamSearches();
    TTeamSearches(const TTeamSearches&) = delete;
    TTeamSearches& operator=(const TTeamSearches&) = delete;

    // False when the search was there already (nothing changes).
    bool Add(const QString& search, const QString& by);
    // False when it was not there.
    bool Remove(const QString& search);
    // Every search, in the order they were added.
    QList<TTeamSearch> List();

    // In one statement: the longest-waiting due search that nobody holds and that is not in `skip` is
    // claimed by `by` with a lease of `leaseMs`. Due: the team's last complete run of it started more
    // than `everyHours` ago, or there has been none. Empty when nothing is due.
    std::optional<TTeamClaim> ClaimDue(int everyHours, const QStringList& skip, const QString& by,
                                       int leaseMs = kLeaseMs);
    // Extends the lease to `leaseMs` from now; false when the claim no longer holds the search (its
    // lease expired and someone claimed it, or it was released).
    bool Renew(const TTeamClaim& claim, int leaseMs = kLeaseMs);
    // Whether the claim still holds the search, lease alive.
    bool Holds(const TTeamClaim& claim);
    // Gives the search up at once, if the claim still holds it.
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
};
