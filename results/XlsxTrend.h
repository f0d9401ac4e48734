#pragma once

#include "results/XlsxFile.h"

#include <QList>
#include <QString>

#include <xlsxwriter.h>

// The sheet "Динамика" of the workbook being written at `path`: one row per complete run of the search,
// oldest first, and from two rows on a line chart of the open, new and closed cards beneath them. A
// failure of the library throws EResultFileError, as WriteXlsxFile does.
void WriteXlsxTrendSheet(const QString& path, lxw_workbook* workbook, const QList<TXlsxTrendRow>& trend);
