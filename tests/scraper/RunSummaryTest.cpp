/*
 * Checks the one-line run summary: each tally count in a fixed order, then the run time as hours,
 * minutes and seconds.
 */
#include "scraper/RunSummary.h"

#include <gtest/gtest.h>

namespace {

TEST(RunSummary, CountsAndTheRunTimeInOneLine) {
    // 7 509 999 ms is 2 h 5 min 9 s plus 999 ms, and the text shows 2:05:09, so the leftover
    // milliseconds are dropped rather than rounded.
    EXPECT_EQ(
        SummaryText(
            {.rows = 57, .newRows = 5, .changedRows = 4, .closedRows = 6, .noContacts = 3, .blank = 2, .failed = 1},
            (2 * 3600 + 5 * 60 + 9) * 1000 + 999),
        QStringLiteral(": Итого: собрано вакансий 57, новых 5, изменилось 4, закрылось 6, без контактов 3, без "
                       "данных 2, не загружено 1, время работы 2:05:09"));
    EXPECT_EQ(SummaryText({}, 0),
              QStringLiteral(": Итого: собрано вакансий 0, новых 0, изменилось 0, закрылось 0, без контактов 0, без "
                             "данных 0, не загружено 0, время работы 0:00:00"));
}

TEST(RunSummary, RunTimeHasAsManyHoursAsItTakes) {
    struct Case {
        qint64 ms;
        const char* text;
    };
    // Hours are neither wrapped at 24 nor padded (100:00:00), and a negative time reads as zero.
    const Case cases[] = {
        {999, "0:00:00"},
        {59 * 1000, "0:00:59"},
        {3599 * 1000, "0:59:59"},
        {3600 * 1000, "1:00:00"},
        {100LL * 3600 * 1000, "100:00:00"},
        {-5, "0:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(RunTimeText(c.ms), QString::fromUtf8(c.text));
    }
}

} // namespace
