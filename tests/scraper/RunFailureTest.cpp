// The engine's failure report without a thread or a site: the line each cost of a failure gets, and
// the parts that hand their failures to it (the journal session, the team's share) telling each
// failure once, as a failure of the family.
#include "scraper/RunFailure.h"
#include "journal/Journal.h"
#include "platform/HttpError.h"
#include "platform/HttpResponseReader.h"
#include "results/ResultFile.h"
#include "scraper/RunJournal.h"
#include "scraper/RunTeam.h"
#include "team/TeamStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

namespace {

// Every failure the core expects is of the one family, so that the run reports each the same way.
static_assert(std::is_base_of_v<EExpectedFailure, EHttpException>);
static_assert(std::is_base_of_v<EExpectedFailure, http::EHttpResponseError>);
static_assert(std::is_base_of_v<EExpectedFailure, EJournalError>);
static_assert(std::is_base_of_v<EExpectedFailure, EResultFileError>);
static_assert(std::is_base_of_v<EExpectedFailure, ETeamError>);
static_assert(std::is_base_of_v<EExpectedFailure, ERunFailure>);

const QString kSearch = QStringLiteral("https://velmora.test/vacancy/?q=повар");

TEST(FailureLineTest, EachCostHasItsOwnLineWithTheMessageAfterIt) {
    const EExpectedFailure failure(QStringLiteral("причина"));
    const struct {
        TFailureCost cost;
        const char* line;
    } cases[] = {
        {TFailureCost::Journal, ": Журнал сбора недоступен, работаем без него: причина"},
        {TFailureCost::TeamComparison, ": Общая база недоступна, сравниваем с собственными выгрузками: причина"},
        {TFailureCost::TeamDelivery,
         ": Общая база недоступна, выгрузка будет отправлена в неё при следующем запуске: причина"},
        {TFailureCost::TeamPace, ": Общая база недоступна, соблюдаем только свой темп: причина"},
        {TFailureCost::File, ": Ошибка: причина"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FailureLine(c.cost, failure), QString::fromUtf8(c.line));
    }
}

class RunJournalFailureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    TDeliveredRun Delivery() const { return journal.Delivery(dir.filePath(QStringLiteral("r.csv")), 0, 0, 0); }

    QTemporaryDir dir;
    QStringList lines;
    TRunJournal journal{[this](const QString& text) { lines.append(text); }};
};

// The export pushes a delivery the journal does not keep straight to the team database, so a delivery
// must say whether the journal keeps it, and why not.
TEST_F(RunJournalFailureTest, ADeliveryTheJournalKeepsHasNoFailure) {
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    journal.Start(path, kSearch, QDateTime::currentDateTime(), true);

    EXPECT_FALSE(journal.Deliver(Delivery(), {}, std::nullopt).has_value());
    EXPECT_EQ(TJournal::Open(path)->DeliveredRuns(kSearch).size(), 1);
    EXPECT_TRUE(lines.isEmpty());
}

// The failure that dropped the journal at its start is the delivery's reason, told once.
TEST_F(RunJournalFailureTest, AJournalThatCouldNotBeOpenedGivesItsFailureToTheDelivery) {
    QFile notADir(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(notADir.open(QIODevice::WriteOnly));
    notADir.close();
    const QString path = dir.filePath(QStringLiteral("data/journal.sqlite"));
    journal.Start(path, kSearch, QDateTime::currentDateTime(), true);
    ASSERT_EQ(lines.size(), 1);

    const std::optional<EJournalError> failure = journal.Deliver(Delivery(), {}, std::nullopt);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(lines, QStringList{FailureLine(TFailureCost::Journal, *failure)});
    EXPECT_TRUE(failure->Message().startsWith(QStringLiteral("Не удалось открыть журнал сбора \"") +
                                              QDir::toNativeSeparators(path) + u'"'))
        << failure->what();
}

// A run that never had a journal, or whose run was released before its delivery, keeps nothing there
// either: no line, but a reason all the same.
TEST_F(RunJournalFailureTest, ARunTheJournalDoesNotHoldIsNotKept) {
    EXPECT_TRUE(journal.Deliver(Delivery(), {}, std::nullopt).has_value());

    journal.Start(dir.filePath(QStringLiteral("journal.sqlite")), kSearch, QDateTime::currentDateTime(), true);
    journal.Release();
    EXPECT_TRUE(journal.Deliver(Delivery(), {}, std::nullopt).has_value());
    EXPECT_TRUE(lines.isEmpty());
}

// Nothing listens on port 1 of this machine: the server is refused at once, at the start and at the
// push alike, and the run says so once, never with the password.
TEST(RunTeamFailureTest, AServerOutOfReachCostsOneLineARunWithoutThePassword) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList lines;
    TRunTeam team([&lines](const QString& text) { lines.append(text); });
    const QString secret = QStringLiteral("Hidden-Pass-9");
    team.Start(QStringLiteral("host=127.0.0.1 port=1 dbname=velmora user=u password=") + secret,
               dir.filePath(QStringLiteral("journal.sqlite")), kSearch);
    EXPECT_FALSE(team.Decides());
    ASSERT_TRUE(team.Tag().has_value());
    team.Push(TTeamDelivery{*team.Tag(), {}, {}}, std::nullopt, false);

    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral(": Общая база недоступна, сравниваем с собственными "
                                                        "выгрузками: ")))
        << lines.first().toStdString();
    EXPECT_FALSE(lines.first().contains(secret));
}

} // namespace
