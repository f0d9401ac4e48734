#include "scraper/RunPace.h"

#include "scraper/ErrorPause.h"
#include "scraper/RunFailure.h"

#include <QUuid>

#include <algorithm>
#include <utility>

static_assert(TRunPace::kLateSlotsToLeave == 3, "the line for late slots says \"трижды\"");

namespace {

// A minute of slots a second apart: room for a queue of colleagues behind the longest hold, and the
// wait for the queue that is worth a line.
constexpr int kSlotsAhead = 60;

} // namespace

qint64 TeamAheadLimitMs(const TRunTimings& timings) {
    const qint64 longestHold =
        std::max(ErrorPauseMs(timings, kErrorPauseSeconds), ErrorPauseMs(timings, kLongestErrorPauseSeconds));
    return longestHold + qint64(kSlotsAhead) * timings.teamSlotMs;
}

TRunPace::TRunPace(const TRunTimings& timings, TReport report)
    : m_slotMs(timings.teamSlotMs), m_latenessMs(timings.TeamSlotLatenessMs()), m_rejoinMs(timings.teamRejoinMs),
      m_aheadLimitMs(TeamAheadLimitMs(timings)), m_report(std::move(report)) {}

TRunPace::~TRunPace() = default;

void TRunPace::Start(const QString& conninfo) {
    m_conninfo = conninfo;
    m_runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_team.reset();
    m_ownPaceOnly = false;
    m_lateInRow = 0;
    m_rejoinUnconfirmed = false;
    m_toldHoldUntilUs = 0;
    m_toldRepair = false;
    m_toldLongQueue = false;
}

void TRunPace::End() {
    m_team.reset();
}

void TRunPace::Leave(const ETeamError& failure) {
    m_team.reset();
    m_ownPaceOnly = true;
    m_lateInRow = 0;
    m_sinceLeft.start();
    m_report(FailureLine(TFailureCost::TeamPace, failure));
}

template <class TResult> std::optional<TResult> TRunPace::Use(const std::function<TResult(TTeamPace&)>& use) {
    if (m_conninfo.isEmpty())
        return std::nullopt;
    // A database that blinked must not leave the team's programs each at its own pace until they end;
    // one that stays away costs a try per interval, not one per request.
    const bool rejoining = m_ownPaceOnly;
    if (rejoining) {
        if (m_sinceLeft.elapsed() < m_rejoinMs)
            return std::nullopt;
        m_sinceLeft.start();
    }
    const bool kept = m_team != nullptr;
    QElapsedTimer spent;
    spent.start();
    std::optional<TResult> result;
    try {
        if (!m_team) {
            m_team = TTeamPace::Connect(m_conninfo);
            m_team->LimitAhead(m_aheadLimitMs);
        }
        result = use(*m_team);
    } catch (const ETeamError& failure) {
        m_team.reset();
        std::optional<ETeamError> last = failure;
        // A connection kept for an hour may have been cut by the way; a new one is worth one try, in
        // what is left of the request's wait for the database.
        const qint64 left = TTeamPace::kMaxWaitMs - spent.elapsed();
        if (kept && left > 0) {
            try {
                m_team = TTeamPace::Connect(m_conninfo, int(left));
                m_team->LimitAhead(m_aheadLimitMs);
                result = use(*m_team);
                m_team->LimitWaits(TTeamPace::kMaxWaitMs);
                last.reset();
            } catch (const ETeamError& again) {
                m_team.reset();
                last = again;
            }
        }
        if (last) {
            // Away still: the line that said so stands.
            if (!rejoining)
                Leave(*last);
            return std::nullopt;
        }
    }
    if (rejoining) {
        m_ownPaceOnly = false;
        m_rejoinUnconfirmed = true;
    }
    return result;
}

void TRunPace::ConfirmRejoin(bool onTime) {
    if (!std::exchange(m_rejoinUnconfirmed, false))
        return;
    if (onTime) {
        m_report(QStringLiteral(": Общая база снова доступна, соблюдаем общий темп"));
        return;
    }
    // A link as slow as the one left: away still, and the line that said so stands.
    m_team.reset();
    m_ownPaceOnly = true;
    m_sinceLeft.start();
}

void TRunPace::Tell(const TTeamHold& hold) {
    if (!hold.Holds() || hold.by == m_runId || hold.untilUs == m_toldHoldUntilUs)
        return;
    m_toldHoldUntilUs = hold.untilUs;
    const qint64 seconds = (hold.leftUs + 999999) / 1000000;
    m_report(QStringLiteral(": Сайт попросил команду подождать, ждём %1 секунд").arg(seconds));
}

void TRunPace::TellQueue(const TTeamSlot& slot) {
    // A hold has its own line: only the queue behind its end counts here.
    const qint64 queueUs = slot.waitUs - (slot.hold.Holds() ? slot.hold.leftUs : 0);
    if (queueUs <= qint64(kSlotsAhead) * m_slotMs * 1000) {
        m_toldLongQueue = false;
        return;
    }
    if (std::exchange(m_toldLongQueue, true))
        return;
    const qint64 seconds = (slot.waitUs + 999999) / 1000000;
    m_report(QStringLiteral(": Очередь команды к сайту длинная, ждём %1 секунд").arg(seconds));
}

std::optional<TSharedPace::TDuration> TRunPace::TakeSlot(const QString& host) {
    struct TTimedSlot {
        TTeamSlot slot;
        qint64 tripMs = 0;
    };
    for (;;) {
        const std::optional<TTimedSlot> taken = Use<TTimedSlot>([&](TTeamPace& pace) {
            QElapsedTimer trip;
            trip.start();
            TTeamSlot slot = pace.Take(host, m_slotMs);
            return TTimedSlot{std::move(slot), trip.elapsed()};
        });
        if (!taken)
            return std::nullopt;
        const bool late = taken->tripMs > m_latenessMs;
        ConfirmRejoin(!late);
        if (m_ownPaceOnly)
            return std::nullopt;
        if (taken->slot.repaired && !std::exchange(m_toldRepair, true))
            m_report(QStringLiteral(": Очередь команды к сайту была испорчена, начинаем её заново"));
        // The slot is measured from the statement's end on the server, which may lie anywhere in the round
        // trip: a slow one may have let the slot pass before its answer came.
        if (late) {
            if (++m_lateInRow < kLateSlotsToLeave)
                continue;
            Leave(ETeamError(QStringLiteral("общая база трижды подряд отвечала дольше %1 мс").arg(m_latenessMs)));
            return std::nullopt;
        }
        m_lateInRow = 0;
        Tell(taken->slot.hold);
        TellQueue(taken->slot);
        return TDuration(taken->slot.waitUs);
    }
}

std::optional<TSharedPace::TDuration> TRunPace::HoldLeft(const QString& host) {
    const std::optional<TTeamHold> hold = Use<TTeamHold>([&](TTeamPace& pace) { return pace.Held(host); });
    if (!hold)
        return std::nullopt;
    ConfirmRejoin(true);
    Tell(*hold);
    return TDuration(hold->leftUs);
}

void TRunPace::HoldTeam(const QString& host, int pauseMs) {
    if (Use<bool>([&](TTeamPace& pace) {
            pace.Hold(host, pauseMs / 1000.0, m_runId);
            return true;
        }))
        ConfirmRejoin(true);
}
