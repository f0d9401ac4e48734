// Several searches in one velmora-cli command, --only-new and --history, against the local fixture
// site: each search a run of its own in the given order with the card pace between two of them, one
// exit status for them all, nothing new as a success, and the delivered runs read back.
#include "cli/CliProcess.h"
#include "journal/Journal.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <csignal>

using namespace testsupport;

namespace {

const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");

class CliSearchesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dirs.ready); }

    // A search of one list page whose cards are /vacancy/<n>/ for each n, every card titled after the
    // search; returns its address.
    QString ServeSearch(const QString& query, const QList<int>& cards) {
        TListPage list;
        list.vacancyCount = QString::number(cards.size());
        for (int n : cards) {
            const QString path = QStringLiteral("/vacancy/%1/").arg(n);
            list.items.append({site.Url(path), query});
            TCardPage card;
            card.title = query + QString::number(n);
            site.Serve(path.toLatin1(), OkResponse(CardPageHtml(card)));
        }
        const QString target = QStringLiteral("/vacancy/?query=") + query;
        site.Serve(target.toLatin1(), OkResponse(ListPageHtml(list)));
        return site.Url(target);
    }

    TCliResult Run(const QStringList& args) {
        return RunCli(dirs.Work(), QStringList{QStringLiteral("-d"), dirs.Files()} + args);
    }

    QString FilePath(const QString& name) const { return QDir(dirs.Files()).filePath(name); }

    QString WriteFile(const QString& name, const QByteArray& bytes) const {
        const QString path = QDir(dirs.Work()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    // The CSVs among standard output's paths, in order; each must be followed by its workbook.
    static QStringList CsvPaths(const QByteArray& out) {
        QStringList paths = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        QStringList csvs;
        for (qsizetype i = 0; i < paths.size(); i += 2) {
            csvs.append(paths[i]);
            EXPECT_TRUE(i + 1 < paths.size() && paths[i + 1] == XlsxPathOf(paths[i])) << out.toStdString();
        }
        return csvs;
    }

    TCliWorkDirs dirs;
    TFixtureSite site;
};

// Arguments first, then the file's addresses, each search a run of its own: its own result files
// (named apart even when the runs come within one second), its own log, in that order on standard
// output; and no card of a search is asked for before the one before it has ended.
TEST_F(CliSearchesTest, SeveralSearchesRunOneAfterAnotherEachWithItsOwnFiles) {
    const QString cooks = ServeSearch(QStringLiteral("cook"), {11, 12});
    const QString bakers = ServeSearch(QStringLiteral("baker"), {21});
    const QString welders = ServeSearch(QStringLiteral("welder"), {31, 32});
    const QString searches = WriteFile(QStringLiteral("searches.txt"), "# every morning\n"
                                                                       "\n"
                                                                       "  " +
                                                                           welders.toUtf8() + " \r\n");

    const TCliResult run = Run({cooks, bakers, QStringLiteral("--searches"), searches});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QStringList csvs = CsvPaths(run.out);
    ASSERT_EQ(csvs.size(), 3) << run.out.toStdString();
    EXPECT_EQ(QSet<QString>(csvs.begin(), csvs.end()).size(), 3) << "a result file was written over";
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("results-*.csv")).size(), 3);
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("log-*.txt")).size(), 3);
    const QStringList titles = {QStringLiteral("cook11"), QStringLiteral("baker21"), QStringLiteral("welder31")};
    for (int i = 0; i < 3; ++i) {
        const QByteArray csv = ReadAll(csvs[i]);
        EXPECT_TRUE(csv.contains(titles[i].toLatin1())) << i << ": " << csv.toStdString();
        for (int j = 0; j < 3; ++j)
            if (j != i) {
                EXPECT_FALSE(csv.contains(titles[j].toLatin1())) << i;
            }
    }

    // Every search's list page, then its cards, before the next search's list page.
    EXPECT_EQ(site.Targets(),
              (QList<QByteArray>{"/vacancy/?query=cook", "/vacancy/11/", "/vacancy/12/", "/vacancy/?query=baker",
                                 "/vacancy/21/", "/vacancy/?query=welder", "/vacancy/31/", "/vacancy/32/"}));
    const QStringList texts = Texts(ErrLines(run.err));
    EXPECT_EQ(texts.count(QStringLiteral(": Начинаем работу.")), 3);
    EXPECT_EQ(texts.count(QStringLiteral(": Работа завершена")), 3);
}

// The card pace holds between the last request of one search and the first of the next.
TEST_F(CliSearchesTest, TheCardPaceHoldsBetweenTwoSearches) {
    const QString first = ServeSearch(QStringLiteral("first"), {41});
    const QString second = ServeSearch(QStringLiteral("second"), {51});
    TCliProcess cli;
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("400"));
    ASSERT_TRUE(cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), first, second}));
    ASSERT_TRUE(cli.WaitFinished());
    EXPECT_EQ(cli.ExitCode(), 0) << cli.ErrText().toStdString();

    const std::vector<TRecordedRequest> requests = site.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].target, "/vacancy/?query=second");
    EXPECT_GE(requests[2].arrival - requests[1].arrival, std::chrono::milliseconds(400));
}

