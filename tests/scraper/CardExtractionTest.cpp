/*
 * Checks ExtractCard and HasContactsHeading against hand-written page text. A table of small
 * fragments pins down each field's rule on its own, with every field not under test expected to be
 * empty. A whole card page then checks all fields together against one complete VacancyRow. The
 * last test fixes the contacts heading match as exact and case-sensitive, and shows that contact
 * values are still extracted from a page without that heading.
 */
#include "scraper/CardExtraction.h"

#include <gtest/gtest.h>

namespace {

// One address serves every case; ExtractCard copies it into CardUrl unchanged, since no case reads
// the address from the page.
const QString kCardUrl = QStringLiteral("https://example.ru/vacancy/42/");

// The seven values a card page yields besides its address.
struct Extracted {
    // Empty braced defaults let each table row name only the fields it expects, so a bare {} means
    // all seven values must come out empty.
    QString VacName{}, FirmName{}, Duty{}, Salary{}, FIO{}, Phone{}, Site{};
};

struct CardCase {
    const char* name;
    const char16_t* page;
    Extracted expected;
};

// Sample pages hold only the fragment under test; every other value must come out empty.
const CardCase kCardCases[] = {
    {"no markers at all", u"<html><body><p>nothing here</p></body></html>", {}},
    {"title ends at the first closing tag; inner tags removed",
     u"<h1 class=t>Driver <span>cat. C</span></h1>",
     {.VacName = "Driver cat. C"}},
    {"title loses what follows a closing tag inside the heading", u"<h1><b>A</b> B</h1>", {.VacName = "A"}},
    {"title drops decoded double quotes", u"<h1>Manager &quot;VIP&quot;</h1>", {.VacName = "Manager VIP"}},
    {"title is trimmed and one line", u"<h1 itemprop=\"title\">\r\n   Повар\r\n  </h1>", {.VacName = "Повар"}},
    {"only the first h1 counts", u"<h1>Первый</h1><h1>Второй</h1>", {.VacName = "Первый"}},
    {"company with escaped quotes gets apostrophes and no backslashes",
     u"{company:{id:17,name:\"ООО \\\"Ромашка\\\"\",site:\"x\"}}",
     {.FirmName = "ООО 'Ромашка'"}},
    {"company ends at the first quote followed by a comma",
     u"company:{id:1,name:\"Рога\\\", копыта\",x:1}",
     {.FirmName = "Рога"}},
    {"company entities are decoded and the value trimmed",
     u"company:{id:3,name:\"  Smith &amp; Sons \",",
     {.FirmName = "Smith & Sons"}},
    {"company marker without a name key", u"company:{id:3,title:\"X\"}", {}},
    {"company name without the closing quote-comma", u"company:{id:3,name:\"X\"}", {}},
    {"a name key before the company object is not the company's", u"name:\"Чужое\", company:{id:3}", {}},
    {"salary entity becomes an ordinary space",
     u"<h3 itemprop=\"baseSalary\">от 30&nbsp;000 <span>руб.</span></h3>",
     {.Salary = "от 30 000 руб."}},
    {"duties: only the exact \\u002F becomes a solidus",
     u"short_description:\"Склад\\u002Fлогистика \\u002f и\\nещё\"",
     {.Duty = "Склад/логистика \\u002f и\\nещё"}},
    {"duties end before an escaped quote, keeping its backslash",
     u"short_description:\"Say \\\"hi\\\"\"",
     {.Duty = "Say \\"}},
    {"duties are cleaned of tags and trimmed",
     u"short_description:\" <p>Грузить</p> <br>ящики \"",
     {.Duty = "Грузить  ящики"}},
    {"contact values; spaces leave the phone, a no-break space stays",
     u"contact_person:{name:\"Иван Петров\",number_international:\"+7 (900) 12-34\u00A056\",email:\"hr@x.ru\"}",
     {.FIO = "Иван Петров", .Phone = "+7(900)12-34\u00A056", .Site = "hr@x.ru"}},
    {"contact person and e-mail are neither cleaned nor trimmed",
     u"contact_person:{name:\" &amp; <b>Bob</b> \",email:\" a@b \"}",
     {.FIO = " &amp; <b>Bob</b> ", .Site = " a@b "}},
    {"a closing brace ends the contact block",
     u"contact_person:{name:\"Анна\",phone:{number_international:\"+7 1\"},email:\"a@b.ru\"}",
     {.FIO = "Анна", .Phone = "+71"}},
    {"the first name key in the block counts, even as the tail of a longer key",
     u"contact_person:{first_name:\"Анна\",name:\"Борис\"}",
     {.FIO = "Анна"}},
    {"contact keys outside the contact block are not taken",
     u"name:\"Вне\",email:\"out@x.ru\" contact_person:{id:1} number_international:\"+7\"",
     {}},
};

TEST(CardExtraction, ValuesFromPageFragments) {
    for (const CardCase& c : kCardCases) {
        // One test loops over every case, so the trace tags each failure with the case name that
        // caused it.
        SCOPED_TRACE(c.name);
        const VacancyRow row = ExtractCard(kCardUrl, QString::fromUtf16(c.page));
        // Checked in every case because the address comes from the caller, whatever the page
        // holds.
        EXPECT_EQ(row.CardUrl, kCardUrl);
        EXPECT_EQ(row.VacName, c.expected.VacName);
        EXPECT_EQ(row.FirmName, c.expected.FirmName);
        EXPECT_EQ(row.Duty, c.expected.Duty);
        EXPECT_EQ(row.Salary, c.expected.Salary);
        EXPECT_EQ(row.FIO, c.expected.FIO);
        EXPECT_EQ(row.Phone, c.expected.Phone);
        EXPECT_EQ(row.Site, c.expected.Site);
    }
}

TEST(CardExtraction, WholeCardPage) {
    const QString page = QStringLiteral(
        "<html><head><title>Вакансия</title></head><body>\n"
        "<h1 class=\"vacancy-title\">Кладовщик &laquo;ночь&raquo;</h1>\n"
        "<h3 itemprop=\"baseSalary\">45&nbsp;000 ₽</h3>\n"
        "<h2>Контакты</h2>\n"
        "<script>window.__DATA__={vacancy:{short_description:\"Приёмка товара\\u002Fразгрузка\","
        "company:{id:991,name:\"ТК \\\"Север\\\"\",url:\"\\u002Fcompany\\u002F991\"},"
        "contact_person:{name:\"Ольга\",number_international:\"+7 912 000 11 22\",email:\"hr@sever.ru\"}}}"
        "</script></body></html>");
    // The values go by position in VacancyRow's order: address, title, company, duties, salary,
    // contact name, phone, then Site, which here holds the e-mail.
    const VacancyRow expected{kCardUrl,
                              QStringLiteral("Кладовщик «ночь»"),
                              QStringLiteral("ТК 'Север'"),
                              QStringLiteral("Приёмка товара/разгрузка"),
                              QStringLiteral("45 000 ₽"),
                              QStringLiteral("Ольга"),
                              QStringLiteral("+79120001122"),
                              QStringLiteral("hr@sever.ru")};
    EXPECT_EQ(ExtractCard(kCardUrl, page), expected);
    EXPECT_TRUE(HasContactsHeading(page));
}

// Only the exact lowercase tag with the capitalised word and nothing else inside counts. An
// uppercase H2, a lowercase word, a trailing space or an empty page all give false.
TEST(CardExtraction, ContactsHeadingIsExactAndGatesNothing) {
    const struct {
        const char16_t* page;
        bool has;
    } cases[] = {
        {u"<h2>Контакты</h2>", true},  {u"x<h2>Контакты</h2>y", true}, {u"<H2>Контакты</H2>", false},
        {u"<h2>контакты</h2>", false}, {u"<h2>Контакты </h2>", false}, {u"", false},
    };
    for (const auto& c : cases) {
        const QString page = QString::fromUtf16(c.page);
        SCOPED_TRACE(page.toStdString());
        EXPECT_EQ(HasContactsHeading(page), c.has);
    }

    // This page has contact data but no heading, so HasContactsHeading is false, yet ExtractCard
    // still fills FIO and Site. The heading therefore decides nothing about extraction.
    const QString noHeading = QStringLiteral("contact_person:{name:\"Анна\",email:\"a@b.ru\"}");
    EXPECT_FALSE(HasContactsHeading(noHeading));
    const VacancyRow row = ExtractCard(kCardUrl, noHeading);
    EXPECT_EQ(row.FIO, QStringLiteral("Анна"));
    EXPECT_EQ(row.Site, QStringLiteral("a@b.ru"));
}

} // namespace
