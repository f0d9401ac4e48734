#pragma once

#include "results/ResultFile.h"
#include "results/RowStatus.h"
#include "site/VacancyRow.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The most UTF-16 units one cell's text may take in the sheet's XML (a spreadsheet's own limit).
constexpr qsizetype kXlsxCellMaxChars = 32767;

// The card addresses of the first this many rows become links, the rest plain text. The library
// spends about 2.3 KB and 20 µs on each link when it closes the workbook, so a run of 100,000
// cards with a link each would need some 230 MB more; a spreadsheet itself allows 65,530.
constexpr qsizetype kXlsxMaxLinks = 10000;

// What a written workbook holds differently from the rows it was given, for the caller to log.
struct TXlsxReport {
    // Values longer than a cell can hold, written cut to fit.
    qsizetype CutValues = 0;
    // Non-empty card addresses written as plain text because a link was not allowed for them.
    qsizetype PlainTextLinks = 0;
};

// A card that left its search, as the workbook's second sheet shows it.
struct TXlsxClosedRow {
    VacancyRow row;     // the values it was last delivered with
    QDateTime lastSeen; // local time: when the last complete run that saw it began
};

// One company of the search's open vacancies, as the workbook's "Компании" sheet shows it.
struct TXlsxCompanyRow {
    QString company;
    qint32 open = 0;        // its open vacancies
    qint32 newRows = 0;     // of them new in this run
    qint32 changedRows = 0; // of them changed in this run
    // Over its vacancies with numbers: the least "Зарплата от" and the greatest "Зарплата до", in the
    // currency most of those rows have; empty when none has numbers.
    std::optional<double> salaryFrom;
    std::optional<double> salaryTo;
    QString currency;
    // Distinct, in the order first met.
    QStringList contacts;
    QStringList phones;
    QStringList emails;
    // Its vacancy delivered first most lately.
    QString newestTitle;
    QString newestUrl;

    bool operator==(const TXlsxCompanyRow&) const = default;
};

// One complete run of the search, as the workbook's "Динамика" sheet shows it; a figure the run's
// record does not hold (a run recorded by an older version) is empty.
struct TXlsxTrendRow {
    QDateTime at;               // local time: the run's start (in a team, when the team received it)
    std::optional<qint32> open; // the cards the run saw on the site
    std::optional<qint32> newRows;
    std::optional<qint32> changedRows;
    std::optional<qint32> closedRows;
    // Medians of "Зарплата от" and "Зарплата до" over the run's rows in `currency`, the currency most
    // of them have.
    std::optional<double> medianFrom;
    std::optional<double> medianTo;
    QString currency;

    bool operator==(const TXlsxTrendRow&) const = default;
};

// The workbook's sheets beyond the run's own rows and its closed cards: none when empty.
struct TXlsxSummary {
    QList<TXlsxCompanyRow> companies;
    QList<TXlsxTrendRow> trend;
};

// The workbook's name beside the CSV: the CSV's name with ".xlsx" for its ".csv" (appended when it
// has none), so both files of one run share the stem "results-YYYYMMDDhhmmss".
QString XlsxFileName(const QString& csvName);

// Writes the rows to `path` as an .xlsx workbook of one sheet, "Вакансии", replacing a file of that
// name. Row 1 holds the CSV's column titles and a ninth, "Статус", bold and frozen, under an
// autofilter over all its columns; column widths follow the content up to a cap. The ninth column
// holds each row's RowStatusText (from `statuses`, in the rows' order; a row without one is Same),
// and every cell of a new row is bold, so that new rows stand out at a glance. Five columns follow,
// the row's "Зарплата" as ParseSalary reads it: "Зарплата от" and "Зарплата до" as number cells,
// "Валюта", "Период" and "Налог" as text; all five empty when the text is no salary form, and the
// filter, widths and frozen header take them in. Every value is a text cell holding the
// value exactly as given: no apostrophe, no formula, every Unicode character. The card address is a link where the
// spreadsheet allows one and plain text elsewhere.
//
// Characters XML cannot carry (control characters, CR, U+FFFE, U+FFFF, unpaired surrogates) are
// written as the spreadsheet escape "_xHHHH_" of their UTF-16 unit, and an underscore that would
// otherwise read as the start of such an escape as "_x005F_", so a spreadsheet shows the value
// unchanged. A value whose text would pass kXlsxCellMaxChars is cut at the last whole character
// that fits and counted in the report.
//
// With closed cards, a second sheet "Закрылись" holds them in the order given: the same eight titles
// and values, the card address as a link, and a ninth column "Последний раз на сайте" with the
// card's last sight as a date-time cell; its header row is bold and frozen under an autofilter too.
//
// Both sheets print landscape, one page wide, with their header row on every printed page.
//
// The file appears only once it is complete: on failure nothing is left at `path` (an earlier
// file of that name stays as it was) and EResultFileError is thrown.
//
// With a summary, a sheet "Компании" follows with its company rows, and a sheet "Динамика" with its
// trend rows and, from two rows on, a line chart of them.
TXlsxReport WriteXlsxFile(const QString& path, const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses = {},
                          const QList<TXlsxClosedRow>& closed = {}, const TXlsxSummary& summary = {});
