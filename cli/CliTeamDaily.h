#pragma once

#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "cli/LeaseKeeper.h"
#include "scraper/RunSettings.h"
#include "team/TeamSearches.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

// --team-daily: the team's due searches, longest-waiting first, each claimed with a lease, run afresh as
// an only-new run against the team's record and given up again when its run is over. While a colleague
// holds a due search, it waits for that lease to lapse or the search to be collected. A search this
// invocation has run is not claimed again by it, whatever became of it, so that two programs never hand
// a failing search back and forth. Main thread.
class TTeamDaily final : public TCliSearchSource {
public:
    // `err` takes the command's own lines: nothing due, and a team database that cannot be reached.
    TTeamDaily(const TCliOptions& options, const TRunTimings& timings, std::FILE* err);
    ~TTeamDaily() override;
    TTeamDaily(const TTeamDaily&) = delete;
    TTeamDaily& operator=(const TTeamDaily&) = delete;

    std::optional<QString> Next(TRunSettings& settings) override;
    // A search lost to another program is no failure: that program collects it.
    bool Ended(bool failed) override;
    void Drop() override;
    bool MayHaveMore() const override { return !m_dropped && !m_failed; }
    bool Failed() const override { return m_failed; }
    int WaitMs() const override { return m_waitMs; }
    // Whether the command failed for want of the team database, which a later try may find again.
    bool Unreachable() const { return m_unreachable; }

private:
    // Past the lease's end by the server's clock, so that the claim after the wait finds it lapsed.
    static constexpr int kLapseMarginMs = 50;

    void PushOutbox();
    // Gives the current search up, if there is one.
    void Release();
    void Write(const QString& line);

    const QString m_conninfo;
    const int m_everyHours;
    const bool m_quiet;
    const TLeaseKeeper::TTimings m_timings;
    // The hosts a team's search may be on.
    const QStringList m_hosts;
    std::FILE* m_err;
    // The searches this invocation has claimed.
    QStringList m_claimed;
    // The team's searches that are no https address on the site's hosts, told once and never claimed again.
    QStringList m_passedOver;
    // The current search's lease; also in the run's settings while the run lives.
    std::shared_ptr<TLeaseKeeper> m_keeper;
    bool m_dropped = false;
    bool m_failed = false;
    bool m_unreachable = false;
    // Nothing could be claimed but a colleague holds a due search: how long until its lease lapses.
    int m_waitMs = 0;
    bool m_toldWaiting = false;
};
