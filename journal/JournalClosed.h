#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace journal {

// This user's record of which delivered cards have left their search: the search's complete runs by
// their start, for each card the last complete run that saw it with the card's place in that run's
// lists, and the cards already reported closed. Every `search` is trimmed already. The writes run
// inside the caller's transaction; all of it under the caller's lock.
//
// The rule: a delivered card is closed when the search's last two complete runs (by their start)
// both saw no link to it, and some complete run recorded since the journal knew complete runs saw
// it. One run without a card is not enough, since a list shifts while it is read; and a card that
// no complete run saw has no last-seen time, so the first complete run after the upgrade closes
// nothing.
class TClosedRecords {
public:
    explicit TClosedRecords(TConnection& db) : m_db(db) {}
    TClosedRecords(const TClosedRecords&) = delete;
    TClosedRecords& operator=(const TClosedRecords&) = delete;

    // Once the schema is in place.
    void PrepareStatements();

    // What would stand were `seen` recorded as a complete run, without writing anything; one snapshot.
    TClosedVerdict Judge(const TSearchObservation& seen);
    // `seen` counts as a complete run: every card it saw has it as its last sight (unless a later
    // complete run saw it already) and is no longer reported closed. Recording a run twice changes
    // nothing.
    void RecordComplete(const TSearchObservation& seen);
    QSet<QString> Reported(const QString& search);
    // The cards are reported closed, and the delivered run of history id `deliveredRunId` (0: none)
    // counts them, in the history and in its complete run's figures.
    void Report(const QString& search, qint64 deliveredRunId, const QStringList& cardUrls);
    // The search's complete runs, oldest first.
    QList<TTrendRun> Trend(const QString& search);

private:
    TConnection& m_db;
    SqliteStmtPtr m_selectLastComplete, m_countDelivered, m_countClosedBefore, m_selectClosed, m_insertComplete,
        m_insertCompleteWithFigures, m_countInTrend, m_selectTrend, m_upsertSeen, m_unreport, m_selectReported,
        m_insertReported, m_countInHistory;
};

} // namespace journal
