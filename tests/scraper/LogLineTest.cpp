/*
 * Tests the logging helpers. LogTimeStamp formats a moment in a given locale, and LogLine prefixes
 * text with the stamp of the current moment in the system locale. LogFileName builds the log file
 * name from a tick count, and GetTickCount is checked against the uptime the kernel reports.
 */
#include "platform/TickCount.h"
#include "scraper/RunLog.h"
#include "support/TestTime.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(LogLineTest, StampIsShortDateBlankLongTimeWithoutZone) {
    struct Case {
        const char* locale;
        QDateTime at;
        const char* want;
    };
    const QDate day(2024, 3, 5);
    // Exact midnight gives the date alone, and so does half a second past it, so milliseconds are
    // ignored. One second past midnight keeps the time. The de_DE short date has a two-digit year,
    // and the UTC case shows that no zone is appended.
    const Case cases[] = {
        {"ru_RU", QDateTime(day, QTime(14, 7, 9)), "05.03.2024 14:07:09"},
        {"ru_RU", QDateTime(day, QTime(0, 0, 1)), "05.03.2024 00:00:01"},
        {"ru_RU", QDateTime(day, QTime(0, 0, 0, 500)), "05.03.2024"},
        {"ru_RU", QDateTime(day, QTime(0, 0, 0)), "05.03.2024"},
        {"de_DE", QDateTime(day, QTime(9, 5, 0)), "05.03.24 09:05:00"},
        {"ru_RU", QDateTime(day, QTime(23, 59, 59), Qt::UTC), "05.03.2024 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.want);
        EXPECT_EQ(LogTimeStamp(c.at, QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.want));
    }
}

TEST(LogLineTest, EnglishStampKeepsTheDayPeriodButNoZone) {
    // Only the start and the end are checked, so the separator that the locale puts before the day
    // period is left free.
    const QString stamp = LogTimeStamp(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC), QLocale("en_US"));
    EXPECT_TRUE(stamp.startsWith(QStringLiteral("3/5/24 2:07:09"))) << stamp.toStdString();
    EXPECT_TRUE(stamp.endsWith(QStringLiteral("PM"))) << stamp.toStdString();
    EXPECT_FALSE(stamp.contains(QStringLiteral("UTC"))) << stamp.toStdString();
}

TEST(LogLineTest, LineIsTheStampOfNowFollowedByTheText) {
    // The stamp has whole-second resolution. If a second boundary falls between the two readings,
    // the line matches only one of them, so either is accepted.
    const QDateTime before = QDateTime::currentDateTime();
    const QString line = LogLine(QStringLiteral(": Включаем паузу"));
    const QDateTime after = QDateTime::currentDateTime();
    const QLocale sys = QLocale::system();
    EXPECT_TRUE(line == LogTimeStamp(before, sys) + QStringLiteral(": Включаем паузу") ||
                line == LogTimeStamp(after, sys) + QStringLiteral(": Включаем паузу"))
        << line.toStdString();
}

TEST(LogLineTest, FileNamePrintsTheTickCountAsSigned32Bit) {
    struct Case {
        quint32 tick;
        const char* want;
    };
    const Case cases[] = {
        {0u, "log-0.txt"},
        {123456u, "log-123456.txt"},
        {0x7FFFFFFFu, "log-2147483647.txt"},
        {0x80000000u, "log--2147483648.txt"},
        {0xFFFFFFFFu, "log--1.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(LogFileName(c.tick), QString::fromLatin1(c.want));
    }
}

TEST(TickCountTest, CountsMillisecondsSinceBoot) {
    QFile uptime(QStringLiteral("/proc/uptime"));
    ASSERT_TRUE(uptime.open(QIODevice::ReadOnly));
    const double seconds = uptime.readAll().split(' ').value(0).toDouble();
    // The truncated milliseconds are cut to 32 bits, which wraps the value the same way the tick
    // count wraps.
    const quint32 expected = quint32(quint64(seconds * 1000.0));
    const quint32 tick = GetTickCount();
    // Unsigned difference, so a wrap between the two readings does no harm.
    EXPECT_LT(quint32(tick - expected), quint32(testsupport::ScaledMs(2000)));
}

} // namespace
