#include "journal/JournalTeamOutbox.h"

#include "journal/JournalDeliveries.h"

namespace journal {

namespace {

// Ids are never reused (AUTOINCREMENT), so ordering by them gives the order of delivery even when
// the clock was set back in between.
constexpr const char* kInsertTeamDelivery =
    "INSERT INTO team_deliveries(team_run_id, delivered_by, search, started_at_ms, delivered_at_ms, row_count, "
    "new_rows, changed_rows, csv_path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertTeamRow =
    "INSERT INTO team_delivery_rows(delivery_id, card_url, vac_name, firm_name, duty, salary, fio, phone, site) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kSelectTeamDeliveries =
    "SELECT id, team_run_id, delivered_by, search, started_at_ms, delivered_at_ms, row_count, new_rows, changed_rows, "
    "csv_path FROM team_deliveries ORDER BY id";
constexpr const char* kSelectTeamRows = "SELECT card_url, vac_name, firm_name, duty, salary, fio, phone, site "
                                        "FROM team_delivery_rows WHERE delivery_id = ?1 ORDER BY id";
constexpr const char* kCountTeamDeliveries = "SELECT count(*) FROM team_deliveries";
constexpr const char* kDeleteTeamRows =
    "DELETE FROM team_delivery_rows WHERE delivery_id IN (SELECT id FROM team_deliveries WHERE team_run_id = ?1)";
constexpr const char* kDeleteTeamDelivery = "DELETE FROM team_deliveries WHERE team_run_id = ?1";

} // namespace

void TTeamOutbox::PrepareStatements() {
    m_insertTeamDelivery = m_db.Prepare(kInsertTeamDelivery);
    m_insertTeamRow = m_db.Prepare(kInsertTeamRow);
    m_selectTeamDeliveries = m_db.Prepare(kSelectTeamDeliveries);
    m_selectTeamRows = m_db.Prepare(kSelectTeamRows);
    m_countTeamDeliveries = m_db.Prepare(kCountTeamDeliveries);
    m_deleteTeamRows = m_db.Prepare(kDeleteTeamRows);
    m_deleteTeamDelivery = m_db.Prepare(kDeleteTeamDelivery);
}

void TTeamOutbox::Keep(const TTeamTag& tag, const TDeliveredRun& run, const QString& search,
                       const QList<VacancyRow>& rows) {
    m_db.Execute(m_insertTeamDelivery.get(), tag.runId, tag.by, search, run.startedAt, run.deliveredAt, run.rows,
                 run.newRows, run.changedRows, run.csvPath);
    const qint64 deliveryId = m_db.LastInsertId();
    // Every row as delivered, repeats included: the team's store decides for itself which occurrence counts.
    for (const VacancyRow& row : rows)
        InsertRow(m_db, m_insertTeamRow.get(), deliveryId, row);
}

QList<TTeamDelivery> TTeamOutbox::Deliveries() {
    TConnection::TReadTransaction snapshot(m_db);
    QList<TTeamDelivery> deliveries;
    QList<qint64> ids;
    {
        TQuery query(m_db, m_selectTeamDeliveries.get());
        while (query.Next()) {
            ids.append(query.Integer(0));
            deliveries.append({{query.Text(1), query.Text(2)}, DeliveredRunAt(query, 3), {}});
        }
    }
    for (qsizetype k = 0; k < deliveries.size(); ++k)
        deliveries[k].rows = ReadRows(m_db, m_selectTeamRows.get(), ids[k]);
    return deliveries;
}

qint32 TTeamOutbox::Count() {
    TQuery query(m_db, m_countTeamDeliveries.get());
    query.RequireRow();
    return query.Int(0);
}

void TTeamOutbox::Remove(const QString& runId) {
    for (sqlite3_stmt* stmt : {m_deleteTeamRows.get(), m_deleteTeamDelivery.get()})
        m_db.Execute(stmt, runId);
}

} // namespace journal
