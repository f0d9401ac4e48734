#pragma once

#include "team/TeamError.h"

#include <QString>

#include <memory>

// A hold the site asked one of the team's programs for, as the server saw it when it answered.
struct TTeamHold {
    // How long it lasts from the server's answer on, in microseconds; 0 when nothing holds the host.
    qint64 leftUs = 0;
    // Its end by the server's clock, in microseconds since the epoch: the same hold read twice gives
    // the same end, a new one another.
    qint64 untilUs = 0;
    // Who asked for it (HoldTeam's `by`).
    QString by;

    bool Holds() const { return leftUs > 0; }
};

// The team's next slot for a host: when it comes, measured from the server's time that gave it.
struct TTeamSlot {
    qint64 waitUs = 0;
    // The slot by the server's clock, in microseconds since the epoch.
    qint64 atUs = 0;
    // The hold on the host when the slot was given; the slot lies past its end already.
    TTeamHold hold;
    // The host's row lay further ahead than the ahead limit (the server's clock set back, a row
    // written by hand) and this statement put it back to the present.
    bool repaired = false;
};

// The team's one pace at a site: a connection of its own to the team database, kept for a run, that
// gives out slots at least an interval apart for each host, by the server's clock only, so that the
// desktops' clocks do not matter. Each call is one short statement that holds no lock once it has
// answered; nothing checks the schema after Connect.
//
// No call waits more than kMaxWaitMs for the server (less when WaitLimitMs() is shorter): a run must
// not stand still for its database. Nor does the team's queue hold it up for good: no slot, hold or
// wait lies further ahead of the server's present than the ahead limit, and a row that does is taken
// for broken and started afresh by the next slot, since nothing the team's programs set reaches so far.
// Failures throw ETeamError; the connection is then of no more use.
// Threads: one thread at a time.
class TTeamPace {
public:
    static constexpr int kMaxWaitMs = 3000;
    // The ahead limit unless LimitAhead says otherwise: the longest hold a program of the team sets (a
    // site's Retry-After, 15 minutes at most) and a minute of slots a second apart behind it.
    static constexpr qint64 kAheadLimitMs = (15 * 60 + 60) * 1000;

    // Connects with a libpq connection string and makes sure the schema is there, waiting no more than
    // `waitLimitMs` at each step.
    static std::unique_ptr<TTeamPace> Connect(const QString& conninfo, int waitLimitMs = kMaxWaitMs);
    // The limit of each later statement.
    void LimitWaits(int ms);
    // How far ahead of the server's present a slot or a hold may lie, from the next statement on.
    void LimitAhead(qint64 ms);
    ~TTeamPace();
    TTeamPace(const TTeamPace&) = delete;
    TTeamPace& operator=(const TTeamPace&) = delete;

    // The next slot for `host`, `intervalMs` after the one before it and not before a hold's end; a
    // broken row is put back to the present first, a hold within the ahead limit kept.
    TTeamSlot Take(const QString& host, int intervalMs);
    // The hold on `host` right now; none when it lies beyond the ahead limit (the next slot drops it).
    TTeamHold Held(const QString& host);
    // The site asked `by` to wait `seconds` at `host`: the team's next slot there moves to the end of
    // it, counted on the server's clock, and no further than the ahead limit. A longer hold already
    // there stays, unless it lies beyond the limit.
    void Hold(const QString& host, double seconds, const QString& by);

private:
    class TImpl;
    struct TConnectKey {
        explicit TConnectKey() = default;
    };

public:
    TTeamPace(TConnectKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> m_impl;
};
