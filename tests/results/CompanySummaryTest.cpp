/*
 * Runs a table of hand-counted cases through SummariseCompanies, which builds one summary row per
 * company from the open vacancies on record and from the current run's rows and their statuses.
 * The helpers build vacancy cards and the expected rows, deriving a card's URL and title from its
 * id so that WithNewest can refer to the same card. Each case is split into the parallel row and
 * status lists the function takes, is summarised at a fixed run time, and is compared field by
 * field in the expected order.
 */
#include "results/CompanySummary.h"

#include "text/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The run time passed to every case, fixed so that the results do not depend on the clock.
const QDateTime kRunAt(QDate(2026, 12, 14), QTime(9, 0));

// A first-delivery time at 08:00 on the given December day, so a higher day means a newer vacancy.
QDateTime Day(int day) {
    return QDateTime(QDate(2026, 12, day), QTime(8, 0));
}

// Builds a card for the given id. The fourth field is always left empty, and any omitted salary or
// contact stays an empty string.
VacancyRow Card(int id, const char* firm, const char* salary = "", const char* fio = "", const char* phone = "",
                const char* email = "") {
    return {QStringLiteral("https://example.ru/vacancy/%1/").arg(id),
            QStringLiteral("Вакансия %1").arg(id),
            QString::fromUtf8(firm),
            QString(),
            QString::fromUtf8(salary),
            QString::fromUtf8(fio),
            QString::fromUtf8(phone),
            QString::fromUtf8(email)};
}

// An expected row with only the counts set; salary, contacts and the newest vacancy keep their
// defaults unless a With helper fills them.
TXlsxCompanyRow Company(const char* name, qint32 open, qint32 newRows, qint32 changedRows) {
    TXlsxCompanyRow row;
    row.company = QString::fromUtf8(name);
    row.open = open;
    row.newRows = newRows;
    row.changedRows = changedRows;
    return row;
}

TXlsxCompanyRow WithSalary(TXlsxCompanyRow row, std::optional<double> from, std::optional<double> to,
                           const char* currency) {
    row.salaryFrom = from;
    row.salaryTo = to;
    row.currency = QString::fromUtf8(currency);
    return row;
}

TXlsxCompanyRow WithContacts(TXlsxCompanyRow row, QStringList contacts, QStringList phones, QStringList emails) {
    row.contacts = contacts;
    row.phones = phones;
    row.emails = emails;
    return row;
}

TXlsxCompanyRow WithNewest(TXlsxCompanyRow row, int id) {
    row.newestTitle = QStringLiteral("Вакансия %1").arg(id);
    row.newestUrl = QStringLiteral("https://example.ru/vacancy/%1/").arg(id);
    return row;
}

// One row of the run together with the status the run gave it.
struct RunRow {
    VacancyRow row;
    TRowStatus status;
};

struct CompanyCase {
    const char* name;
    QList<TOpenVacancy> open;
    QList<RunRow> run;
    QList<TXlsxCompanyRow> expected;
};

