#include "cli/CliTeamDaily.h"

#include "cli/CliOutput.h"
#include "cli/CliRunView.h"
#include "scraper/RunLog.h"
#include "team/ConnInfo.h"
#include "team/TeamSettings.h"

#include <QByteArray>

#include <utility>

TTeamDaily::TTeamDaily(const TCliOptions& options, const TRunTimings& timings, std::FILE* err)
    : m_conninfo(options.teamDatabase), m_everyHours(options.everyHours),
      m_quiet(options.quiet), m_timings{timings.leaseMs, timings.leaseRenewMs, timings.leaseGiveUpMs}, m_err(err) {}

TTeamDaily::~TTeamDaily() {
    Release();
}

void TTeamDaily::Write(const QString& line) {
    WriteBytes(LogLineBytes(line), m_err);
}

std::optional<QString> TTeamDaily::Next(TRunSettings& settings) {
    if (!MayHaveMore())
        return std::nullopt;
    // Taken before the claim's statement goes out: the lease is reckoned from no later than the server's.
    const TLeaseKeeper::TClock::time_point claimedAt = TLeaseKeeper::TClock::now();
    std::optional<TTeamClaim> claim;
    try {
        // A connection for each claim: one kept from the start would often be found cut after an hour's run.
        claim = TTeamSearches::Connect(m_conninfo)
                    ->ClaimDue(m_everyHours, m_claimed, TeamUserName(), m_timings.leaseMs, TeamFullEveryDaysSetting());
    } catch (const ETeamError& e) {
        m_failed = true;
        Write(QStringLiteral("velmora-cli: the team database cannot be reached: ") +
              OneLineWithoutPassword(e.Message(), m_conninfo));
        return std::nullopt;
    }
    if (!claim) {
        if (m_claimed.isEmpty() && !m_quiet)
            Write(LogLine(QStringLiteral(": Все поиски команды уже собраны")));
        return std::nullopt;
    }
    m_claimed.append(claim->search);
    m_keeper = std::make_shared<TLeaseKeeper>(m_conninfo, *claim, m_timings, claimedAt);
    settings.lease = m_keeper;
    // Whatever this desktop's journal kept of the search, the claim starts it afresh.
    settings.resumeInterrupted = false;
    settings.dropInterrupted = true;
    // Only a run that asks for every card sees one change; the others ask only for what is new.
    settings.onlyNew = !claim->full;
    return claim->search;
}

bool TTeamDaily::Ended(bool failed) {
    const bool lost = m_keeper && m_keeper->Lost();
    Release();
    return failed && !lost;
}

void TTeamDaily::Drop() {
    m_dropped = true;
    Release();
}

void TTeamDaily::Release() {
    if (const std::shared_ptr<TLeaseKeeper> keeper = std::exchange(m_keeper, nullptr))
        keeper->Release();
}
