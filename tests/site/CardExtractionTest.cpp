/*
 * Checks both card readings against the same expectations: ExtractCard on a QString page returns a
 * VacancyRow, and ExtractCard on a QByteArrayView of the UTF-8 body returns a CardFromBody holding
 * a row and a hasContacts flag. Each test builds a page, runs both readings and requires them to
 * agree with each other and with the expected values, while the byte reading's flag must equal
 * HasContactsHeading on the same text. A table of small fragments pins down each field's cutting
 * and cleaning rules; further tests cover a whole page, the exact contacts heading, bodies that
 * are not clean UTF-8, and markers at every offset of the body.
 */
#include "site/CardExtraction.h"

#include "text/QStringPrinter.h"
#include "text/TextRules.h"

#include <gtest/gtest.h>

namespace {

// Every row, from any page, must carry this address unchanged in CardUrl.
const QString kCardUrl = QStringLiteral("https://example.ru/vacancy/42/");

// The seven values a card page yields besides its address.
struct Extracted {
    // Every member defaults to empty, so a table entry names only the values its fragment should
    // produce. Designated initializers in the table must list members in this declaration order.
    QString VacName{}, FirmName{}, Duty{}, Salary{}, FIO{}, Phone{}, Site{};
};

// One row of the fragment table. The name labels failures through SCOPED_TRACE, and page is UTF-16
// text that becomes the QString under test.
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

// Compares the eight fields one by one rather than whole rows, so a failure reports exactly which
// field differs.
void ExpectValues(const VacancyRow& row, const Extracted& expected) {
    EXPECT_EQ(row.CardUrl, kCardUrl);
    EXPECT_EQ(row.VacName, expected.VacName);
    EXPECT_EQ(row.FirmName, expected.FirmName);
    EXPECT_EQ(row.Duty, expected.Duty);
    EXPECT_EQ(row.Salary, expected.Salary);
    EXPECT_EQ(row.FIO, expected.FIO);
    EXPECT_EQ(row.Phone, expected.Phone);
    EXPECT_EQ(row.Site, expected.Site);
}

// Each page goes through the text reading and, as its UTF-8 body, through the byte reading.
TEST(CardExtraction, ValuesFromPageFragments) {
    // Each case is read twice. The byte reading's hasContacts is also checked against
    // HasContactsHeading on the same text, so the flag must agree for every fragment, not just the
    // ones about headings.
    for (const CardCase& c : kCardCases) {
        SCOPED_TRACE(c.name);
        // With no size given, fromUtf16 reads up to the literal's terminating zero. Characters
        // such as the no-break space in the phone case therefore reach the page unchanged.
        const QString page = QString::fromUtf16(c.page);
        {
            SCOPED_TRACE("from the text");
            ExpectValues(ExtractCard(kCardUrl, page), c.expected);
        }
        {
            SCOPED_TRACE("from the bytes");
            // The body is the page re-encoded as UTF-8, so both readings see the same characters.
            // Any difference between them lies in the reading itself.
            const QByteArray body = page.toUtf8();
            const CardFromBody card = ExtractCard(kCardUrl, QByteArrayView(body));
            ExpectValues(card.row, c.expected);
            EXPECT_EQ(card.hasContacts, HasContactsHeading(page));
        }
    }
}

TEST(CardExtraction, WholeCardPage) {
    // A full page with every marker in realistic surroundings. The title's entities are decoded
    // and the escaped quotes around the company name become apostrophes. The escaped solidus in
    // the duties becomes '/', the salary's entity becomes a plain space and the spaces leave the
    // phone. The company's url key, with its own escaped solidi, is never read.
    const QString page = QStringLiteral(
        "<html><head><title>Вакансия</title></head><body>\n"
        "<h1 class=\"vacancy-title\">Кладовщик &laquo;ночь&raquo;</h1>\n"
        "<h3 itemprop=\"baseSalary\">45&nbsp;000 ₽</h3>\n"
        "<h2>Контакты</h2>\n"
        "<script>window.__DATA__={vacancy:{short_description:\"Приёмка товара\\u002Fразгрузка\","
        "company:{id:991,name:\"ТК \\\"Север\\\"\",url:\"\\u002Fcompany\\u002F991\"},"
        "contact_person:{name:\"Ольга\",number_international:\"+7 912 000 11 22\",email:\"hr@sever.ru\"}}}"
        "</script></body></html>");
    // Positional order follows VacancyRow: address, title, company, duties, salary, contact name,
    // phone, e-mail.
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

    const QByteArray body = page.toUtf8();
    const CardFromBody card = ExtractCard(kCardUrl, QByteArrayView(body));
    EXPECT_EQ(card.row, expected);
    EXPECT_TRUE(card.hasContacts);
}

// The heading must match exactly: lower-case h2 tags, the capitalised word and no extra space.
// Upper-case tags, a lower-case word, a trailing space and an empty page all give false from the
// text and from the bytes alike.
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
        const QByteArray body = page.toUtf8();
        EXPECT_EQ(ExtractCard(kCardUrl, QByteArrayView(body)).hasContacts, c.has);
    }

    // The flag gates nothing. With no heading, the contact block is still read, and the byte
    // reading's row equals the text reading's.
    const QString noHeading = QStringLiteral("contact_person:{name:\"Анна\",email:\"a@b.ru\"}");
    EXPECT_FALSE(HasContactsHeading(noHeading));
    const VacancyRow row = ExtractCard(kCardUrl, noHeading);
    EXPECT_EQ(row.FIO, QStringLiteral("Анна"));
    EXPECT_EQ(row.Site, QStringLiteral("a@b.ru"));
    const QByteArray body = noHeading.toUtf8();
    const CardFromBody card = ExtractCard(kCardUrl, QByteArrayView(body));
    EXPECT_FALSE(card.hasContacts);
    EXPECT_EQ(card.row, row);
}

