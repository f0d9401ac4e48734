#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// A workbook's sheet names, and the rows after the header of one of its sheets, each the texts of its
// cells A to N (a number as written, a text as it stands). The writer keeps strings inline, so the
// sheet alone holds them.
struct TBook {
    QStringList sheets;
    QList<QStringList> rows;
};

// The workbook at `path` with the rows of its `sheet`-th sheet (from 1); a failure to read it is a test
// failure.
TBook ReadBook(const QString& path, int sheet);

// A spreadsheet's date-time number: days since 1899-12-30 with the time of day as their fraction.
double SheetSerial(const QDateTime& at);

} // namespace testsupport
