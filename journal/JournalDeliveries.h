#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"
#include "results/CompanySummary.h"
#include "results/RowStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace journal {

// What each search has delivered: every card address with its first and last delivery and the
// values last delivered, and the history of delivered runs. Every `search` is trimmed already.
// Deliver runs inside the caller's transaction; all of it under the caller's lock.
class TDeliveryRecords {
public:
    explicit TDeliveryRecords(TConnection& db) : m_db(db) {}
    TDeliveryRecords(const TDeliveryRecords&) = delete;
    TDeliveryRecords& operator=(const TDeliveryRecords&) = delete;

    // Once the schema is in place.
    void PrepareStatements();

    QList<TRowStatus> StatusesOf(const QString& search, const QList<VacancyRow>& rows);
    bool WasDelivered(const QString& search, const QString& cardUrl);
    // The delivered run's id in the history.
    qint64 Deliver(const QString& search, const TDeliveredRun& run, const QList<VacancyRow>& rows);
    // An empty search gives every search's runs.
    QList<TDeliveredRun> DeliveredRuns(const QString& search);
    QStringList DeliveredSearches();
    // The delivered cards of the search not reported closed, with their last delivered values, oldest
    // first delivery first.
    QList<TOpenVacancy> OpenCards(const QString& search);

private:
    TConnection& m_db;
    SqliteStmtPtr m_selectDelivered, m_findDelivered, m_deliverCard, m_insertDeliveredRun, m_selectDeliveredRuns,
        m_selectDeliveredSearches, m_selectOpenCards;
};

// A delivered run from the query's current row, its search, times, counts and result file in
// that order from `first` on, as every table of delivered runs keeps them; the count of closed cards,
// which only the history keeps, is not among them.
TDeliveredRun DeliveredRunAt(const TQuery& query, int first);

} // namespace journal
