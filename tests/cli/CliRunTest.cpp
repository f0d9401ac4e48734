// Whole runs of the real velmora-cli against the local fixture site over HTTPS with the client
// certificate: what a script gets on standard output, the log on standard error, the files and the
// exit status. The pace and the error pause are shortened through the test-only environment.
#include "cli/CliProcess.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/StandardRun.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class CliRunTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dirs.ready) << "VELMORA_CERT_DIR names the build directory with 01cert.pem"; }

    TCliWorkDirs dirs;
};

// Two list pages, a card that fails once and one that is never found: the same run as the window's,
// its lines on standard error exactly as the log file keeps them, the result's path alone on standard
// output. No display, no QT_QPA_PLATFORM in the environment (TCliProcess removes them).
TEST_F(CliRunTest, AWholeRunWritesTheResultAndTellsOnlyItsPathOnStandardOutput) {
    TFixtureSite site;
    const TStandardRun standard = ServeStandardRun(site);
    const QByteArray& firstTarget = standard.firstTarget;

    const TCliResult run =
        RunCli(dirs.Work(), {QStringLiteral("--dir"), dirs.Files(), site.Url(QString::fromLatin1(firstTarget))});
    ASSERT_TRUE(run.finished);
    ASSERT_FALSE(run.crashed) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QStringList results = dirs.FilesNamed(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(dirs.Files()).filePath(results.first());
    // The CSV and the workbook beside it, in the order they were written.
    EXPECT_EQ(run.out, (csvPath + u'\n' + XlsxPathOf(csvPath) + u'\n').toUtf8());
    EXPECT_TRUE(ReadAll(XlsxPathOf(csvPath)).startsWith("PK")) << "not a workbook";
    EXPECT_EQ(ReadAll(csvPath), Cp1251(StandardRunCsv(site))) << FromCp1251(ReadAll(csvPath)).toStdString();

    // The files are not opened for anyone, so no line says so.
    EXPECT_EQ(Lines(WithRunTimeMasked(Texts(ErrLines(run.err)))),
              Lines(StandardRunLog(site, standard, results.first(), false)));

    // Standard error is a pipe: the log's lines and nothing else, time stamps included, exactly as the
    // log file keeps them.
    EXPECT_FALSE(run.err.contains('\r'));
    EXPECT_FALSE(run.err.contains('\033'));
    const QStringList logs = dirs.FilesNamed(QStringLiteral("log-*.txt"));
    ASSERT_EQ(logs.size(), 1);
    QByteArray logFile = ReadAll(QDir(dirs.Files()).filePath(logs.first()));
    EXPECT_EQ(run.err, logFile.replace("\r\n", "\n"));

    // The raw first list page is kept in the working directory, as the window keeps it.
    EXPECT_EQ(ReadAll(QDir(dirs.Work()).filePath(QStringLiteral("response.html"))), standard.firstPage);

    // The similar vacancy is never asked for, and the first page's cookie goes back to the site.
    EXPECT_FALSE(site.Targets().contains("/vacancy/999/"));
    for (const TRecordedRequest& r : site.Requests()) {
        EXPECT_TRUE(r.clientCertificate);
        if (r.target != firstTarget) {
            EXPECT_TRUE(r.raw.contains("\r\nCookie: sid=s1\r\n")) << r.raw.toStdString();
        }
    }
}

// A search with no vacancy: the run ends normally, but with nothing to write there is no result file,
// nothing on standard output, and the status says so.
TEST_F(CliRunTest, ARunThatCollectsNothingExitsWithOne) {
    TFixtureSite site;
    TListPage empty;
    empty.vacancyCount = QStringLiteral("0");
    site.Serve("/vacancy/?query=none", OkResponse(ListPageHtml(empty)));

    const TCliResult run =
        RunCli(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QStringLiteral("/vacancy/?query=none"))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("results-*.csv")).isEmpty());
    const QStringList texts = Texts(ErrLines(run.err));
    EXPECT_TRUE(texts.contains(QStringLiteral(": Сбор данных завершен"))) << Lines(texts);
    EXPECT_EQ(texts.last(), QStringLiteral(": Работа завершена"));
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("log-*.txt")).size(), 1);
}

