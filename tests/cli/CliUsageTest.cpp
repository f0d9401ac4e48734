// The command line read wrongly or asked for help: an answer at once, the right exit status, and
// nothing asked of any site and nothing written.
#include "cli/CliProcess.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "support/FixtureSite.h"

using namespace testsupport;

namespace {

const QByteArray kAddressWarning = "Задайте ссылку на страницу со списком вакансий!\n"
                                   "Пример: https://www.velmora.ru/vacancy/"
                                   "?query=%D0%B1%D1%83%D1%85%D0%B3%D0%B0%D0%BB%D1%82%D0%B5%D1%80\n";
const QByteArray kTryHelp = "Try 'velmora-cli --help' for more information.\n";

struct TUsageRow {
    const char* name;
    QStringList args;
    // What standard error says, before the hint at --help.
    QByteArray errHas;
};

class CliUsageTest : public ::testing::TestWithParam<TUsageRow> {};

TEST_P(CliUsageTest, BadUsageExitsWithTwoAndTouchesNothing) {
    TCliWorkDirs dirs;
    ASSERT_TRUE(dirs.ready);
    // Something that is not a folder, for --dir.
    QFile file(QDir(dirs.Work()).filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList before = QDir(dirs.Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const TCliResult run = RunCli(dirs.Work(), GetParam().args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().errHas)) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(kTryHelp)) << run.err.toStdString();
    // No response.html, no log, no folder made.
    EXPECT_EQ(QDir(dirs.Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(QDir(dirs.Files()).isEmpty());
}

const TUsageRow kUsageRows[] = {
    {"NoAddress", {}, kAddressWarning},
    {"NoAddressAfterOptions", {QStringLiteral("-q"), QStringLiteral("--fresh")}, kAddressWarning},
    {"AddressWithoutScheme", {QStringLiteral("www.velmora.ru/vacancy/?query=x")}, kAddressWarning},
    {"OneBadAddressAmongGoodOnes",
     {QStringLiteral("https://127.0.0.1:9/vacancy/?a"), QStringLiteral("127.0.0.1:9/vacancy/?b")},
     "velmora-cli: not a list address: 127.0.0.1:9/vacancy/?b\n" + kAddressWarning},
    {"SearchesFileMissing",
     {QStringLiteral("--searches"), QStringLiteral("no-such-file"), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "velmora-cli: cannot read no-such-file: No such file or directory\n"},
    {"SearchesFileIsAFolder",
     {QStringLiteral("--searches"), QStringLiteral("."), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "velmora-cli: cannot read .: "},
    {"SearchesFileEmptyAndNoArgument", {QStringLiteral("--searches"), QStringLiteral("a-file")}, kAddressWarning},
    {"HistoryOfTwoAddresses",
     {QStringLiteral("--history"), QStringLiteral("https://127.0.0.1:9/vacancy/?a"),
      QStringLiteral("https://127.0.0.1:9/vacancy/?b")},
     "velmora-cli: --history takes one list address at most, not 2\n"},
    {"UnknownLongOption",
     {QStringLiteral("--frsh"), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "velmora-cli: Unknown option 'frsh'.\n"},
    {"UnknownShortOption",
     {QStringLiteral("-x"), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "velmora-cli: Unknown option 'x'.\n"},
    {"DirWithoutValue",
     {QStringLiteral("https://127.0.0.1:9/vacancy/"), QStringLiteral("-d")},
     "velmora-cli: Missing value after '-d'.\n"},
    {"DirEmpty",
     {QStringLiteral("--dir="), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "velmora-cli: --dir needs a folder name\n"},
    {"DirIsAFile",
     {QStringLiteral("-d"), QStringLiteral("a-file"), QStringLiteral("https://127.0.0.1:9/vacancy/")},
     "/a-file is not a folder\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliUsageTest, ::testing::ValuesIn(kUsageRows),
                         [](const ::testing::TestParamInfo<TUsageRow>& info) { return info.param.name; });

// The help is what someone who has never seen the program reads first: how to call it, every option,
// every exit status, on standard output with status 0, in lines a terminal shows whole.
TEST(CliHelpTest, HelpNamesTheUsageEveryOptionAndEveryExitStatus) {
    TCliWorkDirs dirs;
    ASSERT_TRUE(dirs.ready);
    for (const char* flag : {"--help", "-h"}) {
        const TCliResult run = RunCli(dirs.Work(), {QLatin1String(flag)});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        const QString help = QString::fromUtf8(run.out);
        EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: velmora-cli [options] <list-address>...\n"
                                                   "       velmora-cli --history [<list-address>]\n")))
            << flag;
        for (const char* item : {"-d, --dir <directory>", "--fresh", "-q, --quiet", "-h, --help", "-v, --version",
                                 "--only-new", "--searches <file>", "--history", "Exit status:", "\n  0 ", "\n  1 ",
                                 "\n  2 ", "\n  130 ", "\n  143 ", "Ctrl-C", "Ctrl-Z", "SIGTERM", "01cert.pem"})
            EXPECT_TRUE(help.contains(QLatin1String(item))) << flag << ": no " << item;
        // The team database's options, and where its password belongs.
        for (const char* item :
             {"--team-db <conninfo>", "--sync", "--team ", "~/.pgpass", "--own-pace", "shared_pace=false"})
            EXPECT_TRUE(help.contains(QLatin1String(item))) << flag << ": no " << item;
        // The team's searches: the options, how to call them, and their exit statuses.
        for (const char* item : {"\n       velmora-cli --team-search-add <list-address>...\n", "--team-search-remove",
                                 "\n       velmora-cli --team-searches\n", "\"ждёт\"", "\"собран\"",
                                 "Exit status of --team-search-add, --team-search-remove and --team-searches:"})
            EXPECT_TRUE(help.contains(QString::fromUtf8(item))) << flag << ": no " << item;
        for (const QString& line : help.split(u'\n'))
            EXPECT_LE(line.size(), 100) << line.toStdString();
    }
    const TCliResult version = RunCli(dirs.Work(), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("velmora-cli (Парсер Velmora) ")) << version.out.toStdString();
}

// Every address is checked before the first request, those of a --searches file too: each bad one
// named with the window's two warning lines, then the hint at --help; nothing asked of the site,
// nothing written.
TEST(CliSearchesUsageTest, ABadAddressInASearchesFileStopsEverySearch) {
    TCliWorkDirs dirs;
    ASSERT_TRUE(dirs.ready);
    TFixtureSite site;
    const QString good = site.Url(QStringLiteral("/vacancy/?query=good"));
    const QString path = QDir(dirs.Work()).filePath(QStringLiteral("searches.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# morning searches\n\n" + good.toUtf8() + "\n  www.velmora.ru/vacancy/?query=x  \n#not://this\n");
    file.close();

    const TCliResult run = RunCli(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), good, QStringLiteral("https:/typo"),
                                                QStringLiteral("--searches"), path});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err, "velmora-cli: not a list address: https:/typo\n" + kAddressWarning +
                           "velmora-cli: not a list address: www.velmora.ru/vacancy/?query=x\n" + kAddressWarning +
                           kTryHelp);
    EXPECT_TRUE(site.Requests().empty());
    EXPECT_TRUE(QDir(dirs.Files()).isEmpty());
}

} // namespace
