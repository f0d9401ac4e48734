#include "platform/RetryAfter.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

// A quarter of a second past the full second, so that rounding shows.
const QDateTime kNow(QDate(2026, 12, 1), QTime(19, 0, 0, 250), QTimeZone::utc());

TEST(RetryAfterSeconds, ReadsSecondsAndTheThreeDateFormsAndNothingElse) {
    struct Case {
        const char* value;
        std::optional<qint64> seconds;
    };
    const Case cases[] = {
        {"120", 120},
        {" 45\t", 45},
        {"0", 0},
        {"99999999999999999999999", std::numeric_limits<qint64>::max()},
        // Two minutes from a quarter second ago: rounded up, never a moment short.
        {"Tue, 01 Dec 2026 19:02:00 GMT", 120},
        {"Tuesday, 01-Dec-26 19:02:00 GMT", 120},
        {"Tue Dec  1 19:02:00 2026", 120},
        {"Tue Dec 15 19:00:00 2026", 14 * 24 * 3600},
        {"tue, 01 dec 2026 21:00:00 gmt", 7200},
        // Past dates ask for no wait; the two-digit 94 is 1994, not 2094.
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"Tue, 01 Dec 2026 19:00:00 GMT", 0},
        // Neither form.
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"120 seconds", std::nullopt},
        {"soon", std::nullopt},
        {"Tue, 01 Dec 2026 19:02:00 +0000", std::nullopt},
        {"Tue, 1 Dec 2026 19:02:00 GMT", std::nullopt},
        {"Tue, 31 Feb 2026 19:02:00 GMT", std::nullopt},
        {"Tue, 01 Dec 2026 25:02:00 GMT", std::nullopt},
        {"\xd9\xa1\xd9\xa2", std::nullopt}, // Arabic-Indic digits are not HTTP digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RetryAfterSeconds(QString::fromUtf8(c.value), kNow), c.seconds);
    }
}

TEST(RetryAfterSeconds, TakesTheTwoDigitYearNearestToNow) {
    // From 2090 on, "01" is 2101, less than 50 years ahead.
    const QDateTime late(QDate(2090, 1, 1), QTime(0, 0), QTimeZone::utc());
    const std::optional<qint64> seconds = RetryAfterSeconds(QStringLiteral("Saturday, 01-Jan-01 00:00:00 GMT"), late);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_EQ(*seconds, late.secsTo(QDateTime(QDate(2101, 1, 1), QTime(0, 0), QTimeZone::utc())));
}

} // namespace
