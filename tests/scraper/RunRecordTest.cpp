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

} // namespace
