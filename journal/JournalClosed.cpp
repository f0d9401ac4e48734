/*
 * TClosedRecords keeps, for each trimmed search, its complete runs by start time, the time and
 * place at which a complete run last saw each card, and the cards reported closed to the user.
 * PrepareStatements must run before any other call, because every method uses the prepared
 * statements. Judge only reads, inside one snapshot. It calls a delivered card closed when its
 * last sight is older than the second newest complete run, counting the observation being judged,
 * and when the new links do not contain it. RecordComplete writes the run and refreshes each
 * link's sight, Report stores the cards shown as closed and their count, and Trend reads the
 * complete runs back.
 */
#include "journal/JournalClosed.h"

#include <QList>

#include <algorithm>
#include <functional>

namespace journal {

namespace {

// The closed rule needs only the two newest starts.
constexpr const char* kSelectLastComplete =
    "SELECT started_at_ms FROM complete_runs WHERE search = ?1 ORDER BY started_at_ms DESC LIMIT 2";
constexpr const char* kCountDelivered = "SELECT count(*) FROM delivered_cards WHERE search = ?1";
// Inner join with seen_cards: a delivered card that no complete run ever saw is never counted as
// closed.
constexpr const char* kCountClosedBefore =
    "SELECT count(*) FROM seen_cards s JOIN delivered_cards d ON d.search = s.search AND d.card_url = s.card_url "
    "WHERE s.search = ?1 AND s.last_seen_ms < ?2";
constexpr const char* kSelectClosed =
    "SELECT s.card_url, s.last_seen_ms, s.place, d.vac_name, d.firm_name, d.duty, d.salary, d.fio, d.phone, d.site "
    "FROM seen_cards s JOIN delivered_cards d ON d.search = s.search AND d.card_url = s.card_url "
    "WHERE s.search = ?1 AND s.last_seen_ms < ?2 ORDER BY s.last_seen_ms, s.place";
// A record that conflicts with an existing row is ignored, so recording the same run twice keeps
// the first row.
constexpr const char* kInsertComplete = "INSERT OR IGNORE INTO complete_runs(search, started_at_ms) VALUES(?1, ?2)";
constexpr const char* kInsertCompleteWithFigures =
    "INSERT OR IGNORE INTO complete_runs(search, started_at_ms, open_cards, new_rows, changed_rows, closed_rows, "
    "median_from, median_to, currency) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The run delivered with its complete run, so both start together; a run recorded without figures
// keeps none.
constexpr const char* kCountInTrend =
    "UPDATE complete_runs SET closed_rows = ?3 WHERE search = ?1 AND closed_rows IS NOT NULL AND "
    "started_at_ms = (SELECT started_at_ms FROM delivered_runs WHERE id = ?2)";
// A run recorded before its figures were shows its delivery's counts; its latest delivery, should a
// repeated export have delivered it twice.
constexpr const char* kSelectTrend =
    "SELECT c.started_at_ms, c.open_cards, c.new_rows, c.changed_rows, c.closed_rows, c.median_from, c.median_to, "
    "c.currency, d.new_rows, d.changed_rows FROM complete_runs c LEFT JOIN delivered_runs d ON d.id = "
    "(SELECT max(id) FROM delivered_runs WHERE search = c.search AND started_at_ms = c.started_at_ms) "
    "WHERE c.search = ?1 ORDER BY c.started_at_ms";
// A run that started earlier and ended later (taken up after a break) does not move a card's last
// sight back.
constexpr const char* kUpsertSeen =
    "INSERT INTO seen_cards(search, card_url, last_seen_ms, place) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(search, card_url) DO UPDATE SET last_seen_ms = excluded.last_seen_ms, place = excluded.place "
    "WHERE excluded.last_seen_ms >= seen_cards.last_seen_ms";
// A card that a complete run sees again is no longer reported closed.
constexpr const char* kUnreport = "DELETE FROM reported_closed WHERE search = ?1 AND card_url = ?2";
constexpr const char* kSelectReported = "SELECT card_url FROM reported_closed WHERE search = ?1";
constexpr const char* kInsertReported = "INSERT OR IGNORE INTO reported_closed(search, card_url) VALUES(?1, ?2)";
// Stores the number of cards the delivered run reported closed.
constexpr const char* kCountInHistory = "UPDATE delivered_runs SET closed_rows = ?2 WHERE id = ?1";

} // namespace

void TClosedRecords::PrepareStatements() {
    m_selectLastComplete = m_db.Prepare(kSelectLastComplete);
    m_countDelivered = m_db.Prepare(kCountDelivered);
    m_countClosedBefore = m_db.Prepare(kCountClosedBefore);
    m_selectClosed = m_db.Prepare(kSelectClosed);
    m_insertComplete = m_db.Prepare(kInsertComplete);
    m_insertCompleteWithFigures = m_db.Prepare(kInsertCompleteWithFigures);
    m_countInTrend = m_db.Prepare(kCountInTrend);
    m_selectTrend = m_db.Prepare(kSelectTrend);
    m_upsertSeen = m_db.Prepare(kUpsertSeen);
    m_unreport = m_db.Prepare(kUnreport);
    m_selectReported = m_db.Prepare(kSelectReported);
    m_insertReported = m_db.Prepare(kInsertReported);
    m_countInHistory = m_db.Prepare(kCountInHistory);
}

TClosedVerdict TClosedRecords::Judge(const TSearchObservation& seen) {
    TConnection::TReadTransaction snapshot(m_db);
    const qint64 startMs = seen.startedAt.toMSecsSinceEpoch();

    // The two newest complete runs, before this one counts and after.
    QList<qint64> before;
    {
        TQuery query(m_db, m_selectLastComplete.get(), seen.search);
        while (query.Next())
            before.append(query.Integer(0));
    }
    // Example: stored starts [300, 200] and startMs 400 give after = [400, 300, 200], so
    // closedBelow is 300 and closedBeforeBelow is 200. A start that is already recorded is not
    // added twice. With no stored run, after is just [startMs], so no card is closed.
    QList<qint64> after = before;
    if (!after.contains(startMs))
        after.append(startMs);
    std::sort(after.begin(), after.end(), std::greater<>());
    // A card last seen before the second newest complete run was seen by neither of the last two;
    // with fewer than two, no card is closed.
    const bool closedBeforeAny = before.size() >= 2;
    const qint64 closedBeforeBelow = closedBeforeAny ? before.at(1) : 0;
    const bool closedAny = after.size() >= 2;
    const qint64 closedBelow = closedAny ? after.at(1) : 0;

    TClosedVerdict verdict;
    {
        TQuery query(m_db, m_countDelivered.get(), seen.search);
        query.RequireRow();
        // open starts as every delivered card; cards already closed under the two stored newest
        // runs are then subtracted, and cards no complete run saw stay open.
        verdict.open = query.Int(0);
    }
    if (closedBeforeAny) {
        TQuery query(m_db, m_countClosedBefore.get(), seen.search, closedBeforeBelow);
        query.RequireRow();
        verdict.open -= query.Int(0);
    }
    if (!closedAny)
        return verdict;

    const QSet<QString> seenNow(seen.links.cbegin(), seen.links.cend());
    TQuery query(m_db, m_selectClosed.get(), seen.search, closedBelow);
    while (query.Next()) {
        const QString cardUrl = query.Text(0);
        // A card whose stored sight is old but which appears in this observation's links is not
        // closed.
        if (seenNow.contains(cardUrl))
            continue;
        TClosedCard card;
        card.lastSeen = query.Time(1);
        card.place = query.Int(2);
        card.row = {cardUrl,       query.Text(3), query.Text(4), query.Text(5),
                    query.Text(6), query.Text(7), query.Text(8), query.Text(9)};
        // With the numbers above, a card last seen at 250 is newly closed, while one last seen at
        // 150 was already closed before this run.
        card.closedBefore = closedBeforeAny && query.Integer(1) < closedBeforeBelow;
        verdict.closed.append(std::move(card));
    }
    return verdict;
}

// Without figures, the run row keeps none, and Trend later falls back to its delivery's counts.
void TClosedRecords::RecordComplete(const TSearchObservation& seen) {
    if (const std::optional<TRunFigures>& figures = seen.figures) {
        m_db.Execute(m_insertCompleteWithFigures.get(), seen.search, seen.startedAt, qint64(figures->open),
                     qint64(figures->newRows), qint64(figures->changedRows), qint64(figures->closedRows),
                     figures->medianFrom, figures->medianTo, figures->currency);
    } else {
        m_db.Execute(m_insertComplete.get(), seen.search, seen.startedAt);
    }
    // Places count from 1 in link order. A repeated link is upserted again with the same time, so
    // it keeps its later place.
    qint64 place = 0;
    for (const QString& link : seen.links) {
        m_db.Execute(m_upsertSeen.get(), seen.search, link, seen.startedAt, ++place);
        m_db.Execute(m_unreport.get(), seen.search, link);
    }
}

QSet<QString> TClosedRecords::Reported(const QString& search) {
    QSet<QString> cards;
    TQuery query(m_db, m_selectReported.get(), search);
    while (query.Next())
        cards.insert(query.Text(0));
    return cards;
}

// With deliveredRunId 0, only the reported cards are stored. Otherwise the history and the
// matching trend run get the count, which is the size of cardUrls.
void TClosedRecords::Report(const QString& search, qint64 deliveredRunId, const QStringList& cardUrls) {
    for (const QString& cardUrl : cardUrls)
        m_db.Execute(m_insertReported.get(), search, cardUrl);
    if (deliveredRunId != 0) {
        m_db.Execute(m_countInHistory.get(), deliveredRunId, qint64(cardUrls.size()));
        m_db.Execute(m_countInTrend.get(), search, deliveredRunId, qint64(cardUrls.size()));
    }
}

QList<TTrendRun> TClosedRecords::Trend(const QString& search) {
    QList<TTrendRun> runs;
    TQuery query(m_db, m_selectTrend.get(), search);
    while (query.Next()) {
        TTrendRun& run = runs.emplace_back();
        run.startedAt = query.Time(0);
        // A null open_cards marks a run recorded without figures; each median may still be null on
        // its own.
        if (!query.IsNull(1)) {
            TRunFigures& figures = run.figures.emplace();
            figures.open = query.Int(1);
            figures.newRows = query.Int(2);
            figures.changedRows = query.Int(3);
            figures.closedRows = query.Int(4);
            if (!query.IsNull(5))
                figures.medianFrom = query.Real(5);
            if (!query.IsNull(6))
                figures.medianTo = query.Real(6);
            figures.currency = query.Text(7);
        } else if (!query.IsNull(8)) {
            run.deliveredNew = query.Int(8);
            run.deliveredChanged = query.Int(9);
        }
    }
    return runs;
}

} // namespace journal
