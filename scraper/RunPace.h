#pragma once

#include "scraper/RunSettings.h"
#include "scraper/SharedPace.h"
#include "team/TeamPace.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One run's turn in the team's pace at the site (team/TeamPace.h), through a connection of its own kept
// for the run. Without a connection string it shares nothing. When the team database cannot be reached
// or refuses, at the start or later, the run keeps only its own pace and says so in one line, the
// connection's message after it; a kept connection that drops is made once more first, within the same
// limit. The database never holds a request up longer than TTeamPace::kMaxWaitMs.
//
// A slot whose statement took longer than the slot's lateness allowance is given up for a new one: the
// slot may have come while the answer was on its way. Three such slots in a row (a slow link, a VPN)
// leave the run to its own pace as a lost database does. A run on its own pace tries the database again
// at most once in the rejoin interval, and says once that it shares the pace again when it answers in
// time; an answer as late as before leaves it where it was, without a word, so that a link that stays
// slow gives no pair of lines every interval.
//
// No wait lies further ahead than the longest hold the program sets and a minute of slots behind it
// (TeamAheadLimitMs); a row beyond that is started afresh and told once a run. A hold the run did not
// ask for itself is told once, as the run starts waiting for it; a wait for the queue alone longer than
// that minute of slots is told once, until a shorter one comes.
//
// Threads: the worker's, between Start and End.
class TRunPace final : public TSharedPace {
public:
    using TReport = std::function<void(const QString& text)>;

    // Late slots in a row that leave the run to its own pace.
    static constexpr int kLateSlotsToLeave = 3;

    // `timings`: the team's slot and rejoin interval, and the pauses the longest hold comes from.
    // `report` takes a log line (with its own ": ") from the worker.
    TRunPace(const TRunTimings& timings, TReport report);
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
    // `use` on the run's connection, made first when there is none; none while the run keeps its own
    // pace only, unless the rejoin interval has passed.
    template <class TResult> std::optional<TResult> Use(const std::function<TResult(TTeamPace&)>& use);
    // The run keeps its own pace for `failure`, with its one line.
    void Leave(const ETeamError& failure);
    // The database answered the run's first statement since it left the team's pace: the run shares it
    // again, with its line, when the answer came `onTime`; otherwise it stays on its own pace, unsaid.
    void ConfirmRejoin(bool onTime);
    void Tell(const TTeamHold& hold);
    void TellQueue(const TTeamSlot& slot);

    int m_slotMs;
    int m_latenessMs;
    int m_rejoinMs;
    qint64 m_aheadLimitMs;
    TReport m_report;
    QString m_conninfo;
    // Who this run is in the team's holds.
    QString m_runId;
    std::unique_ptr<TTeamPace> m_team;
    bool m_ownPaceOnly = false;
    // Since the run last left the team's pace or tried to rejoin it.
    QElapsedTimer m_sinceLeft;
    int m_lateInRow = 0;
    bool m_rejoinUnconfirmed = false;
    // The end of the last hold told, by the server's clock.
    qint64 m_toldHoldUntilUs = 0;
    bool m_toldRepair = false;
    bool m_toldLongQueue = false;
};

// The furthest ahead of the server's present the team's pace lets a slot or a hold lie for a run of
// `timings`: the longest error pause the run takes (a site's Retry-After at its longest) and sixty slots.
qint64 TeamAheadLimitMs(const TRunTimings& timings);
