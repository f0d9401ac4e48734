/*
 * Runs ParseSalary over a table of salary texts as a parameterised suite, comparing every TSalary
 * field and HasNumbers with the expected value. The table covers amounts, ranges, multipliers,
 * currency spellings mapped to codes, and tax and period phrases. Texts that are not wholly one
 * recognised form must give an entirely empty TSalary. Each case becomes its own named test, so a
 * failure names the form it broke.
 */
#include "site/SalaryText.h"

#include "text/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// One row of the table: a readable name that also becomes the test's name, the UTF-16 text to
// parse, and the complete expected result.
struct SalaryCase {
    const char* name;
    const char16_t* text;
    TSalary expected;
};

// Builds an expected TSalary in field order: from, to, currency code, period, tax. The defaults
// leave currency, period and tax empty.
TSalary Numbers(std::optional<double> from, std::optional<double> to, const char* currency = "",
                const char* period = "", const char* tax = "") {
    return {from, to, QString::fromUtf8(currency), QString::fromUtf8(period), QString::fromUtf8(tax)};
}

// Marks an absent end of the range. For example, "до 45 000 руб." expects Numbers(kNone, 45000,
// "RUB"), with no lower bound.
constexpr std::nullopt_t kNone = std::nullopt;

// Every form the site writes, and the texts that look close to one but are not wholly one form:
// those give nothing at all, not even the currency, so that no cell of the workbook is a guess.
const SalaryCase kCases[] = {
    // The amounts.
    {"from", u"от 30 000 руб.", Numbers(30000, kNone, "RUB")},
    {"up to", u"до 45 000 руб.", Numbers(kNone, 45000, "RUB")},
    {"from and up to", u"от 80 000 до 120 000 руб.", Numbers(80000, 120000, "RUB")},
    {"range with a hyphen", u"30 000 - 40 000 руб.", Numbers(30000, 40000, "RUB")},
    {"range with an en dash", u"30 000 – 40 000 руб.", Numbers(30000, 40000, "RUB")},
    {"range with an em dash", u"30 000 — 40 000 руб.", Numbers(30000, 40000, "RUB")},
    {"range with a dash and no spaces", u"30000-40000", Numbers(30000, 40000)},
    {"a single amount is both ends", u"50 000 руб.", Numbers(50000, 50000, "RUB")},
    {"a single amount with no currency", u"75000", Numbers(75000, 75000)},
    {"words in capitals", u"От 30 000 До 40 000 РУБ.", Numbers(30000, 40000, "RUB")},
    // Spaces inside and around numbers, as the site's cleaning leaves them.
    {"no-break spaces inside a number", u"от\u00A0120\u00A0000\u00A0руб.", Numbers(120000, kNone, "RUB")},
    {"narrow no-break space inside a number", u"1\u202F200\u202F000 сум", Numbers(1200000, 1200000, "UZS")},
    {"millions in groups", u"до 1 500 000 тенге", Numbers(kNone, 1500000, "KZT")},
    {"space around the text", u"  до 45 000 руб.  ", Numbers(kNone, 45000, "RUB")},
    {"runs of spaces between words", u"от  30 000   до  40 000  руб.", Numbers(30000, 40000, "RUB")},
    {"sign stuck to the number", u"50000₽", Numbers(50000, 50000, "RUB")},
    // Multipliers.
    {"thousands with a full stop", u"от 80 тыс. руб.", Numbers(80000, kNone, "RUB")},
    {"thousands without a full stop", u"до 120 тыс руб.", Numbers(kNone, 120000, "RUB")},
    {"thousands after the second amount count for both", u"от 80 до 120 тыс. руб.", Numbers(80000, 120000, "RUB")},
    {"thousands after each amount", u"80 тыс. – 120 тыс. руб.", Numbers(80000, 120000, "RUB")},
    {"k stuck to the numbers", u"2k-3k USD", Numbers(2000, 3000, "USD")},
    {"k after the second amount only", u"2 - 3k $", Numbers(2000, 3000, "USD")},
    {"capital K apart", u"5 K EUR", Numbers(5000, 5000, "EUR")},
    {"a fraction before thousands", u"от 1,5 тыс. $", Numbers(1500, kNone, "USD")},
    {"a fraction with a point before k", u"2.5k €", Numbers(2500, 2500, "EUR")},
    // Every currency's spellings.
    {"RUB as руб", u"40 000 руб", Numbers(40000, 40000, "RUB")},
    {"RUB as р.", u"40 000 р.", Numbers(40000, 40000, "RUB")},
    {"RUB as the sign", u"40 000 ₽", Numbers(40000, 40000, "RUB")},
    {"USD", u"до 3 000 USD", Numbers(kNone, 3000, "USD")},
    {"USD in small letters", u"до 3 000 usd", Numbers(kNone, 3000, "USD")},
    {"USD as the sign", u"до 3 000 $", Numbers(kNone, 3000, "USD")},
    {"EUR", u"от 2 000 EUR", Numbers(2000, kNone, "EUR")},
    {"EUR as the sign", u"от 2 000 €", Numbers(2000, kNone, "EUR")},
    {"KZT", u"300 000 KZT", Numbers(300000, 300000, "KZT")},
    {"KZT as the sign", u"300 000 ₸", Numbers(300000, 300000, "KZT")},
    {"KZT as тенге", u"300 000 тенге", Numbers(300000, 300000, "KZT")},
    {"BYN", u"от 1 200 BYN", Numbers(1200, kNone, "BYN")},
    {"BYN as бел. руб., not roubles", u"от 1 200 бел. руб.", Numbers(1200, kNone, "BYN")},
    {"UZS", u"5 000 000 UZS", Numbers(5000000, 5000000, "UZS")},
    {"UZS as сум", u"5 000 000 сум", Numbers(5000000, 5000000, "UZS")},
    // Tax and period, in either order, after the currency or without one.
    {"before tax", u"от 50 000 руб. до вычета налогов", Numbers(50000, kNone, "RUB", "", "до вычета")},
    {"in hand", u"до 60 000 руб. на руки", Numbers(kNone, 60000, "RUB", "", "на руки")},
    {"a from whose до is the tax's", u"от 50 000 до вычета налогов", Numbers(50000, kNone, "", "", "до вычета")},
    {"per month", u"от 30 000 до 40 000 руб. в месяц", Numbers(30000, 40000, "RUB", "месяц")},
    {"per hour", u"300 руб. в час", Numbers(300, 300, "RUB", "час")},
    {"per shift", u"от 2 500 руб. за смену", Numbers(2500, kNone, "RUB", "смена")},
    {"per day", u"3 000 ₽ в день", Numbers(3000, 3000, "RUB", "день")},
    {"per year", u"до 100k USD в год", Numbers(kNone, 100000, "USD", "год")},
    {"tax then period, with a comma", u"от 80 000 ₽ на руки, в месяц",
     Numbers(80000, kNone, "RUB", "месяц", "на руки")},
    {"period then tax", u"от 80 000 руб. в месяц до вычета налогов",
     Numbers(80000, kNone, "RUB", "месяц", "до вычета")},
    {"tax without a currency", u"45 000 на руки", Numbers(45000, 45000, "", "", "на руки")},
    // Not wholly one form: nothing at all.
    {"empty", u"", {}},
    {"only spaces", u" \u00A0 ", {}},
    {"negotiable", u"договорная", {}},
    {"by agreement", u"по договорённости", {}},
    {"by agreement, the spelling without ё", u"з/п по договоренности", {}},
    {"currency without an amount", u"руб.", {}},
    {"from without an amount", u"от руб.", {}},
    {"another number in the text", u"от 30 000 руб., премия 10 000", {}},
    {"a second amount with no dash", u"30 000 40 000 руб.", {}},
    {"a group of two digits is no group", u"30 00 руб.", {}},
    {"a phone number", u"8 (900) 123-45-67", {}},
    {"a word glued to the currency", u"40 000 рублей", {}},
    {"an unknown currency", u"40 000 GBP", {}},
    {"an unknown period", u"40 000 руб./мес.", {}},
    {"two currencies", u"40 000 руб. USD", {}},
    {"two periods", u"40 000 руб. в месяц в день", {}},
    {"a fraction without a multiplier could be either reading", u"1,500 USD", {}},
    {"a range that runs backwards", u"от 120 000 до 80 000 руб.", {}},
    {"a dash with nothing after it", u"30 000 – руб.", {}},
    {"a trailing comma", u"30 000 руб.,", {}},
    {"more digits than any salary", u"1234567890123 руб.", {}},
    {"a number in the middle of prose", u"оплата 30 000 руб.", {}},
    {"k glued to a word", u"5kg", {}},
};

