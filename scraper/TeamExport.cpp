/*
 * Exports one search from the team's record without asking the site: it reads the cards the team
 * holds open, asks this user's journal for each row's status, drops unchanged rows when only new
 * ones are wanted, writes the CSV and then the workbook, and records the delivery in the journal.
 * The store is read before any line is logged or any file is written, and the journal records the
 * delivery only after the CSV stands. TExportJournal wraps the journal so that a journal error
 * costs one log line and the export carries on without a journal.
 */
#include "scraper/TeamExport.h"

#include "journal/Journal.h"
#include "results/CompanySummary.h"
#include "results/ResultFile.h"
#include "scraper/RunExport.h"
#include "scraper/RunFailure.h"
#include "text/TextRules.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

// The journal, or none after a line that says why: the export goes on as a run would.
class TExportJournal {
public:
    // An empty path opens TJournal::DefaultPath(); if opening throws, the journal is dropped at
    // once and every later call falls back.
    TExportJournal(const QString& path, const TResultLog& log) : m_log(log) {
        try {
            m_journal = TJournal::Open(path.isEmpty() ? TJournal::DefaultPath() : path);
        } catch (const EJournalError& e) {
            Drop(e);
        }
    }

    // Always gives one status per row, in row order, so the caller can index statuses and rows
    // together; without a journal every row is New.
    QList<TRowStatus> StatusesOf(const QString& search, const QList<VacancyRow>& rows) {
        if (m_journal) {
            try {
                return m_journal->StatusesOf(search, rows);
            } catch (const EJournalError& e) {
                Drop(e);
            }
        }
        return QList<TRowStatus>(rows.size(), TRowStatus::New);
    }

    // Without a journal, or after it fails here, the export is simply not recorded.
    void Deliver(const TDeliveredRun& run, const QList<VacancyRow>& rows) {
        if (!m_journal)
            return;
        try {
            m_journal->Deliver(run, rows);
        } catch (const EJournalError& e) {
            Drop(e);
        }
    }

private:
    // Resetting the pointer makes every later call take the fallback path, so each journal failure
    // is logged once and the journal is never used again.
    void Drop(const EJournalError& e) {
        m_journal.reset();
        m_log(FailureLine(TFailureCost::Journal, e));
    }

    const TResultLog& m_log;
    std::unique_ptr<TJournal> m_journal;
};

} // namespace

// Each run's receivedAt is shown in local time; the other values pass through unchanged.
QList<TXlsxTrendRow> TeamTrendRows(const QList<TTeamTrendRow>& trend) {
    QList<TXlsxTrendRow> rows;
    rows.reserve(trend.size());
    for (const TTeamTrendRow& run : trend) {
        rows.append({run.receivedAt.toLocalTime(), run.open, run.newRows, run.changedRows, run.closedRows,
                     run.medianFrom, run.medianTo, run.currency});
    }
    return rows;
}

QString TeamExportSummary(const TTeamExportOutcome& outcome) {
    return QStringLiteral(": Итого: выгружено из общей базы %1, новых %2, изменилось %3")
        .arg(outcome.rows)
        .arg(outcome.newRows)
        .arg(outcome.changedRows);
}

TTeamExportOutcome ExportTeamSearch(TTeamStore& store, const QString& search, const TTeamExportSettings& settings,
                                    const TResultLog& log,
                                    const std::function<void(const QString& path)>& fileWritten) {
    // The trimmed search is the one key used for the store, the journal and the log.
    const QString key = text::Trim(search);
    // The team's record first: one that cannot be read leaves no line and no file behind.
    const QList<TOpenVacancy> open = store.OpenVacancies(key);
    QList<VacancyRow> rows;
    rows.reserve(open.size());
    for (const TOpenVacancy& card : open)
        rows.append(card.row);
    // One timestamp serves the file name, the delivery's start and end, and the company summary.
    const QDateTime at = QDateTime::currentDateTime();
    log(QStringLiteral(": Выгружаем поиск из общей базы: ") + key);

    TExportJournal journal(settings.journalPath, log);
    QList<TRowStatus> statuses = journal.StatusesOf(key, rows);
    // Keeps rows and statuses parallel. Example: statuses New, Same, Changed keep rows 0 and 2,
    // giving newRows 1 and changedRows 1.
    if (settings.onlyNew) {
        QList<VacancyRow> changed;
        QList<TRowStatus> changedStatuses;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (statuses.at(i) == TRowStatus::Same)
                continue;
            changed.append(rows.at(i));
            changedStatuses.append(statuses.at(i));
        }
        rows = std::move(changed);
        statuses = std::move(changedStatuses);
    }

    TTeamExportOutcome outcome;
    outcome.rows = qint32(rows.size());
    outcome.newRows = qint32(statuses.count(TRowStatus::New));
    outcome.changedRows = qint32(statuses.count(TRowStatus::Changed));
    // No rows means no file and no journal delivery.
    if (rows.isEmpty()) {
        // With only the new rows asked for, none is the answer; without, the team has nothing open to give.
        outcome.nothingNew = settings.onlyNew;
        log(settings.onlyNew ? QStringLiteral(": Новых вакансий нет")
                             : QStringLiteral(": В общей базе нет открытых вакансий этого поиска"));
        log(TeamExportSummary(outcome));
        return outcome;
    }

    const QString name = TRunExport::FreeResultName(at, settings.resultNamesTaken);
    const QString path = QDir(settings.directory).filePath(name);
    log(SavingLine(path, settings.fullPaths));
    try {
        WriteResultFile(path, rows);
    } catch (const EResultFileError& e) {
        // As a run says that its result file could not be written.
        log(QStringLiteral(": Ошибка: ERROR_") + FailureOf(e).message);
        // A failed CSV write reports and returns an all-zero outcome with written false, and
        // nothing is delivered.
        log(TeamExportSummary(TTeamExportOutcome{}));
        return TTeamExportOutcome{};
    }
    outcome.written = true;
    // The rows stand in the file: they are delivered.
    journal.Deliver(
        {key, at, at, outcome.rows, outcome.newRows, outcome.changedRows, QFileInfo(path).absoluteFilePath()}, rows);
    fileWritten(path);

    const QString xlsxPath = QDir(settings.directory).filePath(XlsxFileName(name));
    // The companies of everything the team holds open, even when only the new rows are in the file.
    TXlsxSummary summary;
    // Companies come from every open card, while the rows and statuses are the ones that went into
    // the file.
    summary.companies = SummariseCompanies(open, rows, statuses, at);
    summary.trend = TeamTrendRows(store.Trend(key));
    // A workbook that cannot be written leaves the outcome unchanged; written reflects the CSV
    // alone.
    if (WriteLoggedWorkbook(xlsxPath, settings.fullPaths, rows, statuses, {}, log, summary))
        fileWritten(xlsxPath);
    log(TeamExportSummary(outcome));
    return outcome;
}
