// The crawl's steps with no thread, no client and no window: a scripted page source stands for the
// site and the fetcher, and a recording stands for the worker's hand-overs. What the crawl decides
// (which pages and cards it asks for, in what order and after which pace, what it collects, where the
// bars stand, where it tells the journal it stands) is checked here directly.
#include "scraper/Crawl.h"
#include "scraper/RunStop.h"
#include "support/FixtureSite.h"

#include <QMap>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using namespace testsupport;

namespace {

const QString kHost = QStringLiteral("velmora.test");
const QString kFirst = QStringLiteral("https://velmora.test/vacancy/?q=x");
const QString kSecond = QStringLiteral("https://velmora.test/vacancy/?q=x&amp;page=2");

QString Card(int n) {
    return QStringLiteral("https://velmora.test/vacancy/%1/").arg(n);
}

// The site as the crawl sees it through its page source. Every request, pace and kept first page is
// one event, in order; a page without a body fails its attempts like an unanswered request.
class TScriptedPages final : public TPageSource {
public:
    QMap<QString, QByteArray> bodies;
    QStringList events;
    // The stop is noticed at the check after this many requests; -1: never.
    int stopAfterRequests = -1;

    bool Attempts(const QString& target, bool card, const std::function<void()>& attempt) override {
        events.append(QStringLiteral("attempts %1%2").arg(QString::fromUtf16(card ? u"card " : u"list "), target));
        for (int i = 0; i < 5; ++i) {
            try {
                attempt();
                return true;
            } catch (const std::exception& e) {
                events.append(QStringLiteral("failed ") + QString::fromUtf8(e.what()));
            }
        }
        return false;
    }
    void StopCheck() const override {
        if (stopAfterRequests >= 0 && m_requests >= stopAfterRequests)
            throw TRunStopped{};
    }
    QByteArrayView Fetch(const QString& address, TPageKind kind) override {
        events.append(QStringLiteral("fetch ") + address);
        ++m_requests;
        if (kind == TPageKind::Card)
            events.append(QStringLiteral("pace starts"));
        if (!bodies.contains(address))
            throw std::runtime_error("Connection refused");
        m_body = bodies.value(address);
        StopCheck();
        return m_body;
    }
    void WaitPace() override { events.append(QStringLiteral("pace")); }
    QString Host() const override { return kHost; }
    void KeepFirstPage(QByteArrayView raw) override { events.append(QStringLiteral("kept %1 bytes").arg(raw.size())); }

private:
    int m_requests = 0;
    QByteArray m_body;
};

// What the crawl reported, as the worker would hand it over.
class TRecordedReports final : public TCrawlReports {
public:
    QStringList log;
    QList<std::pair<qint32, qint32>> pageBar;
    QList<std::pair<qint32, qint32>> stagesBar;
    QList<qint32> listPages;
    QList<qint32> vacancyCounts;
    QList<TCrawlPosition> positions;
    QStringList rows;
    QList<TCrawlPosition> rowPositions;
    QList<TCrawlPosition> givenUp;
    QStringList done; // "<link> collected|failed [blank]"
    // Cards an earlier run delivered, and how many were left out as each page began.
    QStringList delivered;
    QList<qint32> skipped;

    void Log(const QString& text) override { log.append(text); }
    void ShowPageBar(qint32 max, qint32 position) override { pageBar.append({max, position}); }
    void ShowStagesBar(qint32 max, qint32 position) override { stagesBar.append({max, position}); }
    void ListPageStarted(qint32 number) override { listPages.append(number); }
    void VacancyCountRead(qint32 count) override { vacancyCounts.append(count); }
    void PositionReached(const TCrawlPosition& position) override { positions.append(position); }
    void CardCollected(const CardFromBody& card, const TCrawlPosition& next) override {
        rows.append(card.row.CardUrl + u'|' + card.row.VacName);
        rowPositions.append(next);
    }
    void CardGivenUp(const TCrawlPosition& next) override { givenUp.append(next); }
    void CardDone(const QString& link, bool collected, bool blank) override {
        done.append(link + QString::fromUtf16(collected ? u" collected" : u" failed") +
                    QString::fromUtf16(blank ? u" blank" : u""));
    }
    bool SkipsCard(const QString& link) override { return delivered.contains(link); }
    void CardsSkipped(qint32 count) override { skipped.append(count); }
};

QByteArray CardBody(const QString& title) {
    TCardPage card;
    card.title = title;
    card.company = QStringLiteral("ООО Завод");
    return CardPageHtml(card);
}

class CrawlStepsTest : public ::testing::Test {
protected:
    // Two list pages: the first with three items (one link relative, one with a query) and a similar
    // vacancy after them, the second with one item and no next page.
    void SetUp() override {
        TListPage first;
        first.vacancyCount = QStringLiteral("4");
        first.items = {{Card(1), QStringLiteral("a")},
                       {QStringLiteral("/vacancy/2/"), QStringLiteral("b")},
                       {Card(3) + QStringLiteral("?from=list"), QStringLiteral("c")}};
        first.similar = {{Card(99), QStringLiteral("similar")}};
        first.nextHref = kSecond;
        TListPage second;
        second.vacancyCount = QStringLiteral("4");
        second.items = {{Card(4), QStringLiteral("d")}};
        pages.bodies.insert(kFirst, ListPageHtml(first));
        pages.bodies.insert(kSecond, ListPageHtml(second));
        for (int n : {1, 2, 3, 4})
            pages.bodies.insert(Card(n), CardBody(QStringLiteral("Вакансия %1").arg(n)));
    }

