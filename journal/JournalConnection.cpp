/*
 * Wraps the journal's single SQLite connection. Open creates the directory and the database file.
 * From then on, every failure from Exec, Prepare, the step helpers and the binders becomes an
 * EJournalError that names what was being done and the file's full path. A write transaction
 * begins immediately. It either switches the connection to relaxed syncs for its own lifetime, or
 * first restores full syncs left relaxed by a failed switch back. The BindNext overloads share one
 * index that advances even past a value left NULL, and TQuery reads texts back as the same UTF-16
 * blobs the binders write.
 */
#include "journal/JournalConnection.h"

#include "journal/Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace journal {

namespace {

// How long a statement waits on another connection's lock before it gives SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// The absolute path with the platform's separators, as every message shows it.
QString DisplayPath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Texts are kept as blobs of UTF-16 code units in the machine's byte order (see JournalSchema.cpp),
// bound and read without a conversion.
QString ColumnText(sqlite3_stmt* stmt, int column) {
    // A NULL column and an empty blob both read as an empty string; the byte count is halved into
    // UTF-16 units, so 10 bytes give 5 units.
    const void* data = sqlite3_column_blob(stmt, column);
    const int bytes = sqlite3_column_bytes(stmt, column);
    if (data == nullptr || bytes <= 0)
        return QString();
    return QString(static_cast<const QChar*>(data), bytes / qsizetype(sizeof(QChar)));
}

} // namespace

[[noreturn]] void FailAt(const char* what, const QString& path, const QString& reason) {
    // The message is what, then the quoted native path, then the reason; the function always
    // throws.
    throw EJournalError(QStringLiteral("%1 \"%2\". %3").arg(QString::fromUtf8(what), DisplayPath(path), reason));
}

void TConnection::Open() {
    // Without a path there is no file to name, so this message carries no path.
    if (m_path.isEmpty())
        throw EJournalError(
            QStringLiteral("%1. Папка данных программы неизвестна.").arg(QString::fromUtf8(kCannotOpen)));
    const QString dir = QFileInfo(m_path).absolutePath();
    // mkpath also succeeds when the directory already exists, so only a failure to create it stops
    // here.
    if (!QDir().mkpath(dir))
        FailWith(kCannotOpen, QStringLiteral("Не удалось создать папку \"%1\".").arg(QDir::toNativeSeparators(dir)));

    sqlite3* raw = nullptr;
    // FULLMUTEX serializes calls on the connection across threads; CREATE makes the file when it
    // is missing.
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Taken into ownership even when opening failed, because SQLite usually hands back a handle
    // that carries the error message.
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        // No handle at all means the error text can only come from the result code.
        if (!m_db)
            FailWith(kCannotOpen, QString::fromUtf8(sqlite3_errstr(rc)));
        Fail(kCannotOpen);
    }
    // From here on, result codes carry their extended detail.
    sqlite3_extended_result_codes(m_db.get(), 1);
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
}

void TConnection::Fail(const char* what) const {
    FailWith(what, QString::fromUtf8(sqlite3_errmsg(m_db.get())));
}

void TConnection::Exec(const char* sql, const char* what) {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(what);
}

SqliteStmtPtr TConnection::Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    // PERSISTENT tells SQLite that the statement is kept and reused, as the record classes cache
    // theirs after PrepareStatements.
    const int rc = sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    SqliteStmtPtr owned(stmt);
    if (rc != SQLITE_OK)
        Fail(kCannotOpen);
    return owned;
}

qint64 TConnection::PragmaInteger(const char* sql, const char* what) {
    SqliteStmtPtr stmt = Prepare(sql);
    // Expects one row; the statement is finalized when stmt leaves scope, after the value is read.
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        Fail(what);
    return sqlite3_column_int64(stmt.get(), 0);
}

void TConnection::StepDone(sqlite3_stmt* stmt, const char* what) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
        Fail(what);
}

bool TConnection::StepRow(sqlite3_stmt* stmt, const char* what) {
    // Only SQLITE_ROW and SQLITE_DONE return; BUSY after the timeout, or any other code, throws.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail(what);
    return false;
}

void TConnection::RestoreFullSync() {
    // There is nothing to do unless an earlier switch back to FULL failed.
    if (!m_syncRelaxed)
        return;
    Exec("PRAGMA synchronous=FULL", kCannotWrite);
    m_syncRelaxed = false;
}

