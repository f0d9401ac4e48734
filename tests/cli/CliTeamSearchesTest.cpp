// The command line and the team's list of searches: --team-search-add and --team-search-remove keep it
// in the team database of the test's own PostgreSQL server, --team-searches prints it with the team's
// last complete run of each search and who runs it now.
#include "cli/CliProcess.h"

#include "support/PostgresServer.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Every refusal in the usage rows must end with this line; IsRefusedWithTwoAndChangesNothing
// checks that the error output ends with it.
const QByteArray kTryHelp = "Try 'velmora-cli --help' for more information.\n";
// Three list addresses on velmora.example, the host the settings allow; the order in which they
// are added sets their position, and so the order of Stored() and of each --team-searches listing.
const QString kCooks = QStringLiteral("https://velmora.example/vacancy/?query=povar");
const QString kBakers = QStringLiteral("https://velmora.example/vacancy/?query=pekar");
const QString kFitters = QStringLiteral("https://velmora.example/vacancy/?query=slesar");

// Prints local time to the second only, so a start that carries milliseconds (CompleteRun takes
// off 123 ms) must come out of the command line exactly like this.
QString Local(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// One line of --team-searches.
QString Line(const QStringList& fields) {
    // Empty fields stay as nothing between two tabs, e.g. {"a", "b", {}} gives "a\tb\t\n", which
    // is how a search never run shows its blank columns.
    return fields.join(u'\t') + u'\n';
}

// velmora-cli as the user "anna", with a home and a settings file of the test's own.
class CliTeamSearchesTest : public ::testing::Test {
protected:
    // Before each test the settings hold hosts only, with no team_database, so a run reaches the
    // team only through RunWithTeam until a test writes the settings again.
    void SetUp() override {
        REQUIRE_POSTGRES();
        ASSERT_TRUE(m_dirs.ready);
        // The tests' searches are on velmora.example, which the team allows through hosts=.
        WriteSettings({});
    }

    // HOME is the test's temporary directory and USER is anna, which makes the member the CLI
    // records as added_by equal to the fixture's anna value; if the process cannot start, the
    // result is returned as default-built, without waiting.
    TCliResult Run(const QStringList& args) {
        TCliProcess process;
        process.SetEnv(QStringLiteral("HOME"), m_home.path());
        process.SetEnv(QStringLiteral("USER"), QStringLiteral("anna"));
        TCliResult result;
        if (!process.Start(m_dirs.Work(), args))
            return result;
        // Waits at most 30000 ms; the exit code and both outputs are read even when the wait ran
        // out, and callers check finished first.
        result.finished = process.WaitFinished(30000);
        result.exitCode = process.ExitCode();
        result.out = process.Out();
        result.err = process.Err();
        return result;
    }
    // Takes the arguments by value and appends --team-db with this test's database after them, so
    // the caller's list is left as it was.
    TCliResult RunWithTeam(QStringList args) {
        args << QStringLiteral("--team-db") << database.conninfo;
        return Run(args);
    }
    // Truncates the file, so each call replaces the previous settings: hosts is always written,
    // team_database only when not empty; the ASSERTs end this void function early on failure.
    static void WriteSettings(const QString& teamDatabase, const QByteArray& hosts = "velmora.example") {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Парсер Velmora");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/velmora.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[team]\nhosts = " + hosts + "\n");
        if (!teamDatabase.isEmpty())
            file.write("team_database = " + teamDatabase.toUtf8() + "\n");
    }
    // The team's complete run of `search` that started `hoursAgo`, delivered or not, full or only-new,
    // received by the team when it started, as a claim of that time has it; its start.
    QDateTime CompleteRun(const QString& search, int hoursAgo, const QString& by, bool delivered, bool full = false) {
        // Goes back hoursAgo hours plus 123 ms, e.g. 2 gives 7200.123 s before now, so the start
        // has a fractional second.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-hoursAgo * 3600).addMSecs(-123);
        const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto store = TTeamStore::Connect(database.conninfo);
        // Only a delivered run pushes a run with one card and an end 1800 s after the start; an
        // undelivered run leaves the listing's end column empty.
        if (delivered) {
            VacancyRow card;
            card.CardUrl = QStringLiteral("https://velmora.example/vacancy/1/");
            card.VacName = QStringLiteral("Повар");
            store->Push({{runId, by}, {search, start, start.addSecs(1800), 1, 1, 0, QStringLiteral("/x.csv")}, {card}});
        }
        // Every call pushes an observation with the same run id and member, whether delivered or
        // not, and full says whether it was a full or an only-new run.
        TTeamObservation observation{
            {runId, by}, search, start, {QStringLiteral("https://velmora.example/vacancy/1/")}};
        observation.full = full;
        store->PushObservation(observation);
        // Only this run's observation rows are changed, matched by its fresh UUID.
        database.Exec(QStringLiteral("UPDATE observations SET received_at = start WHERE run_id = '%1'").arg(runId));
        return start;
    }
    // Each entry is "search|added_by" in position order, e.g. kCooks + "|" + anna.
    QStringList Stored() {
        QStringList searches;
        for (const QStringList& row :
             database.Exec(QStringLiteral("SELECT search || '|' || added_by FROM team_searches ORDER BY position")))
            searches.append(row[0]);
        return searches;
    }

    QTemporaryDir m_home;
    TCliWorkDirs m_dirs;
    TTeamDatabase database;
    const QString anna = QStringLiteral("anna@") + QSysInfo::machineHostName();
};

