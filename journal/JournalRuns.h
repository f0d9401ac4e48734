#pragma once

#include "journal/JournalConnection.h"
#include "journal/JournalTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace journal {

// A list of links as one blob, written and read whole; null when the blob is not what LinksBlob makes.
QByteArray LinksBlob(const QStringList& links);
std::optional<QStringList> LinksOfBlob(QByteArrayView blob);

// The runs under way: each with its rows, its position, its log lines and its pending request, and
// which of them this journal holds through their lock files. Its writes run inside the caller's
// transaction and under the caller's lock.
class TRunRecords {
public:
    explicit TRunRecords(TConnection& db) : m_db(db) {}
    TRunRecords(const TRunRecords&) = delete;
    TRunRecords& operator=(const TRunRecords&) = delete;

    // Once the schema is in place.
    void PrepareStatements();

    // Fails unless this journal holds the run.
    void RequireHeld(qint64 runId) const;
    // Reads and holds the newest run of the (trimmed) address that may be taken up (see TJournal).
    std::optional<TJournalRun> TakeResumable(const QString& address);

    // A run just written, locked before it becomes visible, so that no other window sees it
    // Running and unheld; it is held once its transaction has been committed.
    struct TNewRun {
        qint64 id = 0;
        std::unique_ptr<QLockFile> lock;
    };
    TNewRun Insert(const QString& address, const QDateTime& startedAt, bool onlyNew);
    qint64 Hold(TNewRun run);
    // Releasing a run that is not held does nothing.
    void Release(qint64 runId) { m_held.erase(runId); }

    void InsertRow(qint64 runId, const VacancyRow& row);
    void WritePosition(qint64 runId, const TCrawlPosition& position);
    void AppendLog(qint64 runId, const QString& line);
    void WritePending(qint64 runId, const TPendingRequest& pending);
    void WriteState(qint64 runId, TRunState state);
    void InsertListPage(qint64 runId, const TSeenListPage& page);
    // The run with its rows, log lines and list pages; it stays held until released.
    void Delete(qint64 runId);

private:
    QString LockPath(qint64 runId) const;
    [[noreturn]] void FailToLock(qint64 runId) const;
    // The run must still exist: an update that touched nothing would otherwise pass for a save.
    template <typename... TValues> void Update(sqlite3_stmt* stmt, qint64 runId, const TValues&... values) {
        m_db.Execute(stmt, runId, values...);
        if (m_db.Changes() != 1)
            m_db.FailWith(kCannotWrite, QStringLiteral("Сбор %1 не найден в журнале.").arg(runId));
    }
    std::optional<TJournalRun> Read(qint64 runId);

    TConnection& m_db;
    SqliteStmtPtr m_insertRun, m_insertRow, m_updatePosition, m_updatePending, m_updateState, m_insertLog;
    SqliteStmtPtr m_deleteRows, m_deleteLog, m_deleteRun;
    SqliteStmtPtr m_findResumable, m_selectRun, m_selectRows, m_selectLog;
    SqliteStmtPtr m_insertListPage, m_selectListPages, m_deleteListPages;
    std::map<qint64, std::unique_ptr<QLockFile>> m_held;
};

} // namespace journal
