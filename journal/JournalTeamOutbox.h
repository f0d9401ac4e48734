#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"

#include <QList>
#include <QString>

namespace journal {

// The deliveries kept for the team database until they have been pushed there, each whole: its
// tag, its run and its rows in order with repeats. Keep and Remove run inside the caller's
// transaction; all of it under the caller's lock.
class TTeamOutbox {
public:
    explicit TTeamOutbox(TConnection& db) : m_db(db) {}
    TTeamOutbox(const TTeamOutbox&) = delete;
    TTeamOutbox& operator=(const TTeamOutbox&) = delete;

    // Once the schema is in place.
    void PrepareStatements();

    // `search` is the run's, trimmed. A tag's run id that is kept already fails.
    void Keep(const TTeamTag& tag, const TDeliveredRun& run, const QString& search, const QList<VacancyRow>& rows);
    // Oldest first, in one snapshot.
    QList<TTeamDelivery> Deliveries();
    qint32 Count();
    // An unknown id does nothing.
    void Remove(const QString& runId);

private:
    TConnection& m_db;
    SqliteStmtPtr m_insertTeamDelivery, m_insertTeamRow, m_selectTeamDeliveries, m_selectTeamRows,
        m_countTeamDeliveries, m_deleteTeamRows, m_deleteTeamDelivery;
};

} // namespace journal
