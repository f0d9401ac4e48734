// The status line's text and the estimate of the time left, and how a log line is made safe for a
// terminal.
#include "cli/StatusLine.h"
#include "cli/CliRunView.h"
#include "scraper/RunLog.h"
#include "text/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

constexpr qint64 kMinute = 60 * 1000;

struct TEstimateRow {
    const char* name;
    qint64 elapsedMs;
    qint64 collected;
    qint64 vacancyCount;
    std::optional<qint64> leftMs;
};

class EstimateTest : public ::testing::TestWithParam<TEstimateRow> {};

TEST_P(EstimateTest, AverageTimePerCardTimesTheCardsLeft) {
    const TEstimateRow& row = GetParam();
    EXPECT_EQ(EstimateTimeLeftMs(row.elapsedMs, row.collected, row.vacancyCount), row.leftMs);
}

const TEstimateRow kEstimateRows[] = {
    {"NoCardYet", 5000, 0, 300, std::nullopt},
    {"NoVacancyCount", 5000, 3, 0, std::nullopt},
    {"TenOfThirtyInAMinute", kMinute, 10, 30, 2 * kMinute},
    {"AllCollected", kMinute, 30, 30, 0},
    // The site's count can fall behind what a long run finds.
    {"MoreThanTheCount", kMinute, 35, 30, 0},
    // A ten-hour run over a huge search stays exact where an integer product would overflow.
    {"NoOverflow", 10 * 60 * kMinute, 1000, 2000000000, qint64(10 * 60 * kMinute) / 1000 * (2000000000 - 1000)},
};

INSTANTIATE_TEST_SUITE_P(Rows, EstimateTest, ::testing::ValuesIn(kEstimateRows),
                         [](const ::testing::TestParamInfo<TEstimateRow>& info) { return info.param.name; });

TEST(StatusLineTest, TimeLeftInMinutesAndFromAnHourUpInHoursAndMinutes) {
    const std::pair<qint64, const char*> rows[] = {
        {0, "0 мин"},
        {1, "1 мин"}, // a started minute counts: "0 мин" while cards are left would be wrong
        {kMinute, "1 мин"},
        {59 * kMinute, "59 мин"},
        {59 * kMinute + 1, "1 ч 0 мин"},
        {60 * kMinute, "1 ч 0 мин"},
        {125 * kMinute, "2 ч 5 мин"},
        {-5, "0 мин"},
    };
    for (const auto& [ms, text] : rows)
        EXPECT_EQ(FormatTimeLeft(ms), QString::fromUtf8(text)) << ms;
}

TEST(StatusLineTest, ElapsedTimeRunsInSeconds) {
    EXPECT_EQ(FormatElapsed(0), QStringLiteral("0:00:00"));
    EXPECT_EQ(FormatElapsed(4 * kMinute + 7999), QStringLiteral("0:04:07"));
    EXPECT_EQ(FormatElapsed(36 * 60 * kMinute + 1000), QStringLiteral("36:00:01"));
}

TEST(StatusLineTest, ShowsWhatIsKnownAndLeavesOutWhatIsNot) {
    TRunStatus status;
    status.listPage = 2;
    status.cardOfPage = 5;
    status.cardsOnPage = 20;
    status.collected = 24;
    status.vacancyCount = 312;
    status.elapsedMs = 2 * kMinute;
    EXPECT_EQ(StatusLineText(status),
              QStringLiteral("страница 2 | карточка 5 из 20 | собрано 24 из 312 | прошло 0:02:00 | осталось ~24 мин"));

    // The site did not say how many: no "из", no estimate.
    status.vacancyCount = 0;
    EXPECT_EQ(StatusLineText(status), QStringLiteral("страница 2 | карточка 5 из 20 | собрано 24 | прошло 0:02:00"));

    // Before the first list page is read.
    EXPECT_EQ(StatusLineText(TRunStatus{}), QStringLiteral("собрано 0 | прошло 0:00:00"));
}