    TScriptedPages pages;
    TRecordedReports reports;
    TCrawl crawl{pages, reports};
};

TEST_F(CrawlStepsTest, TwoListPagesGiveEveryCardInOrderWithThePaceBeforeEachAndTheBarsWhereTheyBelong) {
    crawl.Run(kFirst, std::nullopt);

    EXPECT_EQ(reports.rows,
              (QStringList{Card(1) + QStringLiteral("|Вакансия 1"), Card(2) + QStringLiteral("|Вакансия 2"),
                           Card(3) + QStringLiteral("|Вакансия 3"), Card(4) + QStringLiteral("|Вакансия 4")}));
    // The first page is kept once; every card waits for the pace, and its request starts the next one.
    const QStringList expectedEvents = {QStringLiteral("attempts list ") + kFirst,
                                        QStringLiteral("fetch ") + kFirst,
                                        QStringLiteral("kept %1 bytes").arg(pages.bodies.value(kFirst).size()),
                                        QStringLiteral("pace"),
                                        QStringLiteral("attempts card ") + Card(1),
                                        QStringLiteral("fetch ") + Card(1),
                                        QStringLiteral("pace starts"),
                                        QStringLiteral("pace"),
                                        QStringLiteral("attempts card ") + Card(2),
                                        QStringLiteral("fetch ") + Card(2),
                                        QStringLiteral("pace starts"),
                                        QStringLiteral("pace"),
                                        QStringLiteral("attempts card ") + Card(3),
                                        QStringLiteral("fetch ") + Card(3),
                                        QStringLiteral("pace starts"),
                                        QStringLiteral("attempts list ") + kSecond,
                                        QStringLiteral("fetch ") + kSecond,
                                        QStringLiteral("pace"),
                                        QStringLiteral("attempts card ") + Card(4),
                                        QStringLiteral("fetch ") + Card(4),
                                        QStringLiteral("pace starts")};
    EXPECT_EQ(pages.events, expectedEvents);

    using Bar = std::pair<qint32, qint32>;
    EXPECT_EQ(reports.pageBar, (QList<Bar>{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {1, 0}, {1, 1}}));
    EXPECT_EQ(reports.stagesBar, (QList<Bar>{{4, 0}, {4, 20}}));
    EXPECT_EQ(reports.listPages, (QList<qint32>{1, 2}));
    EXPECT_EQ(reports.vacancyCounts, (QList<qint32>{4}));
    EXPECT_EQ(reports.positions, (QList<TCrawlPosition>{{kFirst, 0, 0, 4}, {kSecond, 0, 20, 4}}));
    EXPECT_EQ(reports.rowPositions.last(), (TCrawlPosition{kSecond, 1, 20, 4}));
    EXPECT_TRUE(reports.givenUp.isEmpty());
    EXPECT_EQ(reports.log.first(), QStringLiteral("Запускаем поиск ссылок на карточки вакансий"));
    EXPECT_TRUE(reports.log.contains(QStringLiteral("Найдено вакансий: 4")));
}

// Cards delivered before get no request and no pace; one line per page that has such cards, right
// before the page's first card is fetched, or where it would be when every card is left out; the
// page's bar counts them as done.
TEST_F(CrawlStepsTest, DeliveredCardsAreLeftOutWithOneLinePerPage) {
    reports.delivered = {Card(1), Card(4)};
    crawl.Run(kFirst, std::nullopt);

    EXPECT_EQ(reports.rows,
              (QStringList{Card(2) + QStringLiteral("|Вакансия 2"), Card(3) + QStringLiteral("|Вакансия 3")}));
    EXPECT_TRUE(pages.events.filter(Card(1)).isEmpty()) << pages.events.join(u'\n').toStdString();
    EXPECT_TRUE(pages.events.filter(Card(4)).isEmpty());
    EXPECT_EQ(pages.events.count(QStringLiteral("pace")), 2);
    EXPECT_EQ(reports.skipped, (QList<qint32>{1, 1}));
    const QString skipLine = QStringLiteral("Пропускаем уже собранные вакансии: 1");
    const QStringList expectedLog = {QStringLiteral("Запускаем поиск ссылок на карточки вакансий"),
                                     QStringLiteral("Загружаем страницу списка: ") + kFirst,
                                     QStringLiteral("Найдено вакансий: 4"),
                                     skipLine,
                                     QStringLiteral("Загружаем вакансию: ") + Card(2),
                                     QStringLiteral("Загружаем вакансию: ") + Card(3),
                                     QStringLiteral("Загружаем страницу списка: ") + kSecond,
                                     skipLine};
    EXPECT_EQ(reports.log.join(u'\n').toStdString(), expectedLog.join(u'\n').toStdString());
    using Bar = std::pair<qint32, qint32>;
    EXPECT_EQ(reports.pageBar, (QList<Bar>{{3, 0}, {3, 2}, {3, 3}, {1, 0}, {1, 1}}));
    EXPECT_FALSE(crawl.ListPageFailed());
}

TEST_F(CrawlStepsTest, AListPageThatFailsEveryAttemptIsTold) {
    pages.bodies.remove(kSecond);
    crawl.Run(kFirst, std::nullopt);
    EXPECT_TRUE(crawl.ListPageFailed());
}

// Taken up after a break on the first page with two of its cards collected: the page is asked for
// again (as a list page, so nothing is kept), its collected cards get no request and no pace, and the
// bars go on from where the broken-off run had them.
TEST_F(CrawlStepsTest, AResumedCrawlAsksOnlyForTheCardsItHadNotCollected) {
    crawl.Run(kFirst, TCrawlPosition{kFirst, 2, 0, 4});

    EXPECT_EQ(reports.rows,
              (QStringList{Card(3) + QStringLiteral("|Вакансия 3"), Card(4) + QStringLiteral("|Вакансия 4")}));
    EXPECT_FALSE(pages.events.filter(QStringLiteral("kept")).size() > 0);
    EXPECT_EQ(pages.events.filter(QStringLiteral("pace starts")).size(), 2);
    EXPECT_EQ(pages.events.filter(QStringLiteral("fetch ") + Card(1)).size(), 0);
    using Bar = std::pair<qint32, qint32>;
    EXPECT_EQ(reports.pageBar, (QList<Bar>{{3, 2}, {3, 3}, {1, 0}, {1, 1}}));
    EXPECT_EQ(reports.stagesBar, (QList<Bar>{{4, 0}, {4, 20}}));
    EXPECT_EQ(reports.listPages, (QList<qint32>{1, 2}));
    EXPECT_EQ(reports.positions, (QList<TCrawlPosition>{{kSecond, 0, 20, 4}}));
}

// A card that never answers is given up with the position past it; a next list page that never
// answers ends the crawl after one more, empty, pass over the list (the overall bar moves on once more).
TEST_F(CrawlStepsTest, ACardThatNeverAnswersIsGivenUpAndAMissingNextPageEndsTheCrawl) {
    pages.bodies.remove(Card(2));
    pages.bodies.remove(kSecond);
    crawl.Run(kFirst, std::nullopt);

    EXPECT_EQ(reports.rows.size(), 2);
    EXPECT_EQ(reports.givenUp, (QList<TCrawlPosition>{{kFirst, 2, 0, 4}}));
    EXPECT_TRUE(reports.done.contains(Card(2) + QStringLiteral(" failed")));
    EXPECT_EQ(pages.events.filter(QStringLiteral("fetch ") + Card(2)).size(), 5);
    EXPECT_EQ(pages.events.filter(QStringLiteral("fetch ") + kSecond).size(), 5);
    using Bar = std::pair<qint32, qint32>;
    EXPECT_EQ(reports.stagesBar, (QList<Bar>{{4, 0}, {4, 20}}));
    EXPECT_EQ(reports.pageBar.last(), (Bar{0, 0}));
    EXPECT_EQ(reports.listPages, (QList<qint32>{1, 2}));
}

// A next list page that comes back empty is a failure of its own, "Пустой список", tried again.
TEST_F(CrawlStepsTest, AnEmptyNextListPageFailsItsAttempts) {
    pages.bodies.insert(kSecond, QByteArray());
    crawl.Run(kFirst, std::nullopt);
    EXPECT_EQ(pages.events.filter(QStringLiteral("failed Пустой список")).size(), 5);
}

// A stop noticed right after a card's request leaves the crawl before that card is extracted.
TEST_F(CrawlStepsTest, AStopAfterACardRequestLeavesBeforeTheCardIsCollected) {
    pages.stopAfterRequests = 3; // the first list page and two cards
    EXPECT_THROW(crawl.Run(kFirst, std::nullopt), TRunStopped);
    EXPECT_EQ(reports.rows, (QStringList{Card(1) + QStringLiteral("|Вакансия 1")}));
    EXPECT_EQ(reports.done, (QStringList{Card(1) + QStringLiteral(" collected")}));
}

} // namespace