// One search that collects nothing makes the command's status 1, and the searches after it still
// run; all good gives 0 (the test above).
TEST_F(CliSearchesTest, OneSearchWithoutAResultAmongGoodOnesGivesOne) {
    const QString good = ServeSearch(QStringLiteral("good"), {61});
    const QString empty = ServeSearch(QStringLiteral("empty"), {});
    const QString later = ServeSearch(QStringLiteral("later"), {71});

    const TCliResult run = Run({good, empty, later});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList csvs = CsvPaths(run.out);
    ASSERT_EQ(csvs.size(), 2);
    EXPECT_TRUE(ReadAll(csvs[0]).contains("good61"));
    EXPECT_TRUE(ReadAll(csvs[1]).contains("later71"));
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("log-*.txt")).size(), 3);
}

// A signal ends the whole command: the search under way and those still to come.
TEST_F(CliSearchesTest, SigtermEndsEverySearchAtOnce) {
    ServeSearch(QStringLiteral("later"), {81});
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items.append({site.Url(QStringLiteral("/vacancy/90/")), QStringLiteral("hang")});
    site.Serve("/vacancy/?query=hang", OkResponse(ListPageHtml(list)));
    site.Serve("/vacancy/90/", {[](TTestConnection& c) { c.GoSilent(); }});

    TCliProcess cli;
    ASSERT_TRUE(
        cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QStringLiteral("/vacancy/?query=hang")),
                                site.Url(QStringLiteral("/vacancy/?query=later"))}));
    ASSERT_TRUE(cli.WaitFor([this] { return site.Targets().contains("/vacancy/90/"); }));
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.WaitFinished(10000));
    EXPECT_EQ(cli.ExitCode(), 143);
    EXPECT_TRUE(cli.Out().isEmpty());
    PumpFor(300);
    EXPECT_FALSE(site.Targets().contains("/vacancy/?query=later"));
}

// Ctrl-C stops the search under way, and the next one never starts.
TEST_F(CliSearchesTest, CtrlCStopsTheSearchUnderWayAndTheRestAreNotRun) {
    const QString first = ServeSearch(QStringLiteral("first"), {101, 102, 103});
    const QString second = ServeSearch(QStringLiteral("second"), {111});
    TCliProcess cli;
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("3000"));
    ASSERT_TRUE(cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), first, second}));
    ASSERT_TRUE(cli.WaitFor([this] { return site.Targets().contains("/vacancy/101/"); }));
    PumpFor(200);
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFinished(10000));
    EXPECT_EQ(cli.ExitCode(), 130);
    EXPECT_TRUE(cli.Out().isEmpty());
    EXPECT_FALSE(site.Targets().contains("/vacancy/?query=second"));
}

// Ctrl-C once a search has written its result, before the next one starts: the written result
// stands, and the command ends there.
TEST_F(CliSearchesTest, CtrlCBetweenTwoSearchesEndsTheCommand) {
    const QString first = ServeSearch(QStringLiteral("first"), {161});
    const QString second = ServeSearch(QStringLiteral("second"), {171});
    TCliProcess cli;
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("3000"));
    ASSERT_TRUE(cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), first, second}));
    ASSERT_TRUE(cli.WaitFor([&cli] { return cli.Out().contains(".xlsx\n"); }));
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFinished(10000));
    EXPECT_EQ(cli.ExitCode(), 130);
    EXPECT_EQ(CsvPaths(cli.Out()).size(), 1);
    EXPECT_FALSE(site.Targets().contains("/vacancy/?query=second"));
}

// A daily run with --only-new: nothing new since yesterday is a success with no file and nothing on
// standard output; a new card is the only row of the result, and only it is fetched.
TEST_F(CliSearchesTest, OnlyNewWithNothingNewExitsWithZeroAndWritesNothing) {
    const QString search = ServeSearch(QStringLiteral("daily"), {121, 122});
    const TCliResult first = Run({search});
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QStringList before = dirs.FilesNamed(QStringLiteral("results-*"));

    const TCliResult again = Run({QStringLiteral("--only-new"), search});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("results-*")), before);
    EXPECT_TRUE(Texts(ErrLines(again.err)).contains(QStringLiteral(": Новых вакансий нет"))) << again.err.toStdString();

    // Nothing new in one search does not hide the failure of another.
    const QString empty = ServeSearch(QStringLiteral("empty"), {});
    const TCliResult mixed = Run({QStringLiteral("--only-new"), search, empty});
    ASSERT_TRUE(mixed.finished);
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err.toStdString();
    EXPECT_TRUE(mixed.out.isEmpty());
}

TEST_F(CliSearchesTest, OnlyNewFetchesAndWritesOnlyTheNewCards) {
    const QString search = ServeSearch(QStringLiteral("daily"), {131});
    ASSERT_EQ(Run({search}).exitCode, 0);
    ServeSearch(QStringLiteral("daily"), {131, 132});
    const std::size_t before = site.Requests().size();

    const TCliResult run = Run({QStringLiteral("--only-new"), search});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList csvs = CsvPaths(run.out);
    ASSERT_EQ(csvs.size(), 1);
    const QByteArray csv = ReadAll(csvs[0]);
    EXPECT_TRUE(csv.contains("daily132"));
    EXPECT_FALSE(csv.contains("daily131"));
    const QList<QByteArray> targets = site.Targets().mid(qsizetype(before));
    EXPECT_EQ(targets, (QList<QByteArray>{"/vacancy/?query=daily", "/vacancy/132/"}));
}

