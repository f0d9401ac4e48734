#pragma once

#include "journal/JournalTypes.h"
#include "results/XlsxFile.h"
#include "site/VacancyRow.h"

#include <QList>

// What a complete run found, for the search's trend: `open` cards seen on the site, its new and changed
// rows, none closed yet (its workbook reports them), and the medians of its rows' salaries read as
// numbers, in the currency most of those rows name.
TRunFigures RunFigures(const QList<VacancyRow>& rows, qint32 open, qint32 newRows, qint32 changedRows);

// The journal's complete runs as the workbook's "Динамика" rows, in the same order.
QList<TXlsxTrendRow> TrendRows(const QList<TTrendRun>& runs);
// The run started at `at` with `figures`, as its row.
TXlsxTrendRow TrendRow(const QDateTime& at, const TRunFigures& figures);
