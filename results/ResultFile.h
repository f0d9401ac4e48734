#pragma once

#include "platform/ExpectedFailure.h"
#include "site/VacancyRow.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The result file cannot be created or written. The message names the file's full path and the
// system's reason, ready to follow "ERROR_".
class EResultFileError : public EExpectedFailure {
public:
    using EExpectedFailure::EExpectedFailure;
};

// "results-YYYYMMDDhhmmss.csv" for the given local date and time; no directory.
QString ResultFileName(const QDateTime& localTime);

// The eight column titles of the result, in column order; every export writes the same ones.
const QStringList& ResultHeaderTexts();

// One line of the result file in Windows-1251, CR LF included. Every field stands in double quotes
// and the fields are joined by ";". A quote inside a value is doubled so that a spreadsheet reads
// the field back whole. The phone field opens with an apostrophe so that its digits stay text;
// any other value that a spreadsheet would take for a formula (first character "=", "+", "-",
// "@", TAB, CR or LF) gets one too.
QByteArray ResultHeaderLine();
QByteArray ResultRowLine(const VacancyRow& row);

// Writes the header line and one line per row to `path`, replacing a file of that name. The file
// appears only once it is complete: on failure nothing is left at `path` (an earlier file of that
// name stays as it was) and EResultFileError is thrown.
void WriteResultFile(const QString& path, const QList<VacancyRow>& rows);