// The history: one line per delivered run, newest first, tab-separated, limited to one search when
// an address is given (trimmed, as every search's key is); nothing for a search never delivered.
TEST_F(CliSearchesTest, HistoryListsTheDeliveredRunsNewestFirst) {
    const QString cooks = ServeSearch(QStringLiteral("cook"), {141, 142});
    const QString bakers = ServeSearch(QStringLiteral("baker"), {151});
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const TCliResult runs = Run({cooks, bakers});
    ASSERT_TRUE(runs.finished);
    ASSERT_EQ(runs.exitCode, 0) << runs.err.toStdString();
    const QStringList csvs = CsvPaths(runs.out);
    ASSERT_EQ(csvs.size(), 2);
    // A stopped-short search that delivered nothing has no line.
    ASSERT_EQ(Run({ServeSearch(QStringLiteral("none"), {})}).exitCode, 1);

    const TCliResult all = RunCli(dirs.Work(), {QStringLiteral("--history")});
    ASSERT_TRUE(all.finished);
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.err.isEmpty()) << all.err.toStdString();
    const QStringList lines = QString::fromUtf8(all.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << all.out.toStdString();
    EXPECT_TRUE(all.out.endsWith('\n'));

    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    struct TExpected {
        QString csv;
        QString search;
        QString rows;
    };
    const TExpected expected[] = {{csvs[1], bakers, QStringLiteral("1")}, {csvs[0], cooks, QStringLiteral("2")}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QStringList fields = lines[i].split(u'\t');
        ASSERT_EQ(fields.size(), 8) << lines[i].toStdString();
        const QDateTime start = QDateTime::fromString(fields[0], format);
        const QDateTime end = QDateTime::fromString(fields[1], format);
        ASSERT_TRUE(start.isValid() && end.isValid()) << lines[i].toStdString();
        EXPECT_LE(before, start);
        EXPECT_LE(start, end);
        EXPECT_LE(end, after);
        // The first run of a search: every row is new, and nothing closed.
        EXPECT_EQ(fields.mid(2), (QStringList{expected[i].rows, expected[i].rows, QStringLiteral("0"), expected[i].csv,
                                              expected[i].search, QStringLiteral("0")}));
    }

    const TCliResult one = RunCli(dirs.Work(), {QStringLiteral("--history"), QStringLiteral("  ") + cooks + u' '});
    ASSERT_TRUE(one.finished);
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.out, (lines[1] + u'\n').toUtf8());

    const TCliResult never =
        RunCli(dirs.Work(), {QStringLiteral("--history"), site.Url(QStringLiteral("/vacancy/?x"))});
    ASSERT_TRUE(never.finished);
    EXPECT_EQ(never.exitCode, 0);
    EXPECT_TRUE(never.out.isEmpty());
    EXPECT_TRUE(never.err.isEmpty()) << never.err.toStdString();
}

// The cards a run reported closed come last on its line, after the address.
TEST_F(CliSearchesTest, HistoryEndsWithTheCardsReportedClosed) {
    const QString search = QStringLiteral("https://www.velmora.ru/vacancy/?query=повар");
    const QDateTime start(QDate(2026, 12, 14), QTime(7, 30, 2));
    {
        const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Парсер Velmora");
        const std::unique_ptr<TJournal> journal = TJournal::Open(dir + QStringLiteral("/journal.sqlite"));
        VacancyRow row;
        row.CardUrl = QStringLiteral("https://www.velmora.ru/vacancy/1/");
        const qint64 id = journal->Deliver(
            {search, start, start.addSecs(68), 42, 3, 1, QStringLiteral("/home/anna/velmora/r.csv")}, {row});
        journal->ReportClosed(
            search, id,
            {QStringLiteral("https://www.velmora.ru/vacancy/7/"), QStringLiteral("https://www.velmora.ru/vacancy/9/")});
    }
    const TCliResult history = RunCli(dirs.Work(), {QStringLiteral("--history")});
    ASSERT_TRUE(history.finished);
    EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(history.out),
              QStringLiteral("2026-12-14 07:30:02\t2026-12-14 07:31:10\t42\t3\t1\t/home/anna/velmora/r.csv\t") +
                  search + QStringLiteral("\t2\n"));
}

TEST_F(CliSearchesTest, HistoryOfAJournalThatCannotBeOpenedGivesItsReasonAndOne) {
    // Where the runs keep their journal: the data directory the test gives the program.
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Парсер Velmora");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile journal(dir + QStringLiteral("/journal.sqlite"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(QByteArray(8192, 'x'));
    journal.close();

    const TCliResult run = RunCli(dirs.Work(), {QStringLiteral("--history")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.startsWith("velmora-cli: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("journal.sqlite")) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith('\n'));
}

} // namespace
