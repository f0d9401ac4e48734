/*
 * Checks the list-page helpers. HarvestCardLinks turns each vacancy item into a card link,
 * CutBeforeSimilarVacancies drops the page from the similar-vacancies heading on, NextPageLink
 * takes the raw href of the rel="next" link, and VacancyCount reads the number after the search
 * form's span. HarvestCardLinks is held to LiteralHarvest, a slow, direct statement of the same
 * rule, on fixed cases and on thousands of pages assembled from random fragments. The item marker
 * comes from velmora_site, so pages built here follow it if it changes.
 */
#include "site/LinkHarvest.h"
#include "site/VelmoraSite.h"

#include "text/ParseBetween.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

const QString kHost = QStringLiteral("example.ru");
const QString kMarker = velmora_site::VacancyItemMarker();

// The harvest rule taken literally, with 1-based positions: find the item, cut its block, delete
// the page's head up to the "</h3>", repeat. Quadratic, but plainly right; the fast walk must give
// the same links. An item without a "</h3>" after it ends the harvest and yields nothing.
QStringList LiteralHarvest(QString page, const QString& host) {
    // Each pass works as follows. p is the 1-based position of the first marker, and q is the
    // 1-based position of the first "</h3>" searched from the marker's end. The block has length q
    // - p - 1, so it stops one character short of the tag. For example, with the marker at 1 and
    // the tag at 20, the block is characters 1 to 18 and character 19 is lost. Removing q - 1
    // characters leaves the page starting at "</h3>", so any marker inside the block is gone
    // before the next search.
    QStringList links;
    const QString itemEnd = QStringLiteral("</h3>");
    while (page.contains(kMarker)) {
        const qsizetype p = page.indexOf(kMarker) + 1;
        const qsizetype q = page.indexOf(itemEnd, p - 1 + kMarker.size()) + 1;
        if (q == 0)
            break;
        const QString block = page.mid(p - 1, q - p - 1);
        page.remove(0, q - 1);
        // An href with no closing quote inside the block gives an empty link, as the fixed cases
        // expect.
        QString link = ParseBetween(block, QStringLiteral("href=\""), QString(), QStringLiteral("\""));
        // Cuts from the first '?' to the end, so "?from=list" becomes empty and, having no leading
        // '/', gets no host.
        const qsizetype query = link.indexOf(u'?') + 1;
        if (query > 0)
            link.remove(query - 1, link.size() - query + 1);
        if (!link.isEmpty() && link.at(0) == u'/')
            link = QStringLiteral("https://") + host + link;
        links.append(link);
    }
    return links;
}

// One well-formed item: the marker, an h3 holding an anchor with the given href, then the closing
// tag and a newline.
QString Item(const QString& href) {
    return kMarker + QStringLiteral(" class=\"card\"><h3><a href=\"") + href + QStringLiteral("\">Вакансия</a></h3>\n");
}

