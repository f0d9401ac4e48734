#include "scraper/RunEstimate.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMinute = 60 * 1000;

TEST(TimeLeftText, MinutesAndFromAnHourUpHoursAndMinutes) {
    struct Case {
        qint64 ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 мин"},
        {1, "1 мин"}, // something is left: never "0"
        {89 * 1000, "1 мин"},
        {90 * 1000, "2 мин"},
        {59 * kMinute + 29 * 1000, "59 мин"},
        {59 * kMinute + 30 * 1000, "1 ч 0 мин"},
        {125 * kMinute, "2 ч 5 мин"},
        {30 * 60 * kMinute, "30 ч 0 мин"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(TimeLeftText(c.ms), QString::fromUtf8(c.text));
    }
}

TEST(RunProgress, TextLeavesOutWhatIsNotKnown) {
    struct Case {
        TRunProgress progress;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, -1, false}, ""},
        {{0, 57, -1, false}, "0 из 57"},
        {{3, 57, 6 * kMinute, false}, "3 из 57, осталось ≈ 6 мин"},
        {{60, 57, 0, false}, "60 из 57, осталось ≈ 0 мин"},
        {{4, 0, -1, false}, "4"},
        {{3, 57, 6 * kMinute, true}, "пауза"},
        {{0, 0, -1, true}, "пауза"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.progress.Text(), QString::fromUtf8(c.text));
    }
}

// 100 cards at 3 s each, with a pause of ten minutes in the middle that must not count.
TEST(RunEstimate, AveragesTheWorkingTimePerCardLeavingPausesOut) {
    TRunEstimate estimate;
    estimate.Start(1000);
    EXPECT_EQ(estimate.Progress().Text(), QString());

    estimate.Update(0, 100, 2000);
    EXPECT_EQ(estimate.Progress().Text(), QStringLiteral("0 из 100"));

    qint64 now = 1000;
    for (int card = 1; card <= 10; ++card) {
        now += 3000;
        estimate.Update(card, 100, now);
    }
    EXPECT_EQ(estimate.Progress().leftMs, 90 * 3000);
    EXPECT_EQ(estimate.Progress().Text(), QStringLiteral("10 из 100, осталось ≈ 5 мин"));

    estimate.Pause(now);
    EXPECT_EQ(estimate.Progress().Text(), QStringLiteral("пауза"));
    estimate.Pause(now + kMinute); // a second pause while paused changes nothing
    now += 10 * kMinute;
    estimate.Resume(now);
    estimate.Resume(now + kMinute); // nor a second resume
    now += 3000;
    estimate.Update(11, 100, now);
    EXPECT_EQ(estimate.Progress().leftMs, 89 * 3000);
    EXPECT_FALSE(estimate.Progress().paused);

    // Between cards the estimate stands still; a new vacancy count alone changes only the cards left.
    estimate.Update(11, 111, now + 2000);
    EXPECT_EQ(estimate.Progress().leftMs, 100 * 3000);

    // A new run forgets the old one.
    estimate.Start(now);
    EXPECT_EQ(estimate.Progress().Text(), QString());
}

} // namespace
