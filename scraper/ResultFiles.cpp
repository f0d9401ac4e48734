/*
 * Writes the workbook beside the CSV and turns each outcome into a log line: the saving line
 * first, then a warning when cells were cut, or the failure's line.
 */
#include "scraper/ResultFiles.h"

#include "scraper/RunFailure.h"

#include <QFileInfo>

QString SavingLine(const QString& path, bool fullPath) {
    return QStringLiteral(": Сохраняем данные в файл Excel: ") + (fullPath ? path : QFileInfo(path).fileName());
}

bool WriteLoggedWorkbook(const QString& path, bool fullPath, const QList<VacancyRow>& rows,
                         const QList<TRowStatus>& statuses, const QList<TXlsxClosedRow>& closed,
                         const TResultLog& log, const TXlsxSummary& summary) {
    log(SavingLine(path, fullPath));
    try {
        const TXlsxReport report = WriteXlsxFile(path, rows, statuses, closed, summary);
        if (report.CutValues > 0)
            log(QStringLiteral(": Внимание: в файле Excel обрезаны значения длиннее %1 знаков: %2")
                    .arg(kXlsxCellMaxChars)
                    .arg(report.CutValues));
        return true;
    } catch (const EResultFileError& e) {
        log(FailureLine(TFailureCost::File, e));
    }
    return false;
}
