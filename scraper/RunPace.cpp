#include "scraper/RunPace.h"

#include "scraper/RunFailure.h"

#include <QElapsedTimer>
#include <QUuid>

#include <utility>

TRunPace::TRunPace(int slotMs, TReport report) : m_slotMs(slotMs), m_report(std::move(report)) {}

TRunPace::~TRunPace() = default;

void TRunPace::Start(const QString& conninfo) {
    m_conninfo = conninfo;
    m_runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_team.reset();
    m_ownPaceOnly = false;
    m_toldHoldUntilUs = 0;
}

void TRunPace::End() {
    m_team.reset();
}

template <class TResult> std::optional<TResult> TRunPace::Use(const std::function<TResult(TTeamPace&)>& use) {
    if (m_conninfo.isEmpty() || m_ownPaceOnly)
        return std::nullopt;
    const bool kept = m_team != nullptr;
    QElapsedTimer spent;
    spent.start();
    try {
        if (!m_team)
            m_team = TTeamPace::Connect(m_conninfo);
        return use(*m_team);
    } catch (const ETeamError& failure) {
        m_team.reset();
        std::optional<ETeamError> last = failure;
        // A connection kept for an hour may have been cut by the way; a new one is worth one try, in
        // what is left of the request's wait for the database.
        const qint64 left = TTeamPace::kMaxWaitMs - spent.elapsed();
        if (kept && left > 0) {
            try {
                m_team = TTeamPace::Connect(m_conninfo, int(left));
                TResult result = use(*m_team);
                m_team->LimitWaits(TTeamPace::kMaxWaitMs);
                return result;
            } catch (const ETeamError& again) {
                m_team.reset();
                last = again;
            }
        }
        m_ownPaceOnly = true;
        m_report(FailureLine(TFailureCost::TeamPace, *last));
        return std::nullopt;
    }
}

void TRunPace::Tell(const TTeamHold& hold) {
    if (!hold.Holds() || hold.by == m_runId || hold.untilUs == m_toldHoldUntilUs)
        return;
    m_toldHoldUntilUs = hold.untilUs;
    const qint64 seconds = (hold.leftUs + 999999) / 1000000;
    m_report(QStringLiteral(": Сайт попросил команду подождать, ждём %1 секунд").arg(seconds));
}

std::optional<TSharedPace::TDuration> TRunPace::TakeSlot(const QString& host) {
    const std::optional<TTeamSlot> slot = Use<TTeamSlot>([&](TTeamPace& pace) { return pace.Take(host, m_slotMs); });
    if (!slot)
        return std::nullopt;
    Tell(slot->hold);
    return TDuration(slot->waitUs);
}

std::optional<TSharedPace::TDuration> TRunPace::HoldLeft(const QString& host) {
    const std::optional<TTeamHold> hold = Use<TTeamHold>([&](TTeamPace& pace) { return pace.Held(host); });
    if (!hold)
        return std::nullopt;
    Tell(*hold);
    return TDuration(hold->leftUs);
}

void TRunPace::HoldTeam(const QString& host, int pauseMs) {
    Use<bool>([&](TTeamPace& pace) {
        pace.Hold(host, pauseMs / 1000.0, m_runId);
        return true;
    });
}
