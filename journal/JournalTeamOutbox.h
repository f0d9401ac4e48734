#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"

#include <QList>
#include <QLockFile>
#include <QString>

#include <map>
#include <memory>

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
    // The delivery is kept unpushable, under a lock file that the answer holds (to be given to Hold once
    // the transaction is committed), until Release: a push before its run counted its closed cards would
    // tell the team of none, and a later push of the same run changes nothing.
    std::unique_ptr<QLockFile> Keep(const TTeamTag& tag, const TDeliveredRun& run, const QString& search,
                                    const QList<VacancyRow>& rows, qint64 deliveredRunId);
    void Hold(qint64 deliveredRunId, std::unique_ptr<QLockFile> lock);
    // Inside the caller's transaction: the delivery of `deliveredRunId` may be pushed. Unlock after the
    // commit.
    void Release(qint64 deliveredRunId);
    void Unlock(qint64 deliveredRunId) { m_held.erase(deliveredRunId); }
    // Deliveries left unpushable by a program that died before it counted their closed cards become
    // pushable with none; those a live program holds stay as they are. Each in a transaction of its own.
    void RecoverUnpushable();
    // Oldest first, in one snapshot, each with the closed count its run has in the history by then.
    QList<TTeamDelivery> Deliveries();
    qint32 Count();
    // An unknown id does nothing.
    void Remove(const QString& runId);
    // A push refused for what it carried: counted, with the server's words. An unknown id does nothing.
    void Fail(const QString& runId, const QString& reason);

    // `search` is the observation's, trimmed; `deliveredRunId` is its run's delivery in the history (0:
    // none), whose closed count its figures carry when they are read. A tag's run id that is kept
    // already fails.
    void KeepObservation(const TTeamObservation& observation, const QString& search, qint64 deliveredRunId);
    // Oldest first.
    QList<TTeamObservation> Observations();
    qint32 ObservationCount();
    // An unknown id does nothing.
    void RemoveObservation(const QString& runId);
    void FailObservation(const QString& runId, const QString& reason);

private:
    QString LockPath(qint64 deliveredRunId) const;

    TConnection& m_db;
    SqliteStmtPtr m_insertTeamDelivery, m_insertTeamRow, m_selectTeamDeliveries, m_selectTeamRows,
        m_countTeamDeliveries, m_deleteTeamRows, m_deleteTeamDelivery, m_insertObservation, m_selectObservations,
        m_countObservations, m_deleteObservation, m_failDelivery, m_failObservation, m_releaseDelivery,
        m_selectUnpushable;
    std::map<qint64, std::unique_ptr<QLockFile>> m_held;
};

} // namespace journal
