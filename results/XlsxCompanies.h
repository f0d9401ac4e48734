#pragma once

#include "results/XlsxFile.h"

#include <QList>
#include <QString>

#include <xlsxwriter.h>

// Adds the sheet "Компании" to `workbook` (of the file `path`) with one row per company, `bold` for its
// header; what it wrote differently from the rows is added to `report`. Inside results/ only.
void WriteCompaniesSheet(const QString& path, lxw_workbook* workbook, lxw_format* bold,
                         const QList<TXlsxCompanyRow>& companies, TXlsxReport& report);