// The engine's estimate, the one the window's title shows, wins over the line's own.
TEST(StatusLineTest, TakesTheEnginesEstimateWhenItHasOne) {
    TRunStatus status;
    status.collected = 24;
    status.vacancyCount = 312;
    status.elapsedMs = 2 * kMinute;
    status.leftMs = 7 * kMinute;
    EXPECT_EQ(StatusLineText(status), QStringLiteral("собрано 24 из 312 | прошло 0:02:00 | осталось ~7 мин"));
}

TEST(StatusLineTest, FitsTheTerminalWithTheLastColumnFree) {
    EXPECT_EQ(FitToColumns(QStringLiteral("собрано 24"), 80), QStringLiteral("собрано 24"));
    EXPECT_EQ(FitToColumns(QStringLiteral("собрано 24"), 10), QStringLiteral("собрано 2"));
    EXPECT_EQ(FitToColumns(QStringLiteral("собрано 24"), 0), QString());
}

// A server's reason phrase or a page's link ends up in a log line; on a terminal it must not be able
// to move the cursor or send the terminal commands.
TEST(LogLineBytesTest, BreaksStartNewLinesAndOtherControlsAreDefused) {
    const std::pair<QString, QByteArray> rows[] = {
        {QStringLiteral("12:00: Загружаем вакансию: https://a/1"), "12:00: Загружаем вакансию: https://a/1\n"},
        {QStringLiteral(": Ошибка: ERROR_\x1b]0;pwned\x07\x1b[2J"),
         ": Ошибка: ERROR_\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD[2J\n"},
        {QStringLiteral(": a\r\nb\rc\nd") + QChar(0x2029) + QStringLiteral("e"), ": a\nb\nc\nd\ne\n"},
        {QStringLiteral(": tab\there") + QChar(0x9B) + QStringLiteral("1m"), ": tab\there\xEF\xBF\xBD"
                                                                             "1m\n"},
    };
    for (const auto& [line, bytes] : rows)
        EXPECT_EQ(LogLineBytes(line), bytes) << line.toStdString();
}

TEST(LogLineBytesTest, QuietKeepsOnlyFailureLines) {
    EXPECT_TRUE(IsFailureLine(QStringLiteral("12.12.2026 10:00:00: Ошибка: ERROR_Not Found")));
    EXPECT_TRUE(IsFailureLine(QStringLiteral("12.12.2026 10:00:00: ОШИБКА - на странице https://a нет списка")));
    EXPECT_FALSE(IsFailureLine(QStringLiteral("12.12.2026 10:00:00: Загружаем вакансию: https://a/Ошибка: 1")));
    EXPECT_FALSE(IsFailureLine(QStringLiteral("12.12.2026 10:00:00: Включаем паузу на 30 секунд")));
}

// The status line's page is the one the engine names, also when a resumed run begins on a later
// page; the overall bar going back to 0 at the end does not change it.
TEST(CliRunViewTest, TheStatusLineShowsTheListPageTheEngineNames) {
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(err, nullptr);
    ASSERT_NE(out, nullptr);
    const auto written = [err] {
        std::fflush(err);
        QByteArray bytes(int(std::ftell(err)), '\0');
        std::rewind(err);
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, std::size_t(bytes.size()), err)));
        std::fseek(err, 0, SEEK_END);
        return QString::fromUtf8(bytes);
    };
    {
        TCliRunView view(err, out, true, false);
        view.RunStarted();
        view.ListPageStarted(3);
        // Drawn with the overall bar's report that follows, not on its own.
        EXPECT_FALSE(written().contains(QStringLiteral("страница")));
        view.ShowStagesProgress(57, 40);
        EXPECT_TRUE(written().endsWith(QStringLiteral("\rстраница 3 | собрано 0 из 57 | прошло 0:00:00\033[K")))
            << written().toStdString();
        view.ShowStagesProgress(57, 0);
        EXPECT_TRUE(written().contains(QStringLiteral("\rстраница 3 |"))) << written().toStdString();
        EXPECT_FALSE(written().contains(QStringLiteral("страница 1"))) << written().toStdString();
    }
    std::fclose(err);
    std::fclose(out);
}

} // namespace
