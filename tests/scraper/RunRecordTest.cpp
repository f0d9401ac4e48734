// The run's record without a thread: the statuses counted in the tally, and when an only-new run
// that wrote no row found nothing new rather than failing to look.
#include "scraper/RunRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(RunRecordTest, NothingNewOnlyWhenEveryPageLoadedAndEveryCardWasDeliveredBefore) {
    struct Case {
        const char* name;
        bool onlyNew;
        qint32 skipped;
        bool listPageFailed;
        qint32 failedCards;
        bool nothingNew;
    };
    const Case cases[] = {
        {"every card left out as delivered before", true, 4, false, 0, true},
        {"a run that collects every card", false, 4, false, 0, false},
        {"no card found at all", true, 0, false, 0, false},
        {"a list page failed and may have hidden a new card", true, 4, true, 0, false},
        {"a card failed and may have been new", true, 4, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRunRecord record;
        record.Start(QDateTime::currentDateTime(), QStringLiteral("https://velmora.test/vacancy/"));
        record.onlyNew = c.onlyNew;
        record.skippedCards = c.skipped;
        record.listPageFailed = c.listPageFailed;
        record.tally.failed = c.failedCards;
        EXPECT_EQ(record.NothingNewFound(), c.nothingNew);
    }
}

TEST(RunRecordTest, StatusesAreCountedInTheTallyAndAStartForgetsWhatTheLastEndSaid) {
    TRunRecord record;
    record.Start(QDateTime::currentDateTime(), QStringLiteral("https://velmora.test/a/"));
    EXPECT_FALSE(record.statusesCounted);
    record.CountStatuses({TRowStatus::New, TRowStatus::Same, TRowStatus::Changed, TRowStatus::New});
    EXPECT_TRUE(record.statusesCounted);
    EXPECT_EQ(record.tally.newRows, 2);
    EXPECT_EQ(record.tally.changedRows, 1);
    EXPECT_EQ(record.Counted(4).rows, 4);
    EXPECT_EQ(record.Counted(4).newRows, 2);

    record.skippedCards = 3;
    record.listPageFailed = true;
    record.nothingNew = true;
    const QDateTime at = QDateTime::currentDateTime().addSecs(5);
    record.Start(at, QStringLiteral("https://velmora.test/b/"));
    EXPECT_EQ(record.startedAt, at);
    EXPECT_EQ(record.listAddress, QStringLiteral("https://velmora.test/b/"));
    EXPECT_FALSE(record.statusesCounted);
    EXPECT_EQ(record.skippedCards, 0);
    EXPECT_FALSE(record.listPageFailed);
    EXPECT_FALSE(record.nothingNew);
}

// What a run saw of its search: each card once, in the order first seen, across its list pages and
// its breaks; and whether it saw the whole search.
TEST(RunRecordTest, SeenLinksKeepEachCardOnceAndTellWhetherTheWholeSearchWasSeen) {
    const QString a = QStringLiteral("https://velmora.test/vacancy/1/");
    const QString b = QStringLiteral("https://velmora.test/vacancy/2/");
    const QString c = QStringLiteral("https://velmora.test/vacancy/3/");
    TRunRecord record;
    EXPECT_FALSE(record.seen.WholeSearch()) << "no list page seen";
    record.seen.Add({QStringLiteral("p1"), {b, a, QString(), b}, true});
    // A list page shifted while it was read: card 1 shows again on the next page.
    record.seen.Add({QStringLiteral("p2"), {a, c}, true});
    EXPECT_EQ(record.seen.Links(), (QStringList{b, a, c}));
    EXPECT_TRUE(record.seen.WholeSearch());
    // A page that failed, or showed a check page instead of the list, costs the whole search.
    record.seen.Add({QStringLiteral("p3"), {}, false});
    EXPECT_FALSE(record.seen.WholeSearch());
    EXPECT_EQ(record.seen.Links().size(), 3);

    record.closed = TClosedNews{true, {}};
    record.Start(QDateTime::currentDateTime(), QStringLiteral("https://velmora.test/b/"));
    EXPECT_TRUE(record.seen.Links().isEmpty());
    EXPECT_FALSE(record.seen.WholeSearch());
    EXPECT_FALSE(record.closed.has_value());
}

} // namespace
