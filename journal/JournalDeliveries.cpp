/*
 * Keeps, for each search, the values last delivered for each card address and a history of
 * delivered runs, through statements prepared once in PrepareStatements. StatusesOf compares a
 * run's rows with the stored values inside one read snapshot and labels each row New, Changed or
 * Same. Deliver upserts every row and then appends the run to the history, returning its id. The
 * remaining readers list the history, the searches that have one, and the delivered cards that
 * have no entry in reported_closed.
 */
#include "journal/JournalDeliveries.h"

#include <QHash>

namespace journal {

namespace {

// Seven value columns in TRowValues order, so SameValues reads them at positions 0 to 6.
constexpr const char* kSelectDelivered = "SELECT vac_name, firm_name, duty, salary, fio, phone, site "
                                         "FROM delivered_cards WHERE search = ?1 AND card_url = ?2";
// The key alone: a card's values may lie in overflow pages that a lookup need not read.
constexpr const char* kFindDelivered = "SELECT 1 FROM delivered_cards WHERE search = ?1 AND card_url = ?2";
// ?3 fills both delivery times on insert, but a conflict updates only last_delivered_ms and the
// values. A card delivered at 100 and again at 200 keeps first 100 and last 200.
constexpr const char* kDeliverCard =
    "INSERT INTO delivered_cards(search, card_url, first_delivered_ms, last_delivered_ms, vac_name, firm_name, duty, "
    "salary, fio, phone, site) VALUES(?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(search, card_url) DO UPDATE SET last_delivered_ms = excluded.last_delivered_ms, "
    "vac_name = excluded.vac_name, firm_name = excluded.firm_name, duty = excluded.duty, salary = excluded.salary, "
    "fio = excluded.fio, phone = excluded.phone, site = excluded.site";
constexpr const char* kInsertDeliveredRun =
    "INSERT INTO delivered_runs(search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, csv_path, "
    "closed_rows) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Newest delivery first; id orders runs that were delivered in the same millisecond.
constexpr const char* kSelectDeliveredRuns =
    "SELECT search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, csv_path, closed_rows "
    "FROM delivered_runs WHERE ?1 IS NULL OR search = ?1 ORDER BY delivered_at_ms DESC, id DESC";
// Each search appears once, ordered by its newest delivery and then by its highest run id.
constexpr const char* kSelectDeliveredSearches =
    "SELECT search FROM delivered_runs GROUP BY search ORDER BY max(delivered_at_ms) DESC, max(id) DESC";
// Open means delivered and absent from reported_closed; cards with the same first delivery are
// ordered by address.
constexpr const char* kSelectOpenCards =
    "SELECT card_url, first_delivered_ms, vac_name, firm_name, duty, salary, fio, phone, site FROM delivered_cards d "
    "WHERE search = ?1 AND NOT EXISTS (SELECT 1 FROM reported_closed r WHERE r.search = d.search AND "
    "r.card_url = d.card_url) ORDER BY first_delivered_ms, card_url";

// Whether the query's row, the seven values a card was last delivered with, holds the row's values.
bool SameValues(const TQuery& query, const VacancyRow& row) {
    // QString equality is exact, so any difference in case or spacing makes the row Changed.
    return query.Text(0) == row.VacName && query.Text(1) == row.FirmName && query.Text(2) == row.Duty &&
           query.Text(3) == row.Salary && query.Text(4) == row.FIO && query.Text(5) == row.Phone &&
           query.Text(6) == row.Site;
}

} // namespace

TDeliveredRun DeliveredRunAt(const TQuery& query, int first) {
    // Reads columns first through first+6 in kSelectDeliveredRuns order and leaves closedRows at
    // its default.
    return {query.Text(first),    query.Time(first + 1), query.Time(first + 2), query.Int(first + 3),
            query.Int(first + 4), query.Int(first + 5),  query.Text(first + 6)};
}

void TDeliveryRecords::PrepareStatements() {
    m_selectDelivered = m_db.Prepare(kSelectDelivered);
    m_findDelivered = m_db.Prepare(kFindDelivered);
    m_deliverCard = m_db.Prepare(kDeliverCard);
    m_insertDeliveredRun = m_db.Prepare(kInsertDeliveredRun);
    m_selectDeliveredRuns = m_db.Prepare(kSelectDeliveredRuns);
    m_selectDeliveredSearches = m_db.Prepare(kSelectDeliveredSearches);
    m_selectOpenCards = m_db.Prepare(kSelectOpenCards);
}

QList<TRowStatus> TDeliveryRecords::StatusesOf(const QString& search, const QList<VacancyRow>& rows) {
    // Rows repeated in one run are looked up once, so they cannot come out differently.
    QHash<QString, TRowStatus> known;
    QList<TRowStatus> statuses;
    statuses.reserve(rows.size());
    // One snapshot for all lookups, so a delivery written meanwhile cannot label some rows from
    // the old state and some from the new.
    TConnection::TReadTransaction snapshot(m_db);
    for (const VacancyRow& row : rows) {
        // Rows A, B, A cost two lookups; the second A reuses A's cached status.
        auto found = known.constFind(row.CardUrl);
        if (found == known.constEnd()) {
            TQuery query(m_db, m_selectDelivered.get(), search, row.CardUrl);
            TRowStatus status = TRowStatus::New;
            // No stored row means New; otherwise the seven stored values decide between Same and
            // Changed.
            if (query.Next())
                status = SameValues(query, row) ? TRowStatus::Same : TRowStatus::Changed;
            found = known.insert(row.CardUrl, status);
        }
        statuses.append(*found);
    }
    return statuses;
}

bool TDeliveryRecords::WasDelivered(const QString& search, const QString& cardUrl) {
    // The temporary query ends with the expression, resetting the statement right after Next
    // reports whether the key exists.
    return TQuery(m_db, m_findDelivered.get(), search, cardUrl).Next();
}

qint64 TDeliveryRecords::Deliver(const QString& search, const TDeliveredRun& run, const QList<VacancyRow>& rows) {
    // In the list's order, so that a card held twice keeps its last occurrence's values.
    for (const VacancyRow& row : rows)
        m_db.Execute(m_deliverCard.get(), search, row.CardUrl, run.deliveredAt, TRowValues{row});
    // The history row is inserted after every card, so LastInsertId returns its id and not a
    // card's.
    m_db.Execute(m_insertDeliveredRun.get(), search, run.startedAt, run.deliveredAt, run.rows, run.newRows,
                 run.changedRows, run.csvPath, run.closedRows);
    return m_db.LastInsertId();
}

QList<TDeliveredRun> TDeliveryRecords::DeliveredRuns(const QString& search) {
    // NULL selects every search; an empty blob would select none.
    const std::optional<QString> only = search.isEmpty() ? std::nullopt : std::optional<QString>(search);
    QList<TDeliveredRun> runs;
    TQuery query(m_db, m_selectDeliveredRuns.get(), only);
    while (query.Next()) {
        runs.append(DeliveredRunAt(query, 0));
        // closed_rows is the eighth column, outside what DeliveredRunAt reads.
        runs.last().closedRows = query.Int(7);
    }
    return runs;
}

QStringList TDeliveryRecords::DeliveredSearches() {
    QStringList searches;
    TQuery query(m_db, m_selectDeliveredSearches.get());
    while (query.Next())
        searches.append(query.Text(0));
    return searches;
}

QList<TOpenVacancy> TDeliveryRecords::OpenCards(const QString& search) {
    QList<TOpenVacancy> cards;
    // Column 1 is the first delivery time, so the address comes from 0 and the seven values from 2
    // to 8.
    TQuery query(m_db, m_selectOpenCards.get(), search);
    while (query.Next())
        cards.append({{query.Text(0), query.Text(2), query.Text(3), query.Text(4), query.Text(5), query.Text(6),
                       query.Text(7), query.Text(8)},
                      query.Time(1)});
    return cards;
}

} // namespace journal
