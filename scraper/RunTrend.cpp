/*
 * Turns a run's rows into trend figures and those figures into workbook trend rows. RunFigures
 * parses each row's salary, keeps only amounts that have numbers and a currency, picks the
 * currency named most often, and takes the medians of lower and upper bounds in that currency.
 * TrendRows gives each journal run one row, from its figures when it has them.
 */
#include "scraper/RunTrend.h"

#include "site/SalaryText.h"

#include <QMap>

#include <algorithm>
#include <vector>

namespace {

// Taken by value so the sort leaves the caller's values alone; {5,1,3} gives 3, {1,3,5,7} gives
// (3+5)/2 = 4.
std::optional<double> Median(std::vector<double> values) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

} // namespace

TRunFigures RunFigures(const QList<VacancyRow>& rows, qint32 open, qint32 newRows, qint32 changedRows) {
    // Closed stays 0 and the medians and currency stay empty unless some salary qualifies.
    TRunFigures figures{open, newRows, changedRows, 0, std::nullopt, std::nullopt, QString()};
    QList<TSalary> salaries;
    QMap<QString, qint32> perCurrency;
    QStringList currencies; // in the order first met, so that a tie goes to the first
    for (const VacancyRow& row : rows) {
        TSalary salary = ParseSalary(row.Salary);
        // Amounts without a currency cannot be set beside any other.
        if (!salary.HasNumbers() || salary.currency.isEmpty())
            continue;
        // The post-increment yields the old count, zero only on first sight, so each currency is
        // listed once.
        if (perCurrency[salary.currency]++ == 0)
            currencies.append(salary.currency);
        salaries.append(std::move(salary));
    }
    if (currencies.isEmpty())
        return figures;
    // max_element keeps the earliest of equal counts, so RUB 2 and USD 2 give RUB when RUB came
    // first.
    figures.currency =
        *std::max_element(currencies.cbegin(), currencies.cend(), [&](const QString& a, const QString& b) {
            return perCurrency.value(a) < perCurrency.value(b);
        });
    std::vector<double> from;
    std::vector<double> to;
    for (const TSalary& salary : salaries) {
        if (salary.currency != figures.currency)
            continue;
        // A row with only one bound feeds only that bound's median.
        if (salary.from)
            from.push_back(*salary.from);
        if (salary.to)
            to.push_back(*salary.to);
    }
    figures.medianFrom = Median(std::move(from));
    figures.medianTo = Median(std::move(to));
    return figures;
}

TXlsxTrendRow TrendRow(const QDateTime& at, const TRunFigures& figures) {
    return {at,
            figures.open,
            figures.newRows,
            figures.changedRows,
            figures.closedRows,
            figures.medianFrom,
            figures.medianTo,
            figures.currency};
}

QList<TXlsxTrendRow> TrendRows(const QList<TTrendRun>& runs) {
    QList<TXlsxTrendRow> rows;
    rows.reserve(runs.size());
    for (const TTrendRun& run : runs) {
        if (run.figures) {
            rows.append(TrendRow(run.startedAt, *run.figures));
        } else {
            // Without figures only the time and delivered counts are set; the other fields keep
            // their defaults.
            TXlsxTrendRow& row = rows.emplace_back();
            row.at = run.startedAt;
            row.newRows = run.deliveredNew;
            row.changedRows = run.deliveredChanged;
        }
    }
    return rows;
}