// Worked example from the first case: Вега has cards 3, 4 and 6, so its open count is 3 and card 4
// on day 2 is its newest. Бета has cards 1 and 5 with card 5 newest. Альфа has only card 2. In the
// salary case, three cards carry numbers in RUB and two in USD, so RUB wins and the range runs
// from the lowest start, 60 000, to the highest end, 150 000. In the changed-company case both
// companies have one open card, so the tie is broken by name and Альфа comes first.
const CompanyCase kCases[] = {
    {"most open vacancies first, then by name",
     {{Card(1, "Бета"), Day(1)},
      {Card(2, "Альфа"), Day(1)},
      {Card(3, "Вега"), Day(1)},
      {Card(4, "Вега"), Day(2)},
      {Card(5, "Бета"), Day(3)},
      {Card(6, "Вега"), Day(1)}},
     {},
     {WithNewest(Company("Вега", 3, 0, 0), 4), WithNewest(Company("Бета", 2, 0, 0), 5),
      WithNewest(Company("Альфа", 1, 0, 0), 2)}},
    // An only-new run hands over its new cards alone: the record's cards make up the rest of the market,
    // and a card delivered by this run itself counts even before the record holds it.
    {"the run's statuses count only its own cards",
     {{Card(1, "Альфа"), Day(1)}, {Card(2, "Альфа"), Day(2)}, {Card(3, "Альфа"), Day(3)}},
     {{Card(2, "Альфа"), TRowStatus::Changed},
      {Card(3, "Альфа"), TRowStatus::Same},
      {Card(4, "Альфа"), TRowStatus::New}},
     {WithNewest(Company("Альфа", 4, 1, 1), 4)}},
    {"the run's values are the newest: a card that changed company moves",
     {{Card(1, "Альфа"), Day(1)}, {Card(2, "Альфа"), Day(2)}},
     {{Card(2, "Бета"), TRowStatus::Changed}},
     {WithNewest(Company("Альфа", 1, 0, 0), 1), WithNewest(Company("Бета", 1, 0, 1), 2)}},
    {"the latest first delivery is the newest vacancy, the first met on a tie",
     {{Card(1, "Альфа"), Day(5)}, {Card(2, "Альфа"), Day(7)}, {Card(3, "Альфа"), Day(7)}, {Card(4, "Альфа"), Day(6)}},
     {},
     {WithNewest(Company("Альфа", 4, 0, 0), 2)}},
    {"salary range over the cards with numbers in the currency most of them have",
     {{Card(1, "Альфа", "от 80 000 до 120 000 руб."), Day(1)},
      {Card(2, "Альфа", "от 60 000 руб."), Day(1)},
      {Card(3, "Альфа", "до 150 000 руб."), Day(1)},
      {Card(4, "Альфа", "от 5 000 до 9 000 USD"), Day(1)},
      {Card(5, "Альфа", "договорная"), Day(1)},
      {Card(6, "Альфа", ""), Day(1)},
      {Card(7, "Альфа", "1 000 - 2 000 USD"), Day(1)}},
     {},
     {WithNewest(WithSalary(Company("Альфа", 7, 0, 0), 60000, 150000, "RUB"), 1)}},
    {"a range with one end only keeps the other empty",
     {{Card(1, "Альфа", "до 40 000 руб."), Day(1)}, {Card(2, "Альфа", "до 45 000 руб."), Day(1)}},
     {},
     {WithNewest(WithSalary(Company("Альфа", 2, 0, 0), std::nullopt, 45000, "RUB"), 1)}},
    {"no card with numbers leaves the range and currency empty",
     {{Card(1, "Альфа", "по договорённости"), Day(1)}, {Card(2, "Альфа", "от 30 000 руб. и 5 выходных"), Day(1)}},
     {},
     {WithNewest(Company("Альфа", 2, 0, 0), 1)}},
    {"numbers without a currency are a currency of their own",
     {{Card(1, "Альфа", "30000-40000"), Day(1)},
      {Card(2, "Альфа", "50000"), Day(1)},
      {Card(3, "Альфа", "от 100 000 руб."), Day(1)}},
     {},
     {WithNewest(WithSalary(Company("Альфа", 3, 0, 0), 30000, 50000, ""), 1)}},
    {"a tie of currencies goes to the first in the alphabet",
     {{Card(1, "Альфа", "от 3 000 USD"), Day(1)}, {Card(2, "Альфа", "от 90 000 руб."), Day(1)}},
     {},
     {WithNewest(WithSalary(Company("Альфа", 2, 0, 0), 90000, std::nullopt, "RUB"), 1)}},
    {"contacts, phones and e-mails distinct, in the order first met, empty ones left out",
     {{Card(1, "Альфа", "", "Мария", "+79001112233", "hr@alfa.ru"), Day(1)},
      {Card(2, "Альфа", "", "Иван", "+79001112233", ""), Day(1)},
      {Card(3, "Альфа", "", "Мария", "", "jobs@alfa.ru"), Day(1)},
      {Card(4, "Альфа", "", "", "+79004445566", "hr@alfa.ru"), Day(1)}},
     {},
     {WithNewest(WithContacts(Company("Альфа", 4, 0, 0), {"Мария", "Иван"}, {"+79001112233", "+79004445566"},
                              {"hr@alfa.ru", "jobs@alfa.ru"}),
                 1)}},
    {"nothing open gives no rows", {}, {}, {}},
};

class CompanySummary : public testing::TestWithParam<CompanyCase> {};

TEST_P(CompanySummary, RowsAsCountedByHand) {
    const CompanyCase& c = GetParam();
    QList<VacancyRow> rows;
    QList<TRowStatus> statuses;
    for (const RunRow& run : c.run) {
        rows.append(run.row);
        statuses.append(run.status);
    }
    // statuses[i] belongs to rows[i], so both lists are filled in the same loop above.
    const QList<TXlsxCompanyRow> got = SummariseCompanies(c.open, rows, statuses, kRunAt);
    // Asserted and not just expected, so the indexed loop below never reads past either list.
    ASSERT_EQ(got.size(), c.expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(c.expected[i].company.toStdString());
        const TXlsxCompanyRow& g = got[i];
        const TXlsxCompanyRow& e = c.expected[i];
        EXPECT_EQ(g.company, e.company);
        EXPECT_EQ(g.open, e.open);
        EXPECT_EQ(g.newRows, e.newRows);
        EXPECT_EQ(g.changedRows, e.changedRows);
        EXPECT_EQ(g.salaryFrom, e.salaryFrom);
        EXPECT_EQ(g.salaryTo, e.salaryTo);
        EXPECT_EQ(g.currency, e.currency);
        EXPECT_EQ(g.contacts, e.contacts);
        EXPECT_EQ(g.phones, e.phones);
        EXPECT_EQ(g.emails, e.emails);
        EXPECT_EQ(g.newestTitle, e.newestTitle);
        EXPECT_EQ(g.newestUrl, e.newestUrl);
    }
}

// gtest allows only letters, digits and underscores in test names, so every other byte becomes
// '_'. The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, CompanySummary, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

} // namespace
