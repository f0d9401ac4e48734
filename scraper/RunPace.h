#pragma once

#include "scraper/SharedPace.h"
#include "team/TeamPace.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One run's turn in the team's pace at the site (team/TeamPace.h), through a connection of its own kept
// for the run. Without a connection string it shares nothing. When the team database cannot be reached
// or refuses, at the start or later, the run keeps only its own pace for the rest of it and says so in
// one line, the connection's message after it; a kept connection that drops is made once more first,
// within the same limit. The database never holds a request up longer than TTeamPace::kMaxWaitMs.
//
// A hold the run did not ask for itself is told once, as the run starts waiting for it.
//
// Threads: the worker's, between Start and End.
class TRunPace final : public TSharedPace {
public:
    using TReport = std::function<void(const QString& text)>;

    // `slotMs`: the least distance between two of the team's slots. `report` takes a log line (with its
    // own ": ") from the worker.
    TRunPace(int slotMs, TReport report);
    ~TRunPace() override;
    TRunPace(const TRunPace&) = delete;
    TRunPace& operator=(const TRunPace&) = delete;

    // A run begins: it shares the pace of the team database `conninfo`; empty: none. Nothing is asked
    // of the server before the first request.
    void Start(const QString& conninfo);
    // The run is over: its connection goes.
    void End();

    std::optional<TDuration> TakeSlot(const QString& host) override;
    std::optional<TDuration> HoldLeft(const QString& host) override;
    void HoldTeam(const QString& host, int pauseMs) override;

private:
    // `use` on the run's connection, made first when there is none; none once the run keeps its own
    // pace only.
    template <class TResult> std::optional<TResult> Use(const std::function<TResult(TTeamPace&)>& use);
    void Tell(const TTeamHold& hold);

    int m_slotMs;
    TReport m_report;
    QString m_conninfo;
    // Who this run is in the team's holds.
    QString m_runId;
    std::unique_ptr<TTeamPace> m_team;
    bool m_ownPaceOnly = false;
    // The end of the last hold told, by the server's clock.
    qint64 m_toldHoldUntilUs = 0;
};