TEST_F(CliTeamSearchesTest, AddsRemovesAndListsTheTeamsSearchesWithTheirLastRunAndState) {
    // The second address starts with a space; Stored() shows kBakers without it, so the command
    // trims its arguments.
    const TCliResult added = RunWithTeam({QStringLiteral("--team-search-add"), kCooks, QStringLiteral(" ") + kBakers});
    ASSERT_TRUE(added.finished);
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_TRUE(added.out.isEmpty()) << added.out.toStdString();
    EXPECT_TRUE(added.err.isEmpty()) << added.err.toStdString();
    EXPECT_EQ(Stored(), (QStringList{kCooks + u'|' + anna, kBakers + u'|' + anna}));

    // Again, with a third: the first stays as it was, and standard error says so.
    WriteSettings(database.conninfo);
    // kCooks with a trailing tab still matches the stored kCooks, so it is reported as already
    // there, kFitters is still added after the others, and the exit stays 0.
    const TCliResult again = Run({QStringLiteral("--team-search-add"), kCooks + QStringLiteral("\t"), kFitters});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(again.err),
              QStringLiteral("velmora-cli: already among the team's searches: ") + kCooks + u'\n');
    EXPECT_EQ(Stored(), (QStringList{kCooks + u'|' + anna, kBakers + u'|' + anna, kFitters + u'|' + anna}));

    // The cooks collected two hours ago and delivered, a full run; the fitters a day and a half ago, a
    // run that delivered nothing new and asked only for new cards, and now taken up by a colleague; the
    // bakers never.
    const QDateTime cooks = CompleteRun(kCooks, 2, QStringLiteral("boris@bakery"), true, true);
    const QDateTime fitters = CompleteRun(kFitters, 36, QStringLiteral("vera@desk"), false);
    auto team = TTeamSearches::Connect(database.conninfo);
    // The claim must fall on the fitters, because the listing below expects gleb@desk to be
    // running them.
    const std::optional<TTeamClaim> claim = team->ClaimDue(20, {kBakers}, QStringLiteral("gleb@desk"));
    ASSERT_TRUE(claim.has_value());
    ASSERT_EQ(claim->search, kFitters);

    const TCliResult listed = Run({QStringLiteral("--team-searches")});
    ASSERT_TRUE(listed.finished);
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.isEmpty()) << listed.err.toStdString();
    // Columns: search, added_by, start and end of the last complete run, its member, state, and a
    // last column that holds the start only for the full run; the cooks' run was full and shows
    // it, the fitters' only-new run leaves it empty.
    const QString cooksLine = Line({kCooks, anna, Local(cooks), Local(cooks.addSecs(1800)),
                                    QStringLiteral("boris@bakery"), QStringLiteral("собран"), Local(cooks)});
    // A search with no complete run has blank run columns and still shows its state.
    const QString bakersLine = Line({kBakers, anna, {}, {}, {}, QStringLiteral("ждёт"), {}});
    // The fitters' end is blank because their undelivered run pushed only an observation.
    const QString fittersLine =
        Line({kFitters, anna, Local(fitters), {}, QStringLiteral("vera@desk"), QStringLiteral("идёт: gleb@desk"), {}});
    EXPECT_EQ(QString::fromUtf8(listed.out), cooksLine + bakersLine + fittersLine);

    // Given up, the fitters wait again: their last complete run is a day and a half old.
    team->Release(*claim);
    const TCliResult released = Run({QStringLiteral("--team-searches")});
    ASSERT_TRUE(released.finished);
    EXPECT_EQ(QString::fromUtf8(released.out),
              cooksLine + bakersLine +
                  Line({kFitters, anna, Local(fitters), {}, QStringLiteral("vera@desk"), QStringLiteral("ждёт"), {}}));

    // Removes two searches in one call without any output on standard error.
    const TCliResult removed = Run({QStringLiteral("--team-search-remove"), kBakers, kFitters});
    ASSERT_TRUE(removed.finished);
    EXPECT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_TRUE(removed.err.isEmpty()) << removed.err.toStdString();
    // Removing a search that is not there still exits 0, with one line on standard error naming
    // the address.
    const TCliResult notThere = Run({QStringLiteral("--team-search-remove"), kBakers});
    ASSERT_TRUE(notThere.finished);
    EXPECT_EQ(notThere.exitCode, 0) << notThere.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(notThere.err),
              QStringLiteral("velmora-cli: not among the team's searches: ") + kBakers + u'\n');
    // Only the cooks remain, and their line is the same as before the removals.
    const TCliResult left = Run({QStringLiteral("--team-searches")});
    ASSERT_TRUE(left.finished);
    EXPECT_EQ(QString::fromUtf8(left.out), cooksLine);
}

