/*
 * Checks the run figures taken from a run's salary texts, and the trend rows built from past runs'
 * records, some of which lack figures.
 */
#include "scraper/RunTrend.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

QList<VacancyRow> Salaries(const QStringList& texts) {
    QList<VacancyRow> rows;
    for (const QString& text : texts) {
        VacancyRow row;
        row.Salary = text;
        rows.append(row);
    }
    return rows;
}

struct TMedianCase {
    const char* name;
    QStringList salaries;
    std::optional<double> from;
    std::optional<double> to;
    QString currency;
};

// The medians are taken over the rows in the currency most rows name: a salary in another currency, one
// without a currency and one without numbers do not move them.
TEST(RunFigures, MediansOverTheRowsInTheCurrencyOfMostRows) {
    // In the odd case a bare figure counts as both a lower and an upper bound: lower bounds 10
    // 000, 20 000 and 30 000 give 20 000, and upper bounds 40 000 and 20 000 average to 30 000.
    // Even counts average the middle two, so 10 000 and 20 000 give 15 000.
    const TMedianCase cases[] = {
        {"no numbers", {QStringLiteral("договорная"), QString()}, std::nullopt, std::nullopt, QString()},
        {"odd count",
         {QStringLiteral("от 10 000 руб."), QStringLiteral("от 30 000 до 40 000 руб."), QStringLiteral("20 000 руб.")},
         20000.0,
         30000.0,
         QStringLiteral("RUB")},
        {"even count",
         {QStringLiteral("до 10 000 руб."), QStringLiteral("до 20 000 руб."), QStringLiteral("договорная")},
         std::nullopt,
         15000.0,
         QStringLiteral("RUB")},
        {"most rows' currency",
         {QStringLiteral("от 1 000 USD"), QStringLiteral("от 50 000 руб."), QStringLiteral("от 3 000 USD"),
          QStringLiteral("от 70 000")},
         2000.0,
         std::nullopt,
         QStringLiteral("USD")},
        {"a tie goes to the first met",
         {QStringLiteral("от 100 000 тенге"), QStringLiteral("от 50 000 руб.")},
         100000.0,
         std::nullopt,
         QStringLiteral("KZT")},
    };
    for (const TMedianCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The three counts pass through unchanged and the fourth comes out 0; only the medians and
        // the currency depend on the salaries.
        const TRunFigures figures = RunFigures(Salaries(c.salaries), 7, 2, 1);
        EXPECT_EQ(figures, (TRunFigures{7, 2, 1, 0, c.from, c.to, c.currency}));
    }
}

// An older run's record gives its delivery's counts and nothing else; a newer one its figures whole.
TEST(RunFigures, TrendRowsLeaveWhatARunsRecordLacksEmpty) {
    const QDateTime day(QDate(2026, 12, 1), QTime(8, 0));
    const TRunFigures figures{5, 1, 2, 3, 10.0, std::nullopt, QStringLiteral("EUR")};
    // The first record's values land in the row as empty, 4 and 0, with nothing after them; a
    // record with only its time gives a row of empty values; one with figures copies all seven.
    const QList<TXlsxTrendRow> rows =
        TrendRows({{day, std::nullopt, 4, 0}, {day.addDays(1)}, {day.addDays(2), figures}});
    EXPECT_EQ(rows,
              (QList<TXlsxTrendRow>{{day, std::nullopt, 4, 0, std::nullopt, std::nullopt, std::nullopt, QString()},
                                    {day.addDays(1), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, QString()},
                                    {day.addDays(2), 5, 1, 2, 3, 10.0, std::nullopt, QStringLiteral("EUR")}}));
}

} // namespace
