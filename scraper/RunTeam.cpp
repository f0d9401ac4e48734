#include "scraper/RunTeam.h"

#include "team/TeamSettings.h"
#include "team/TeamSync.h"
#include "team/TeamText.h"
#include "text/TextRules.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString kPushedKept = QStringLiteral(": Отправлены в общую базу отложенные выгрузки: ");
const QString kRefusedKept =
    QStringLiteral(": Общая база не приняла отложенные выгрузки (%1), они остаются в журнале: ");

// The statuses count what this user delivered and the team has yet to hold, so that a delivery that
// waits (the server was away, or refused it) does not make its cards new again.
void AddKept(TTeamSightings& sightings, const QString& journalPath, const QString& search) {
    QList<TTeamDelivery> kept;
    try {
        kept = TJournal::Open(journalPath)->TeamDeliveries();
    } catch (const EJournalError&) {
        // The run's own journal tells of that in its own line.
        return;
    }
    const QString key = TeamCopy(text::Trim(search));
    for (const TTeamDelivery& delivery : kept) {
        if (TeamCopy(delivery.run.search) != key)
            continue;
        for (const VacancyRow& row : delivery.rows) {
            VacancyRow copy = TeamCopy(row);
            const QString url = copy.CardUrl;
            sightings.cards.insert(url, std::move(copy));
        }
    }
}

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

TTeamSyncOutcome TRunTeam::PushKept(TTeamStore& store) {
    TTeamSyncOutcome outcome;
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(m_journalPath);
        outcome = PushTeamDeliveries(*journal, store);
    } catch (const EJournalError&) {
        // The run's own journal tells of that in its own line; what it keeps waits for a later push.
        return {};
    }
    if (outcome.lastRefusal)
        m_report(kRefusedKept.arg(outcome.refused) + outcome.lastRefusal->Message());
    return outcome;
}

void TRunTeam::Start(const QString& conninfo, const QString& journalPath, const QString& search, qint64 token) {
    m_conninfo = conninfo;
    m_journalPath = journalPath;
    m_sightings.reset();
    m_open.clear();
    m_trend.clear();
    m_tag.reset();
    m_toldAway = false;
    if (m_conninfo.isEmpty())
        return;
    m_tag = TTeamTag{QUuid::createUuid().toString(QUuid::WithoutBraces), TeamUserName(), token};
    std::optional<ETeamError> pushFailure;
    try {
        // A connection of its own for each use: one kept open for the hour a run takes would often be
        // found cut by then.
        std::unique_ptr<TTeamStore> store = TTeamStore::Connect(m_conninfo);
        // The team's record should hold this user's own earlier deliveries before it judges this run;
        // what could not go up is counted from the journal instead.
        const TTeamSyncOutcome outcome = PushKept(*store);
        if (outcome.pushed > 0)
            m_report(kPushedKept + QString::number(outcome.pushed));
        // A push that met a busy server, or lost it, must not cost the run the team's record: the read
        // goes on a connection of its own.
        if (outcome.failure) {
            pushFailure = outcome.failure;
            store = TTeamStore::Connect(m_conninfo);
        }
        // One read for both judgements, what is new and what closed.
        TTeamSightings sightings = store->Sightings(search);
        AddKept(sightings, m_journalPath, search);
        // The workbook's companies come from the same record, read here since the export may not wait.
        m_open = store->OpenVacancies(search);
        // For the workbook's "Динамика": the team's complete runs make it, not this desktop's alone.
        m_trend = store->Trend(search);
        m_sightings = std::move(sightings);
    } catch (const ETeamError& e) {
        Report(TFailureCost::TeamComparison, e);
        return;
    }
    if (pushFailure)
        Report(TFailureCost::TeamDelivery, *pushFailure);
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
            if (const TTeamSyncOutcome outcome = PushKept(*store); outcome.failure)
                throw *outcome.failure;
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