// A member's text in the team database is data: --team-searches and --history --team show its control
// characters escaped, so that each line stays one line with tabs only between its fields, and nothing of
// it reaches the terminal as a command.
TEST_F(CliTeamSearchesTest, TheTeamsTextIsPrintedEscapedOneLineEach) {
    // The search holds a tab, a newline, ESC, a backslash, U+009B and DEL.
    const QString search = QStringLiteral("https://velmora.example/vacancy/?query=a\tb\nc\x1b[2J\\d") + QChar(0x9b) +
                           QStringLiteral("e\x7f");
    const QString shown = QStringLiteral("https://velmora.example/vacancy/?query=a\\tb\\nc\\x1b[2J\\\\d\\u009be\\x7f");
    // CR and BEL have no short letter form here: they print as \x0d and \x07.
    const QString by = QStringLiteral("eve\r@desk\a");
    const QString byShown = QStringLiteral("eve\\x0d@desk\\x07");
    const QDateTime start = CompleteRun(search, 2, by, true);
    // The row is written straight into team_searches from the run CompleteRun pushed, so it does
    // not go through --team-search-add's address checks.
    database.Exec(QStringLiteral("INSERT INTO team_searches (search, added_by, added_at) SELECT search, by, now() "
                                 "FROM runs"));

    const TCliResult listed = RunWithTeam({QStringLiteral("--team-searches")});
    ASSERT_TRUE(listed.finished);
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // The last column is empty because this run was not full.
    EXPECT_EQ(QString::fromUtf8(listed.out),
              Line({shown, byShown, Local(start), Local(start.addSecs(1800)), byShown, QStringLiteral("собран"),
                    QString()}));

    const TCliResult history = RunWithTeam({QStringLiteral("--history"), QStringLiteral("--team")});
    ASSERT_TRUE(history.finished);
    EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
    // --history --team must give exactly one line with eight tab-separated fields, with the search
    // in field 5 and the member in field 6.
    const QStringList lines = QString::fromUtf8(history.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << history.out.toStdString();
    const QStringList fields = lines[0].split(u'\t');
    ASSERT_EQ(fields.size(), 8) << lines[0].toStdString();
    EXPECT_EQ(fields[5], shown);
    EXPECT_EQ(fields[6], byShown);
    // Neither output may hold raw ESC, the two UTF-8 bytes of U+009B or CR.
    for (const TCliResult* run : {&listed, &history})
        EXPECT_FALSE(run->out.contains('\x1b') || run->out.contains("\xc2\x9b") || run->out.contains('\r'));
}

// name becomes the test's name, and errHas is a piece the error output must contain.
struct TUsageRow {
    const char* name;
    QStringList args;
    bool withTeam; // --team-db given
    QByteArray errHas;
};

class CliTeamSearchesUsageTest : public CliTeamSearchesTest, public ::testing::WithParamInterface<TUsageRow> {};

// Refused with 2 before the team's list is touched: the searches already there stay as they were.
TEST_P(CliTeamSearchesUsageTest, IsRefusedWithTwoAndChangesNothing) {
    // One search is stored before each row runs, so the final check proves the refused command
    // changed nothing.
    TTeamSearches::Connect(database.conninfo)->Add(kCooks, QStringLiteral("boris@bakery"));
    // Rows without withTeam run with settings that name no database.
    const TCliResult run = GetParam().withTeam ? RunWithTeam(GetParam().args) : Run(GetParam().args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith("velmora-cli: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().errHas)) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(kTryHelp)) << run.err.toStdString();
    EXPECT_EQ(Stored(), QStringList{kCooks + QStringLiteral("|boris@bakery")});
}

const TUsageRow kUsageRows[] = {
    {"ListWithoutATeamDatabase",
     {QStringLiteral("--team-searches")},
     false,
     "velmora-cli: --team-searches needs a team database: give --team-db"},
    {"AddWithoutATeamDatabase",
     {QStringLiteral("--team-search-add"), kBakers},
     false,
     "velmora-cli: --team-search-add needs a team database: give --team-db"},
    {"RemoveWithAnEmptyTeamDb",
     {QStringLiteral("--team-search-remove"), kCooks, QStringLiteral("--team-db=")},
     false,
     "velmora-cli: --team-search-remove needs a team database"},
    {"AddABadAddressAmongGoodOnes",
     {QStringLiteral("--team-search-add"), kBakers, QStringLiteral("velmora.example/vacancy/?query=x"), kFitters},
     true,
     "velmora-cli: not a list address: velmora.example/vacancy/?query=x\nЗадайте ссылку на страницу со списком "
     "вакансий!\nПример: "},
    {"AddAnAddressThatIsNotHttps",
     {QStringLiteral("--team-search-add"), kBakers, QStringLiteral("http://velmora.example/vacancy/?query=x")},
     true,
     "velmora-cli: not an https address on www.velmora.ru, velmora.example: "
     "http://velmora.example/vacancy/?query=x\n"},
    {"AddAnAddressOnAnotherHost",
     {QStringLiteral("--team-search-add"), QStringLiteral("https://www.velmora.ru.evil.example/vacancy/?query=x")},
     true,
     "velmora-cli: not an https address on www.velmora.ru, velmora.example: "
     "https://www.velmora.ru.evil.example/vacancy/?query=x\n"},
    {"RemoveABadAddress",
     {QStringLiteral("--team-search-remove"), kCooks, QStringLiteral("povar")},
     true,
     "velmora-cli: not a list address: povar\n"},
    {"AddNothing", {QStringLiteral("--team-search-add")}, true, "--team-search-add needs one list address or more"},
    {"ListWithAnAddress", {QStringLiteral("--team-searches"), kCooks}, true, "--team-searches takes no list address"},
    {"TwoCommands",
     {QStringLiteral("--team-search-remove"), QStringLiteral("--history"), kCooks},
     true,
     "--team-search-remove and --history do not go together"},
};

// The row's name is used as the test name, so names must stay unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, CliTeamSearchesUsageTest, ::testing::ValuesIn(kUsageRows),
                         [](const ::testing::TestParamInfo<TUsageRow>& info) { return info.param.name; });

// A database nothing answers for: 1, and the reason on one line without the settings file's password.
TEST_F(CliTeamSearchesTest, AnUnreachableDatabaseEndsWithOneAndOneLine) {
    // The database comes only from the settings, on a loopback port from FreeLoopbackPort,
    // together with a password.
    WriteSettings(
        QStringLiteral("host=127.0.0.1 port=%1 user=nobody dbname=none password=Sekr3t").arg(FreeLoopbackPort()));
    struct TCase {
        QStringList args;
        QString lead;
    };
    const TCase cases[] = {
        {{QStringLiteral("--team-searches")}, QStringLiteral("velmora-cli: the team database cannot be read: ")},
        {{QStringLiteral("--team-search-add"), kCooks},
         QStringLiteral("velmora-cli: the team's searches cannot be changed: ")},
        {{QStringLiteral("--team-search-remove"), kCooks},
         QStringLiteral("velmora-cli: the team's searches cannot be changed: ")},
    };
    // Each command must exit 1 with nothing on standard output and one error line, which starts
    // with its lead and has a reason after it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const TCliResult run = Run(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        const QStringList lines = ErrLines(run.err);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.lead)) << lines[0].toStdString();
        EXPECT_GT(lines[0].size(), c.lead.size());
        // The password from the settings must not appear in the error line.
        EXPECT_FALSE(lines[0].contains(QStringLiteral("Sekr3t"))) << lines[0].toStdString();
    }
}

} // namespace