class SalaryTextTest : public testing::TestWithParam<SalaryCase> {};

// Fields are compared separately so a failure names the one that differs. from and to are optional
// doubles, so an absent end never equals zero.
TEST_P(SalaryTextTest, ReadsTheFormOrNothing) {
    const SalaryCase& c = GetParam();
    // The text goes in exactly as written in the table, no-break and narrow no-break spaces
    // included.
    const TSalary got = ParseSalary(QString::fromUtf16(c.text));
    EXPECT_EQ(got.from, c.expected.from);
    EXPECT_EQ(got.to, c.expected.to);
    EXPECT_EQ(got.currency, c.expected.currency);
    EXPECT_EQ(got.period, c.expected.period);
    EXPECT_EQ(got.tax, c.expected.tax);
    // HasNumbers of the result must agree with that of the expected value. For every rejected text
    // the expected value is a default TSalary.
    EXPECT_EQ(got.HasNumbers(), c.expected.HasNumbers());
}

// gtest test names may hold only letters, digits and underscores. The generator rewrites each case
// name and appends its index, so two names that clean to the same text stay distinct.
INSTANTIATE_TEST_SUITE_P(Forms, SalaryTextTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SalaryCase>& info) {
                             std::string name;
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127. Every other byte, such as a space or a quote, becomes '_', so
                             // "a trailing comma" becomes "a_trailing_comma".
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             // The index is the case's position in the table, so it is unique even
                             // where descriptions coincide.
                             return name + "_" + std::to_string(info.index);
                         });

} // namespace
