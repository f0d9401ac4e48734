#pragma once

#include "results/RowStatus.h"
#include "results/XlsxFile.h"
#include "site/VacancyRow.h"

#include <QList>
#include <QString>

#include <functional>

// How a delivery's pair of files is written and told of in its log, whoever delivers it: a run, or an
// export of the team's record. The lines name each file by its name, or by its full path where nobody
// would look for it (the documents folder standing in for the program's own).

// Adds one line to a log; the text brings its own ": ".
using TResultLog = std::function<void(const QString& text)>;

// The line said as the file at `path` is about to be written.
QString SavingLine(const QString& path, bool fullPath);

// The workbook at `path` beside a CSV that already stands, with its lines in `log`: its saving line,
// a line for values cut to fit a cell, and a failure's line, since the CSV already holds the rows and a
// workbook that fails costs the user nothing else. Whether it was written.
bool WriteLoggedWorkbook(const QString& path, bool fullPath, const QList<VacancyRow>& rows,
                         const QList<TRowStatus>& statuses, const QList<TXlsxClosedRow>& closed, const TResultLog& log,
                         const TXlsxSummary& summary = {});
