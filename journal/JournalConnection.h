#pragma once

#include "journal/SqliteHandle.h"
#include "site/VacancyRow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

// The journal's one SQLite connection, shared by its runs, its deliveries and its team outbox, so
// that a delivery can write all three in one transaction; and the few ways they use it.
namespace journal {

// What a failure was doing: the first words of its message, in UTF-8.
inline constexpr const char* kCannotOpen = "Не удалось открыть журнал сбора";
inline constexpr const char* kCannotRead = "Не удалось прочитать журнал сбора";
inline constexpr const char* kCannotWrite = "Не удалось записать в журнал сбора";

// Throws EJournalError: "<what> "<full path>". <reason>".
[[noreturn]] void FailAt(const char* what, const QString& path, const QString& reason);

// Binds the seven values that follow a card's address, in the order every table of rows keeps them.
struct TRowValues {
    const VacancyRow& row;
};

class TConnection {
public:
    // `path` names the file in every message.
    explicit TConnection(const QString& path) : m_path(path) {}

    // Creates the file's directory and the file when they are missing.
    void Open();

    const QString& Path() const { return m_path; }
    sqlite3* Handle() const { return m_db.get(); }

    [[noreturn]] void Fail(const char* what) const;
    [[noreturn]] void FailWith(const char* what, const QString& reason) const { FailAt(what, m_path, reason); }

    void Exec(const char* sql, const char* what);
    SqliteStmtPtr Prepare(const char* sql);
    qint64 PragmaInteger(const char* sql, const char* what);
    qint64 LastInsertId() const { return sqlite3_last_insert_rowid(m_db.get()); }
    int Changes() const { return sqlite3_changes(m_db.get()); }

    // Binds `values` to the statement's parameters from ?1 on, each in as many as it takes.
    template <typename... TValues>
    void Bind([[maybe_unused]] sqlite3_stmt* stmt, [[maybe_unused]] const char* what, const TValues&... values) {
        [[maybe_unused]] int index = 1;
        (BindNext(stmt, index, values, what), ...);
    }
    // One use of a cached writing statement: `values` bound from ?1, stepped to its end. Texts are
    // bound without a copy, which is safe for temporaries too: they live through the call.
    template <typename... TValues> void Execute(sqlite3_stmt* stmt, const TValues&... values) {
        TStatementUse use(stmt);
        Bind(stmt, kCannotWrite, values...);
        StepDone(stmt, kCannotWrite);
    }
    void StepDone(sqlite3_stmt* stmt, const char* what);
    // Whether the statement gave a row; false at its end.
    bool StepRow(sqlite3_stmt* stmt, const char* what);

private:
    // Log lines and pending requests are committed without an fsync of their own (see TJournal);
    // the next card's commit syncs them along with itself, since the WAL is one file written in order.
    class TRelaxedSync {
    public:
        explicit TRelaxedSync(TConnection& db);
        ~TRelaxedSync();
        TRelaxedSync(const TRelaxedSync&) = delete;
        TRelaxedSync& operator=(const TRelaxedSync&) = delete;

    private:
        TConnection& m_db;
    };

public:
    // BEGIN IMMEDIATE takes the write lock up front: a deferred transaction that reads first
    // would get SQLITE_BUSY at once, without the busy timeout, when another window writes.
    // A transaction that is not committed is rolled back.
    class TWriteTransaction {
    public:
        enum class TSync { Full, Relaxed };
        explicit TWriteTransaction(TConnection& db, TSync sync = TSync::Full);
        ~TWriteTransaction() { m_db.RollBackIfOpen(); }
        TWriteTransaction(const TWriteTransaction&) = delete;
        TWriteTransaction& operator=(const TWriteTransaction&) = delete;
        void Commit() { m_db.Exec("COMMIT", kCannotWrite); }

    private:
        TConnection& m_db;
        // Outlives the rollback, so that the connection is back to full syncs after the transaction.
        std::optional<TRelaxedSync> m_relaxed;
    };