// Quiet: only the failures reach standard error; the paths still reach standard output and the log
// file still has every line. --fresh is accepted (it matters once interrupted runs are kept).
TEST_F(CliRunTest, AQuietRunShowsOnlyItsFailures) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QStringLiteral("/vacancy/7/")), QStringLiteral("Повар")}};
    site.Serve("/vacancy/?q=cook", OkResponse(ListPageHtml(list)));
    site.FaultsThen("/vacancy/7/", {StatusResponse("HTTP/1.1 502 Bad Gateway")},
                    OkResponse(CardPageHtml(FullCard(QStringLiteral("Повар"), QStringLiteral("1")))));

    const TCliResult run = RunCli(dirs.Work(), {QStringLiteral("-q"), QStringLiteral("--fresh"), QStringLiteral("-d"),
                                                dirs.Files(), site.Url(QStringLiteral("/vacancy/?q=cook"))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Lines(Texts(ErrLines(run.err))), Lines({QStringLiteral(": Ошибка: ERROR_Bad Gateway")}));
    const QStringList results = dirs.FilesNamed(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(dirs.Files()).filePath(results.first());
    EXPECT_EQ(run.out, (csvPath + u'\n' + XlsxPathOf(csvPath) + u'\n').toUtf8());
    const QStringList logs = dirs.FilesNamed(QStringLiteral("log-*.txt"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(ReadAll(QDir(dirs.Files()).filePath(logs.first())).contains(": Работа завершена\r\n"));
}

// A folder given relatively is made where the command runs, and the paths on standard output are full.
TEST_F(CliRunTest, AMissingFolderIsMadeAndThePathIsAbsolute) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QStringLiteral("/vacancy/8/")), QStringLiteral("Швея")}};
    site.Serve("/vacancy/?q=sew", OkResponse(ListPageHtml(list)));
    site.Serve("/vacancy/8/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Швея"), QStringLiteral("2")))));

    const TCliResult run = RunCli(
        dirs.Work(), {QStringLiteral("-d"), QStringLiteral("out/daily"), site.Url(QStringLiteral("/vacancy/?q=sew"))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QDir made(QDir(dirs.Work()).filePath(QStringLiteral("out/daily")));
    const QStringList results = made.entryList({QStringLiteral("results-*.csv")}, QDir::Files);
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = made.absoluteFilePath(results.first());
    EXPECT_TRUE(QDir::isAbsolutePath(csvPath));
    EXPECT_EQ(run.out, (csvPath + u'\n' + XlsxPathOf(csvPath) + u'\n').toUtf8());
}

// A journal that cannot be opened, because a file stands where the data folder belongs, costs the run
// one line on standard error, in the log's language like every other; the result is written all the
// same.
TEST_F(CliRunTest, AJournalThatCannotBeOpenedCostsOneLineInTheLogsLanguage) {
    const QString dataDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Парсер Velmora");
    QFile notADir(dataDir);
    ASSERT_TRUE(notADir.open(QIODevice::WriteOnly));
    notADir.close();
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QStringLiteral("/vacancy/9/")), QStringLiteral("Пекарь")}};
    site.Serve("/vacancy/?q=bake", OkResponse(ListPageHtml(list)));
    site.Serve("/vacancy/9/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Пекарь"), QStringLiteral("3")))));

    const TCliResult run =
        RunCli(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QStringLiteral("/vacancy/?q=bake"))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString expected = QStringLiteral(": Журнал сбора недоступен, работаем без него: Не удалось открыть журнал "
                                            "сбора \"%1/journal.sqlite\". Не удалось создать папку \"%1\".")
                                 .arg(dataDir);
    const QStringList texts = Texts(ErrLines(run.err));
    EXPECT_EQ(Lines(texts.filter(QStringLiteral("журнал"), Qt::CaseInsensitive)), Lines({expected}));
    EXPECT_EQ(texts.indexOf(expected), 1) << Lines(texts);
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("results-*.csv")).size(), 1);
}

} // namespace
