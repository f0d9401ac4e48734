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
};

// The team's one pace at a site: a connection of its own to the team database, kept for a run, that
// gives out slots at least an interval apart for each host, by the server's clock only, so that the
// desktops' clocks do not matter. Each call is one short statement that holds no lock once it has
// answered; nothing checks the schema after Connect.
//
// No call waits more than kMaxWaitMs for the server (less when WaitLimitMs() is shorter): a run must
// not stand still for its database. Failures throw ETeamError; the connection is then of no more use.
// Threads: one thread at a time.
class TTeamPace {
public:
    static constexpr int kMaxWaitMs = 3000;

    // Connects with a libpq connection string and makes sure the schema is there, waiting no more than
    // `waitLimitMs` at each step.
    static std::unique_ptr<TTeamPace> Connect(const QString& conninfo, int waitLimitMs = kMaxWaitMs);
    // The limit of each later statement.
    void LimitWaits(int ms);
    ~TTeamPace();
    TTeamPace(const TTeamPace&) = delete;
    TTeamPace& operator=(const TTeamPace&) = delete;

    // The next slot for `host`, `intervalMs` after the one before it and not before a hold's end.
    TTeamSlot Take(const QString& host, int intervalMs);
    // The hold on `host` right now.
    TTeamHold Held(const QString& host);
    // The site asked `by` to wait `seconds` at `host`: the team's next slot there moves to the end of
    // it, counted on the server's clock. A longer hold already there stays.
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
