#include "scraper/RunTeam.h"

#include "team/TeamSettings.h"
#include "team/TeamSync.h"
#include "team/TeamText.h"

#include <QUuid>

#include <utility>

namespace {

const QString kPushedKept = QStringLiteral(": Отправлены в общую базу отложенные выгрузки: ");

} // namespace

TRunTeam::TRunTeam(TReport report) : m_report(std::move(report)) {}

TRunTeam::~TRunTeam() = default;

void TRunTeam::Report(TFailureCost cost, const ETeamError& failure) {
    // One line a run says that the server is away; a delivery it could not take after that waits
    // in the journal all the same.
    if (std::exchange(m_toldAway, true))
        return;
    m_report(FailureLine(cost, failure));
}

qint32 TRunTeam::PushKept(TTeamStore& store) {
    TTeamSyncOutcome outcome;
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(m_journalPath);
        outcome = PushTeamDeliveries(*journal, store);
    } catch (const EJournalError&) {
        // The run's own journal tells of that in its own line; what it keeps waits for a later push.
        return 0;
    }
    if (outcome.failure)
        throw *outcome.failure;
    return outcome.pushed;
}

void TRunTeam::Start(const QString& conninfo, const QString& journalPath, const QString& search) {
    m_conninfo = conninfo;
    m_journalPath = journalPath;
    m_cards.reset();
    m_tag.reset();
    m_toldAway = false;
    if (m_conninfo.isEmpty())
        return;
    m_tag = TTeamTag{QUuid::createUuid().toString(QUuid::WithoutBraces), TeamUserName()};
    try {
        // A connection of its own for each use: one kept open for the hour a run takes would often be
        // found cut by then.
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(m_conninfo);
        // The team's record must hold this user's own earlier deliveries before it judges this run, or
        // they would come back as new.
        const qint32 pushed = PushKept(*store);
        if (pushed > 0)
            m_report(kPushedKept + QString::number(pushed));
        m_cards = store->Cards(search);
    } catch (const ETeamError& e) {
        Report(TFailureCost::TeamComparison, e);
    }
}

QList<TRowStatus> TRunTeam::StatusesOf(const QList<VacancyRow>& rows) const {
    return TeamStatusesOf(*m_cards, rows);
}

bool TRunTeam::WasDelivered(const QString& cardUrl) const {
    return m_cards->contains(TeamCopy(cardUrl));
}

std::optional<TTeamTag> TRunTeam::Tag() const {
    return m_tag;
}

void TRunTeam::Push(const TTeamDelivery& own, bool kept) {
    if (!m_tag)
        return;
    try {
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(m_conninfo);
        if (kept)
            PushKept(*store);
        else
            store->Push(own);
    } catch (const ETeamError& e) {
        Report(TFailureCost::TeamDelivery, e);
    }
}
