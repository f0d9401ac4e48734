#include "cli/CliTeamDaily.h"

#include "cli/CliOutput.h"
#include "cli/CliRunView.h"
#include "journal/Journal.h"
#include "scraper/RunLog.h"
#include "team/ConnInfo.h"
#include "team/TeamSettings.h"
#include "team/TeamStore.h"
#include "team/TeamSync.h"
#include "team/TeamText.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

TTeamDaily::TTeamDaily(const TCliOptions& options, const TRunTimings& timings, std::FILE* err)
    : m_conninfo(options.teamDatabase), m_everyHours(options.everyHours),
      m_quiet(options.quiet), m_timings{timings.leaseMs, timings.leaseRenewMs, timings.leaseGiveUpMs,
                                        TLeaseKeeper::TClock::now},
      m_hosts(TeamSiteHosts()), m_err(err) {}

TTeamDaily::~TTeamDaily() {
    Release();
}

void TTeamDaily::Write(const QString& line) {
    WriteBytes(LogLineBytes(line), m_err);
}

void TTeamDaily::PushOutbox() {
    // A delivery of a run this desktop finished that only waits to go up makes its search no longer
    // due: pushed first, it keeps the search from being claimed and run a second time after a restart.
    // Whatever fails here, the claim below tells the team database's state on its own.
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
        if (journal->TeamDeliveryCount() + journal->TeamObservationCount() == 0)
            return;
        PushTeamDeliveries(*journal, *TTeamStore::Connect(m_conninfo));
    } catch (const EExpectedFailure&) {
    }
}

std::optional<QString> TTeamDaily::Next(TRunSettings& settings) {
    m_waitMs = 0;
    if (!MayHaveMore())
        return std::nullopt;
    PushOutbox();
    // Taken before the claim's statement goes out: the lease is reckoned from no later than the server's.
    const TLeaseKeeper::TClock::time_point claimedAt = m_timings.now();
    std::optional<TTeamClaim> claim;
    try {
        // A connection for each claim: one kept from the start would often be found cut after an hour's run.
        const std::unique_ptr<TTeamSearches> team = TTeamSearches::Connect(m_conninfo);
        for (;;) {
            claim = team->ClaimDue(m_everyHours, m_claimed + m_passedOver, TeamUserName(), m_timings.leaseMs,
                                   TeamFullEveryDaysSetting());
            if (!claim || IsTeamSearchAddress(claim->search, m_hosts))
                break;
            // Written there by hand or by an older program: given back at once, never requested.
            team->Release(*claim);
            m_passedOver.append(claim->search);
            Write(LogLine(QStringLiteral(": Поиск команды пропущен, это не https-адрес сайта: ") +
                          TeamTextShown(claim->search)));
        }
        if (!claim) {
            // A colleague's search that is still due may be left unfinished (a desktop that dies): its
            // lease lapses, and it is taken up here the same morning.
            if (const std::optional<int> lapse = team->DueHeldLapseMs(m_everyHours, m_claimed + m_passedOver)) {
                // Asked again at the lapse, or sooner while the lease is renewed: a colleague's run that
                // reaches the team ends the wait without its lease having to lapse.
                m_waitMs = std::clamp(*lapse + kLapseMarginMs, kLapseMarginMs,
                                      std::max(m_timings.renewMs / 2, kLapseMarginMs));
                if (!m_toldWaiting && !m_quiet)
                    Write(LogLine(QStringLiteral(": Ждём, пока другой компьютер команды закончит свой поиск")));
                m_toldWaiting = true;
                return std::nullopt;
            }
        }
    } catch (const ETeamError& e) {
        m_failed = true;
        m_unreachable = dynamic_cast<const ETeamUnreachable*>(&e) != nullptr;
        Write((m_unreachable ? QStringLiteral("velmora-cli: the team database cannot be reached: ")
                             : QStringLiteral("velmora-cli: the team database refused: ")) +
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
