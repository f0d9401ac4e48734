#include "scraper/RunTeam.h"

#include "team/ConnInfo.h"
#include "team/TeamSettings.h"
#include "team/TeamSync.h"
#include "team/TeamText.h"

#include <QUuid>

#include <utility>

namespace {

const QString kCompareLocally = QStringLiteral(": Общая база недоступна, сравниваем с собственными выгрузками: ");
const QString kPushLater =
    QStringLiteral(": Общая база недоступна, выгрузка будет отправлена в неё при следующем запуске: ");
const QString kPushedKept = QStringLiteral(": Отправлены в общую базу отложенные выгрузки: ");

} // namespace

TRunTeam::TRunTeam(TReport report) : m_report(std::move(report)) {}

TRunTeam::~TRunTeam() = default;

void TRunTeam::Report(const QString& line, const QString& reason) {
    // One line a run says that the server is away; a delivery it could not take after that waits
    // in the journal all the same.
    if (std::exchange(m_toldAway, true))
        return;
    m_report(line + OneLineWithoutPassword(reason, m_conninfo));
}

std::unique_ptr<TTeamStore> TRunTeam::Connect(const QString& line) {
    try {
        return TTeamStore::Connect(m_conninfo);
    } catch (const ETeamError& e) {
        Report(line, e.Message());
    }
    return nullptr;
}

std::optional<qint32> TRunTeam::PushKept(TTeamStore& store, const QString& line) {
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(m_journalPath);
        const TTeamSyncOutcome outcome = PushTeamDeliveries(*journal, store);
        if (!outcome.failure.isEmpty()) {
            Report(line, outcome.failure);
            return std::nullopt;
        }
        return outcome.pushed;
    } catch (const EJournalError&) {
        // The run's own journal tells of that in its own line; what it keeps waits for a later push.
        return 0;
    }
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
    const std::unique_ptr<TTeamStore> store = Connect(kCompareLocally);
    if (!store)
        return;
    // The team's record must hold this user's own earlier deliveries before it judges this run, or
    // they would come back as new.
    const std::optional<qint32> pushed = PushKept(*store, kCompareLocally);
    if (!pushed)
        return;
    if (*pushed > 0)
        m_report(kPushedKept + QString::number(*pushed));
    try {
        m_cards = store->Cards(search);
    } catch (const ETeamError& e) {
        Report(kCompareLocally, e.Message());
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
    const std::unique_ptr<TTeamStore> store = Connect(kPushLater);
    if (!store)
        return;
    if (kept) {
        PushKept(*store, kPushLater);
        return;
    }
    try {
        store->Push(own);
    } catch (const ETeamError& e) {
        Report(kPushLater, e.Message());
    }
}
