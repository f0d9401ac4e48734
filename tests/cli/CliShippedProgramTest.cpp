// The velmora-cli that is installed, not the tests' copy of it: it answers --help, --version and bad
// usage, runs a search against the local fixture site, and keeps the engine's one second between cards
// and thirty seconds after an error even when its environment holds the variables that shorten the
// tests' copy.
#include "cli/CliProcess.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"

#include <QDir>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace testsupport;

namespace {

const QByteArray kListTarget = "/vacancy/?query=shipped";
const QString kErrorPauseLine = QStringLiteral(": Включаем паузу на 30 секунд");
constexpr int kCards = 3;
// What the engine promises the site between two cards.
constexpr auto kPace = std::chrono::milliseconds(1000);

QString Card(int i) {
    return QStringLiteral("/vacancy/%1/").arg(700 + i);
}

class CliShippedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs.ready);
        // The very variables the tests' copy takes its short timings from; the shipped program must not
        // listen.
        cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("0"));
        cli.SetEnv(QStringLiteral("VELMORA_TEST_PAUSE_MS"), QStringLiteral("0"));
    }

    // A list of kCards cards; the first card fails `faults` times before it answers.
    void ServeSite(const QList<QByteArray>& faults = {}) {
        TListPage list;
        list.vacancyCount = QString::number(kCards);
        TCardPage card;
        card.title = QStringLiteral("Курьер");
        for (int i = 1; i <= kCards; ++i) {
            list.items.append({site.Url(Card(i)), QStringLiteral("Курьер")});
            site.FaultsThen(Card(i).toLatin1(), i == 1 ? faults : QList<QByteArray>{}, OkResponse(CardPageHtml(card)));
        }
        site.Serve(kListTarget, OkResponse(ListPageHtml(list)));
    }
    void Start() {
        ASSERT_TRUE(
            cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QString::fromLatin1(kListTarget))}));
    }
    std::vector<std::chrono::steady_clock::time_point> CardArrivals() const {
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        for (const TRecordedRequest& r : site.Requests())
            if (r.target.startsWith("/vacancy/7"))
                arrivals.push_back(r.arrival);
        return arrivals;
    }

    TCliWorkDirs dirs;
    TFixtureSite site;
    TCliProcess cli{ShippedCli()};
};

struct TAnswerRow {
    const char* name;
    QStringList args;
    int exitCode;
    QByteArray outStarts;
    QByteArray errEnds;
};

const TAnswerRow kAnswerRows[] = {
    {"Help", {QStringLiteral("--help")}, 0, "Usage: velmora-cli [options] <list-address>...\n", ""},
    {"Version", {QStringLiteral("--version")}, 0, "velmora-cli (Парсер Velmora) ", ""},
    {"NoAddress", {}, 2, "", "Try 'velmora-cli --help' for more information.\n"},
    {"UnknownOption",
     {QStringLiteral("--no-such-option"), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     2,
     "",
     "Try 'velmora-cli --help' for more information.\n"},
};

class CliShippedAnswerTest : public ::testing::TestWithParam<TAnswerRow> {};

TEST_P(CliShippedAnswerTest, AnswersAtOnceWithItsExitStatus) {
    TCliWorkDirs dirs;
    ASSERT_TRUE(dirs.ready);
    const TAnswerRow& row = GetParam();
    const TCliResult run = RunCli(dirs.Work(), row.args, 20000, ShippedCli());
    ASSERT_TRUE(run.finished);
    ASSERT_FALSE(run.crashed) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(row.outStarts)) << run.out.toStdString();
    EXPECT_TRUE(run.err.endsWith(row.errEnds)) << run.err.toStdString();
    EXPECT_EQ(run.err.isEmpty(), row.errEnds.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(QDir(dirs.Files()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, CliShippedAnswerTest, ::testing::ValuesIn(kAnswerRows),
                         [](const ::testing::TestParamInfo<TAnswerRow>& info) { return info.param.name; });

// A whole run writes its result, and the site gets its second between every two cards: a lower bound,
// which no slow build can break.
TEST_F(CliShippedProgramTest, KeepsTheOneSecondPaceBetweenCards) {
    ServeSite();
    Start();
    ASSERT_TRUE(cli.WaitFinished(60000)) << cli.ErrText().toStdString();
    ASSERT_FALSE(cli.Crashed()) << cli.ErrText().toStdString();
    EXPECT_EQ(cli.ExitCode(), 0) << cli.ErrText().toStdString();

    const QStringList results = dirs.FilesNamed(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1) << cli.ErrText().toStdString();
    const QString csvPath = QDir(dirs.Files()).filePath(results.first());
    EXPECT_EQ(cli.Out(), (csvPath + u'\n' + XlsxPathOf(csvPath) + u'\n').toUtf8());
    EXPECT_EQ(ReadAll(csvPath).count("\r\n"), 1 + kCards); // the titles and a row for each card

    const auto arrivals = CardArrivals();
    ASSERT_EQ(arrivals.size(), std::size_t(kCards));
    QStringList gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
        gaps.append(QString::number(gap.count()));
        EXPECT_GE(gap, kPace) << "between card " << i << " and card " << i + 1;
    }
    RecordProperty("card_gaps_ms", gaps.join(u' ').toStdString());
}

// A failed card is asked for again only after the thirty-second pause. The test does not wait it out:
// two seconds of silence after the pause's line show that the pause was not cut to nothing, and
// SIGTERM ends the wait as it ends any.
TEST_F(CliShippedProgramTest, KeepsTheErrorPause) {
    ServeSite({StatusResponse("HTTP/1.1 503 Service Unavailable")});
    Start();
    ASSERT_TRUE(cli.WaitFor([this] { return Texts(ErrLines(cli.Err())).contains(kErrorPauseLine); }))
        << cli.ErrText().toStdString();
    const std::size_t requests = site.Requests().size();
    PumpFor(2000);
    EXPECT_EQ(site.Requests().size(), requests) << cli.ErrText().toStdString();
    EXPECT_EQ(CardArrivals().size(), 1u);

    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.WaitFinished());
    EXPECT_FALSE(cli.Crashed());
    EXPECT_EQ(cli.ExitCode(), 143) << cli.ErrText().toStdString();
}

} // namespace