// A body with every byte of the literal, NULs included.
template <qsizetype N> QByteArray Bytes(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

// Bodies that are not clean UTF-8. The byte reading must give exactly what the text reading gives
// on the whole body's text, and that text keeps what the bytes hold: a byte-order mark stays
// U+FEFF, each malformed byte becomes U+FFFD, and a broken byte never hides a marker behind it.
TEST(CardExtraction, BodyBytesReadLikeTheirWholeText) {
    // Each expected value here is what the byte reading must produce, and it must also equal the
    // text reading's result on text::FromUtf8 of the same body. The NUL case shows the title
    // stopping at the NUL while the e-mail keeps it, three characters long.
    const struct {
        const char* name;
        QByteArray body;
        Extracted expected;
        bool hasContacts;
    } cases[] = {
        {"empty body", "", {}, false},
        {"byte-order mark before the page",
         "\xEF\xBB\xBF<h1>X</h1><h2>\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB0\xD0\xBA\xD1\x82\xD1\x8B</h2>",
         {.VacName = "X"},
         true},
        {"byte-order mark at the start of a value stays",
         "<h1>\xEF\xBB\xBFX</h1>",
         {.VacName = QStringLiteral("\uFEFFX")},
         false},
        {"byte-order mark at the start of the contact block stays",
         "contact_person:{\xEF\xBB\xBFname:\"\xEF\xBB\xBF\xEF\xBB\xBF\"}",
         {.FIO = QStringLiteral("\uFEFF\uFEFF")},
         false},
        {"malformed bytes in values, one U+FFFD each",
         "<h1>a\xD0</h1><h3 itemprop=\"baseSalary\">\xE2\x82</h3>short_description:\"\xF0\x9F\x98\"",
         {.VacName = "a\uFFFD", .Duty = "\uFFFD\uFFFD\uFFFD", .Salary = "\uFFFD\uFFFD"},
         false},
        {"overlong and surrogate encodings are malformed",
         "contact_person:{name:\"\xC0\xAF\xED\xA0\x80\",email:\"\xE0\x80\xAF\"}",
         {.FIO = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", .Site = "\uFFFD\uFFFD\uFFFD"},
         false},
        {"a lead byte does not swallow the marker behind it",
         "\xD0<h1>\xF0\x9F</h1>\xE2<h2>\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB0\xD0\xBA\xD1\x82\xD1\x8B</h2>",
         {.VacName = "\uFFFD\uFFFD"},
         true},
        {"a character above U+FFFF stays whole", "<h1>\xF0\x9F\x98\x80</h1>", {.VacName = "\U0001F600"}, false},
        {"a malformed byte inside a marker breaks it",
         "<h\xD0"
         "1>X</h1>company:{id\xFF:1,name:\"Y\",",
         {},
         false},
        {"the heading in windows-1251 is no contacts heading",
         "<h2>\xCA\xEE\xED\xF2\xE0\xEA\xF2\xFB</h2><h1>\xCF\xF0\xE8</h1>",
         {.VacName = "\uFFFD\uFFFD\uFFFD"},
         false},
        {"a NUL byte is an ordinary character of the body",
         Bytes("<h1>a\0b</h1>contact_person:{email:\"x\0y\"}"),
         {.VacName = "a", .Site = QString::fromUtf16(u"x\0y", 3)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole body's text is the reference. The byte reading is first compared with the text
        // reading on it, then with the stated values, so a failure shows whether the two readings
        // diverged or both are wrong.
        const QString page = text::FromUtf8(c.body);
        const CardFromBody card = ExtractCard(kCardUrl, QByteArrayView(c.body));
        EXPECT_EQ(card.row, ExtractCard(kCardUrl, page));
        EXPECT_EQ(card.hasContacts, HasContactsHeading(page));
        ExpectValues(card.row, c.expected);
        EXPECT_EQ(card.hasContacts, c.hasContacts);
    }
}

// The byte reading looks at many positions at once; a marker must be found wherever it falls
// relative to those groups, including the last few bytes of the body, and near misses that share
// the looked-at bytes must not count.
TEST(CardExtraction, MarkersAtEveryOffsetOfTheBody) {
    // One marker of each kind, each appearing once, in a fixed order. Because the expected row is
    // built from these values, any offset that hides a marker shows up as an empty field.
    const QByteArray card = QStringLiteral("<h1>T</h1><h3 itemprop=\"baseSalary\">S</h3><h2>Контакты</h2>"
                                           "short_description:\"D\",company:{id:1,name:\"F\","
                                           "contact_person:{name:\"N\",number_international:\"+7 1\",email:\"E\"}")
                                .toUtf8();
    // Several near misses have a marker's length with its first and last characters, for example a
    // 'c', fourteen filler letters and '{' for the contact block. Others share a marker's opening
    // characters but break off. None completes a marker, so none may yield a value.
    const QByteArray nearMisses = "<hx <h2>K cxxxxxxx{ cxxxxxxxxxxxxxx{ sxxxx_xxxxxxxxxxxx\" short_description:x\" ";
    const VacancyRow expected{kCardUrl, "T", "F", "D", "S", "N", "+71", "E"};
    // For pad from 0 to 64 the card is preceded by the first pad characters of the near misses,
    // then by 'x' filler once those run out. The card thus starts at every offset up to 64, with a
    // varying mix of near misses before it.
    for (qsizetype pad = 0; pad <= 64; ++pad) {
        SCOPED_TRACE(pad);
        const QByteArray body =
            nearMisses.left(pad) + QByteArray(qMax<qsizetype>(0, pad - nearMisses.size()), 'x') + card;
        const CardFromBody fromBytes = ExtractCard(kCardUrl, QByteArrayView(body));
        EXPECT_EQ(fromBytes.row, expected);
        EXPECT_TRUE(fromBytes.hasContacts);
        // The title marker alone near the body's end, after a long run without markers.
        const QByteArray tail = QByteArray(pad, 'y') + "<h1>Z</";
        EXPECT_EQ(ExtractCard(kCardUrl, QByteArrayView(tail)).row.VacName, QStringLiteral("Z"));
    }
}

} // namespace