// Checks autocommit first, so the same call works after a commit, a failed commit or an automatic
// rollback; a failing ROLLBACK is ignored because it runs from destructors.
void TConnection::RollBackIfOpen() {
    // Some failures (a full disk among them) roll the transaction back by themselves.
    if (!sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

TConnection::TWriteTransaction::TWriteTransaction(TConnection& db, TSync sync) : m_db(db) {
    // The relaxed guard is set before BEGIN. Members are destroyed after the destructor's
    // rollback, so full syncs come back once the transaction is over.
    if (sync == TSync::Relaxed)
        m_relaxed.emplace(db);
    else
        db.RestoreFullSync();
    // If BEGIN throws, the already emplaced guard is destroyed during unwinding and switches syncs
    // back.
    db.Exec("BEGIN IMMEDIATE", kCannotWrite);
}

TConnection::TRelaxedSync::TRelaxedSync(TConnection& db) : m_db(db) {
    db.Exec("PRAGMA synchronous=NORMAL", kCannotWrite);
    // Lets RestoreFullSync know that a switch back is still owed, should the destructor's own
    // switch fail.
    db.m_syncRelaxed = true;
}

TConnection::TRelaxedSync::~TRelaxedSync() {
    if (sqlite3_exec(m_db.m_db.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK)
        m_db.m_syncRelaxed = false;
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, qint64 value, const char* what) {
    if (sqlite3_bind_int64(stmt, index++, value) != SQLITE_OK)
        Fail(what);
}

// An empty string becomes a zero-length blob, not NULL; otherwise the byte count is units times
// two, so "ab" binds 4 bytes.
void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const QString& value, const char* what) {
    // The value outlives the statement's use (TStatementUse clears the bindings), so SQLite need
    // not copy it.
    const int rc = value.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                   : sqlite3_bind_blob64(stmt, index, value.utf16(),
                                                         sqlite3_uint64(value.size()) * sizeof(QChar), SQLITE_STATIC);
    ++index;
    if (rc != SQLITE_OK)
        Fail(what);
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const QByteArray& value, const char* what) {
    // An empty blob, not NULL.
    const int rc = value.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                   : sqlite3_bind_blob64(stmt, index, value.constData(), sqlite3_uint64(value.size()),
                                                         SQLITE_STATIC);
    ++index;
    if (rc != SQLITE_OK)
        Fail(what);
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const QDateTime& value, const char* what) {
    BindNext(stmt, index, value.toMSecsSinceEpoch(), what);
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const std::optional<QString>& value, const char* what) {
    if (value)
        BindNext(stmt, index, *value, what);
    else
        ++index;
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const std::optional<qint64>& value, const char* what) {
    if (value)
        BindNext(stmt, index, *value, what);
    else
        ++index;
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, const std::optional<double>& value, const char* what) {
    // Bound only when present; the index advances either way, so the values after it keep their
    // parameter numbers.
    if (value && sqlite3_bind_double(stmt, index, *value) != SQLITE_OK)
        Fail(what);
    ++index;
}

void TConnection::BindNext(sqlite3_stmt* stmt, int& index, TRowValues values, const char* what) {
    const VacancyRow& row = values.row;
    // Seven parameters in column order, from VacName to Site; the card address is bound on its own
    // before them.
    for (const QString* value : {&row.VacName, &row.FirmName, &row.Duty, &row.Salary, &row.FIO, &row.Phone, &row.Site})
        BindNext(stmt, index, *value, what);
}

QString TQuery::Text(int column) const {
    return ColumnText(m_use.get(), column);
}

QByteArrayView TQuery::Bytes(int column) const {
    // The view points into SQLite's buffer for the current row rather than copying it.
    const void* data = sqlite3_column_blob(m_use.get(), column);
    const int bytes = sqlite3_column_bytes(m_use.get(), column);
    if (data == nullptr || bytes <= 0)
        return {};
    return QByteArrayView(static_cast<const char*>(data), bytes);
}

VacancyRow TQuery::Row(int first) const {
    // Eight columns in VacancyRow's order: the card address at first, then the seven values.
    return {Text(first),     Text(first + 1), Text(first + 2), Text(first + 3),
            Text(first + 4), Text(first + 5), Text(first + 6), Text(first + 7)};
}

void InsertRow(TConnection& db, sqlite3_stmt* insert, qint64 ownerId, const VacancyRow& row) {
    // The owner id binds to ?1, the address to ?2 and the seven values to ?3 through ?9.
    db.Execute(insert, ownerId, row.CardUrl, TRowValues{row});
}

QList<VacancyRow> ReadRows(TConnection& db, sqlite3_stmt* select, qint64 ownerId) {
    // Rows come in the select's order; the query resets the statement as it goes out of scope on
    // return.
    QList<VacancyRow> rows;
    TQuery query(db, select, ownerId);
    while (query.Next())
        rows.append(query.Row(0));
    return rows;
}

} // namespace journal