TEST(LinkHarvest, HrefBecomesCardLink) {
    const struct {
        const char* href;
        const char* link;
    } cases[] = {
        {"/vacancy/1/", "https://example.ru/vacancy/1/"},
        {"/vacancy/123/?from=list", "https://example.ru/vacancy/123/"},
        {"//cdn.other.ru/v/7", "https://example.ru//cdn.other.ru/v/7"},
        {"?from=list", ""},
        {"vacancy/5/", "vacancy/5/"},
        {"https://other.ru/v/2?a=1?b=2", "https://other.ru/v/2"},
        {"http://plain.ru/v/3", "http://plain.ru/v/3"},
        {"", ""},
        {"/", "https://example.ru/"},
        {"/v/9?", "https://example.ru/v/9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        EXPECT_EQ(HarvestCardLinks(Item(QString::fromUtf8(c.href)), kHost), QStringList{QString::fromUtf8(c.link)});
    }
}

// Each case must give the same list from the fast walk and from the literal rule. Duplicates,
// empty links and open blocks are all pinned down here.
TEST(LinkHarvest, ItemBlocks) {
    const QString m = kMarker;
    const struct {
        const char* name;
        QString page;
        QStringList links;
    } cases[] = {
        {"items in page order, duplicates and empty links kept",
         Item("/a") + Item("/b") + Item("/a") + m + QStringLiteral("><h3>no link</h3>"),
         {"https://example.ru/a", "https://example.ru/b", "https://example.ru/a", ""}},
        {"a page without items", QStringLiteral("<html><h3>x</h3><a href=\"/a\"></a></html>"), {}},
        {"an empty page", QString(), {}},
        {"the character right before </h3> is not part of the block", m + QStringLiteral("<a href=\"/a\"</h3>"), {""}},
        {"the link is read from the block only, not from beyond its </h3>",
         m + QStringLiteral("<h3>t</h3><a href=\"/later\">"),
         {""}},
        {"a second marker inside an open block belongs to the first item",
         m + QStringLiteral("<a href=\"/1\">") + m + QStringLiteral("<a href=\"/2\"></h3>") + Item("/3"),
         {"https://example.ru/1", "https://example.ru/3"}},
        {"a </h3> before the marker does not close the item",
         QStringLiteral("</h3>") + Item("/x"),
         {"https://example.ru/x"}},
        {"an item without </h3> ends the harvest and yields nothing",
         Item("/a") + m + QStringLiteral("<a href=\"/open\">") + m + QStringLiteral("<a href=\"/also\">"),
         {"https://example.ru/a"}},
        {"the link ends at the first quote after href=\"",
         m + QStringLiteral("<a title=\"t\" href=\"/v/1\" data-x=\"2\"></h3>"),
         {"https://example.ru/v/1"}},
        {"an href without its closing quote in the block",
         m + QStringLiteral("<a href=/v/1></h3>") + Item("/v/2"),
         {"", "https://example.ru/v/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HarvestCardLinks(c.page, kHost), c.links);
        EXPECT_EQ(LiteralHarvest(c.page, kHost), c.links);
    }
}

// Pages put together from the fragments the rule reacts to, in every order, so that markers
// overlap, blocks stay open and quotes go missing.
TEST(LinkHarvest, WalkMatchesLiteralRuleOnHostilePages) {
    // Whole markers, markers missing their last character, and split halves of "</h3>" and of
    // href=". Concatenated at random, they form and break markers, tags and quotes across piece
    // boundaries.
    const QString pieces[] = {kMarker,
                              kMarker.left(kMarker.size() - 1),
                              QStringLiteral("</h3>"),
                              QStringLiteral("</h"),
                              QStringLiteral("3>"),
                              QStringLiteral("href=\""),
                              QStringLiteral("href="),
                              QStringLiteral("\""),
                              QStringLiteral("/"),
                              QStringLiteral("//"),
                              QStringLiteral("?"),
                              QStringLiteral("v"),
                              QStringLiteral("й"),
                              QStringLiteral(" ")};
    // A fixed seed builds the same 3000 pages on every run, so a failure reproduces.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    for (int round = 0; round < 3000; ++round) {
        QString page;
        const int count = length(random);
        for (int i = 0; i < count; ++i)
            page += pieces[pick(random)];
        const QStringList expected = LiteralHarvest(page, kHost);
        const QStringList actual = HarvestCardLinks(page, kHost);
        // Stops at the first mismatch and prints the page with both lists, instead of piling up
        // many failures.
        if (actual != expected) {
            ADD_FAILURE() << "page: " << page.toStdString() << "\nexpected: " << expected.join('|').toStdString()
                          << "\nactual: " << actual.join('|').toStdString();
            return;
        }
    }
}

TEST(LinkHarvest, SimilarVacanciesAreCutButNextLinkIsFoundOnTheWholePage) {
    const QString heading = QStringLiteral("<h2>Похожие вакансии</h2>");
    const QString page = Item("/v/1") + Item("/v/2") + heading + Item("/v/3") + heading + Item("/v/4") +
                         QStringLiteral("<link rel=\"next\" href=\"/search/?page=2&amp;q=1\">");

    // The cut ends at the first heading, and everything after it is dropped, later items included.
    // NextPageLink is given the uncut page, so a link placed after the heading is still found.
    const QString cut = CutBeforeSimilarVacancies(page);
    EXPECT_EQ(cut, Item("/v/1") + Item("/v/2"));
    EXPECT_EQ(HarvestCardLinks(cut, kHost), (QStringList{"https://example.ru/v/1", "https://example.ru/v/2"}));
    EXPECT_EQ(NextPageLink(page), QStringLiteral("/search/?page=2&amp;q=1"));

    const QString noHeading = Item("/v/1");
    EXPECT_EQ(CutBeforeSimilarVacancies(noHeading), noHeading);
    // A heading at the very start leaves nothing.
    EXPECT_EQ(CutBeforeSimilarVacancies(heading + noHeading), QString());
}

// The href is returned as written, entities and query included. rel must come before href, and a
// missing closing quote gives an empty link.
TEST(LinkHarvest, NextPageLinkIsTakenRaw) {
    const struct {
        const char* page;
        const char* link;
    } cases[] = {
        {"<a rel=\"next\" href=\"https://example.ru/search?page=3&amp;x=1\">",
         "https://example.ru/search?page=3&amp;x=1"},
        {"<a rel=\"next\" href=\"?page=2\">", "?page=2"},
        {"<a href=\"/p2\" rel=\"next\">", ""},
        {"<a rel=\"prev\" href=\"/p1\">", ""},
        {"<a rel=\"next\" href=\"/p2", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(NextPageLink(QString::fromUtf8(c.page)), QString::fromUtf8(c.link));
    }
}

// The number must follow the span directly and be followed by " вакансий". It may have leading
// spaces and one sign and must fit qint32. Anything else gives 0: overflow, a trailing space,
// digit groups, letters, hex forms or full-width digits.
TEST(LinkHarvest, VacancyCount) {
    const QString span = QStringLiteral("<span class=\"vacancy-search-form-smart__vacancy-text\">");
    const struct {
        const char* number;
        qint32 count;
    } cases[] = {
        {"57", 57},
        {"   57", 57},
        {"+57", 57},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"2147483647", std::numeric_limits<qint32>::max()},
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {" ", 0},
        {"+", 0},
        {"-", 0},
        {"57 ", 0},
        {"1 234", 0},
        {"1\u00A0234", 0},
        {"12a", 0},
        {"abc", 0},
        {"0x1F", 0},
        {"$1F", 0},
        {"\uFF15\uFF17", 0}, // full-width digits are not decimal digits here
        {"+-5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(VacancyCount(span + QString::fromUtf8(c.number) + QStringLiteral(" вакансий")), c.count);
    }

    // Without the span, without the word after the number, or with a tag between them, the count
    // is 0.
    EXPECT_EQ(VacancyCount(QStringLiteral("57 вакансий")), 0);
    EXPECT_EQ(VacancyCount(span + QStringLiteral("57 vacancies")), 0);
    EXPECT_EQ(VacancyCount(span + QStringLiteral("12</span> вакансий")), 0);
}

} // namespace
