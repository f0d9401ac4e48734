#include "scraper/RunTeam.h"

#include "team/TeamSettings.h"
#include "team/TeamSync.h"
#include "team/TeamText.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString kPushedKept = QStringLiteral(": Отправлены в общую базу отложенные выгрузки: ");

} // namespace

TClosedVerdict TeamClosedVerdict(const TTeamSightings& team, const TSearchObservation& seen) {
    // The team's two newest complete runs, before this one counts and after; the same rule as the
    // journal's, so that a run taken up after a break, which started before the team's latest, judges
    // alike.
    QList<QDateTime> before;
    for (const QDateTime& start : {team.latestComplete, team.previousComplete})
        if (start.isValid())
            before.append(start);
    QList<QDateTime> after = before;
    if (!after.contains(seen.startedAt))
        after.append(seen.startedAt);
    std::sort(after.begin(), after.end(), std::greater<>());
    const bool closedBeforeAny = before.size() >= 2;
    const bool closedAny = after.size() >= 2;

    TClosedVerdict verdict;
    verdict.open = qint32(team.cards.size());
    QSet<QString> seenNow;
    seenNow.reserve(seen.links.size());
    for (const QString& link : seen.links)
        seenNow.insert(TeamCopy(link));
    for (auto card = team.cards.cbegin(); card != team.cards.cend(); ++card) {
        const auto lastSeen = team.lastSeen.constFind(card.key());
        // A card no complete run has seen has no last sight: it cannot close.
        if (lastSeen == team.lastSeen.cend())
            continue;
        const bool closedBefore = closedBeforeAny && *lastSeen < before.at(1);
        if (closedBefore)
            --verdict.open;
        if (!closedAny || *lastSeen >= after.at(1) || seenNow.contains(card.key()))
            continue;
        verdict.closed.append({card.value(), lastSeen->toLocalTime(), 0, closedBefore});
    }
    std::sort(verdict.closed.begin(), verdict.closed.end(), [](const TClosedCard& a, const TClosedCard& b) {
        return a.lastSeen != b.lastSeen ? a.lastSeen < b.lastSeen : a.row.CardUrl < b.row.CardUrl;
    });
    return verdict;
}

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

void TRunTeam::Start(const QString& conninfo, const QString& journalPath, const QString& search, qint64 token) {
    m_conninfo = conninfo;
    m_journalPath = journalPath;
    m_sightings.reset();
    m_tag.reset();
    m_toldAway = false;
    if (m_conninfo.isEmpty())
        return;
    m_tag = TTeamTag{QUuid::createUuid().toString(QUuid::WithoutBraces), TeamUserName(), token};
    try {
        // A connection of its own for each use: one kept open for the hour a run takes would often be
        // found cut by then.
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(m_conninfo);
        // The team's record must hold this user's own earlier deliveries before it judges this run, or
        // they would come back as new.
        const qint32 pushed = PushKept(*store);
        if (pushed > 0)
            m_report(kPushedKept + QString::number(pushed));
        // One read for both judgements, what is new and what closed.
        m_sightings = store->Sightings(search);
    } catch (const ETeamError& e) {
        Report(TFailureCost::TeamComparison, e);
    }
}

QList<TRowStatus> TRunTeam::StatusesOf(const QList<VacancyRow>& rows) const {
    return TeamStatusesOf(m_sightings->cards, rows);
}

bool TRunTeam::WasDelivered(const QString& cardUrl) const {
    return m_sightings->cards.contains(TeamCopy(cardUrl));
}

TClosedVerdict TRunTeam::JudgeClosed(const TSearchObservation& seen) {
    return TeamClosedVerdict(*m_sightings, seen);
}

std::optional<TTeamTag> TRunTeam::Tag() const {
    return m_tag;
}

void TRunTeam::Push(const std::optional<TTeamDelivery>& delivery, const std::optional<TTeamObservation>& seen,
                    bool kept) {
    if (!m_tag)
        return;
    try {
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(m_conninfo);
        if (kept) {
            PushKept(*store);
        } else {
            // The delivery first, as from the journal: the team judges only the cards it has.
            if (delivery)
                store->Push(*delivery);
            if (seen)
                store->PushObservation(*seen);
        }
    } catch (const ETeamError& e) {
        Report(TFailureCost::TeamDelivery, e);
    }
}