    // A snapshot for reading several tables as one consistent whole.
    class TReadTransaction {
    public:
        explicit TReadTransaction(TConnection& db) : m_db(db) { db.Exec("BEGIN", kCannotRead); }
        ~TReadTransaction() { m_db.RollBackIfOpen(); }
        TReadTransaction(const TReadTransaction&) = delete;
        TReadTransaction& operator=(const TReadTransaction&) = delete;

    private:
        TConnection& m_db;
    };

private:
    // Should the switch back after a log line have failed, the next durable write must not run
    // without its fsync unnoticed.
    void RestoreFullSync();
    void RollBackIfOpen();

    void BindNext(sqlite3_stmt* stmt, int& index, qint64 value, const char* what);
    void BindNext(sqlite3_stmt* stmt, int& index, const QString& value, const char* what);
    void BindNext(sqlite3_stmt* stmt, int& index, const QByteArray& value, const char* what);
    // Local time, as milliseconds since the epoch.
    void BindNext(sqlite3_stmt* stmt, int& index, const QDateTime& value, const char* what);
    // None leaves the parameter NULL.
    void BindNext(sqlite3_stmt* stmt, int& index, const std::optional<QString>& value, const char* what);
    void BindNext(sqlite3_stmt* stmt, int& index, const std::optional<qint64>& value, const char* what);
    void BindNext(sqlite3_stmt* stmt, int& index, const std::optional<double>& value, const char* what);
    void BindNext(sqlite3_stmt* stmt, int& index, TRowValues values, const char* what);

    QString m_path;
    SqlitePtr m_db;
    bool m_syncRelaxed = false;
};

// One use of a cached reading statement: its parameters bound from ?1, its rows read in turn; the
// statement is reset when the query ends, however it ends.
class TQuery {
public:
    // Texts are bound without a copy and read at every step, so they must outlive the query.
    template <typename... TValues>
    TQuery(TConnection& db, sqlite3_stmt* stmt, TValues&&... values) : m_db(db), m_use(stmt) {
        static_assert(
            ((std::is_lvalue_reference_v<TValues> || std::is_arithmetic_v<std::remove_cvref_t<TValues>>)&&...),
            "a query's text must not be a temporary");
        db.Bind(stmt, kCannotRead, values...);
    }

    // Steps to the next row; false at the end.
    bool Next() { return m_db.StepRow(m_use.get(), kCannotRead); }
    // The current row must be there: its absence is a failure to read.
    void RequireRow() {
        if (!Next())
            m_db.Fail(kCannotRead);
    }

    QString Text(int column) const;
    // Valid until the next step.
    QByteArrayView Bytes(int column) const;
    qint64 Integer(int column) const { return sqlite3_column_int64(m_use.get(), column); }
    qint32 Int(int column) const { return sqlite3_column_int(m_use.get(), column); }
    bool Flag(int column) const { return Int(column) != 0; }
    double Real(int column) const { return sqlite3_column_double(m_use.get(), column); }
    QDateTime Time(int column) const { return QDateTime::fromMSecsSinceEpoch(Integer(column)); }
    bool IsNull(int column) const { return sqlite3_column_type(m_use.get(), column) == SQLITE_NULL; }
    std::optional<double> OptionalReal(int column) const {
        return IsNull(column) ? std::nullopt : std::optional<double>(sqlite3_column_double(m_use.get(), column));
    }
    // A card's address and its seven values, from `first` on.
    VacancyRow Row(int first) const;

private:
    TConnection& m_db;
    TStatementUse m_use;
};

// The rows of a run under way and those kept for the team have the same columns, led by their
// owner's id: the statement inserts one, or selects an owner's in order.
void InsertRow(TConnection& db, sqlite3_stmt* insert, qint64 ownerId, const VacancyRow& row);
QList<VacancyRow> ReadRows(TConnection& db, sqlite3_stmt* select, qint64 ownerId);

} // namespace journal
