#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"

#include <QList>
#include <QString>

namespace journal {

// What is kept for the team database until it has been pushed there: each delivery whole (its tag,
// its run and its rows in order with repeats), and what each complete run saw. Keep, KeepObservation
// and the removals run inside the caller's transaction; all of it under the caller's lock.
class TTeamOutbox {
public:
    explicit TTeamOutbox(TConnection& db) : m_db(db) {}
    TTeamOutbox(const TTeamOutbox&) = delete;
    TTeamOutbox& operator=(const TTeamOutbox&) = delete;

    // Once the schema is in place.
    void PrepareStatements();

    // `search` is the run's, trimmed; `deliveredRunId` is the run's id in the history, whose count of
    // closed cards the delivery carries when it is read. A tag's run id that is kept already fails.
    void Keep(const TTeamTag& tag, const TDeliveredRun& run, const QString& search, const QList<VacancyRow>& rows,
              qint64 deliveredRunId);
    // Oldest first, in one snapshot, each with the closed count its run has in the history by then.
    QList<TTeamDelivery> Deliveries();
    qint32 Count();
    // An unknown id does nothing.
    void Remove(const QString& runId);

    // `search` is the observation's, trimmed. A tag's run id that is kept already fails.
    void KeepObservation(const TTeamObservation& observation, const QString& search);
    // Oldest first.
    QList<TTeamObservation> Observations();
    qint32 ObservationCount();
    // An unknown id does nothing.
    void RemoveObservation(const QString& runId);

private:
    TConnection& m_db;
    SqliteStmtPtr m_insertTeamDelivery, m_insertTeamRow, m_selectTeamDeliveries, m_selectTeamRows,
        m_countTeamDeliveries, m_deleteTeamRows, m_deleteTeamDelivery, m_insertObservation, m_selectObservations,
        m_countObservations, m_deleteObservation;
};

} // namespace journal
