// The command line and the team database: --team-db checked before anything else happens, --sync
// pushing what the journal keeps for the team to a real PostgreSQL server of the test's own (and
// keeping it when the server is down), --history --team printing the team's runs, --team-export
// writing a search's files from the team's record.
#include "cli/CliProcess.h"

#include "journal/Journal.h"
#include "results/ResultFile.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/PostgresServer.h"
#include "support/WorkbookReader.h"
#include "team/TeamStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <tuple>

using namespace testsupport;

namespace {

const QByteArray kTryHelp = "Try 'velmora-cli --help' for more information.\n";
const QString kCooks = QStringLiteral("https://velmora.example/vacancy/?query=povar");
const QString kBakers = QStringLiteral("https://velmora.example/vacancy/?query=pekar");

VacancyRow Card(int k, const QString& salary = QStringLiteral("от 60 000 руб.")) {
    return {QStringLiteral("https://velmora.example/vacancy/%1/").arg(k),
            QStringLiteral("Повар \"горячего цеха\" №%1").arg(k),
            QStringLiteral("ООО «Север»; кухня"),
            QStringLiteral("Готовить;\r\nубирать 😀"),
            salary,
            QStringLiteral("Мария"),
            QStringLiteral("+7 900 000-00-%1").arg(k),
            QStringLiteral("hr%1@example.ru").arg(k)};
}

TTeamDelivery Delivery(const QString& runId, const QString& search, const QDateTime& at, const QList<VacancyRow>& rows,
                       const QString& by) {
    return {{runId, by},
            {search, at.addSecs(-90), at, qint32(rows.size()), qint32(rows.size()), 0, QStringLiteral("/home/u/r.csv")},
            rows};
}

// Where velmora-cli keeps its journal and reads its settings: the test's own data and config homes.
QString JournalPath() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Парсер Velmora/journal.sqlite");
}

void WriteSettings(const QString& teamDatabase, const QByteArray& moreOfTheTeam = {}) {
    const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Парсер Velmora");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/velmora.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[team]\nteam_database = " + teamDatabase.toUtf8() + "\n" + moreOfTheTeam);
}

// velmora-cli with a home of the test's own, so that no ~/.pgpass of the machine's user is read.
class CliTeamTest : public ::testing::Test {
protected:
    TCliResult Run(const QStringList& args, const QString& dataHome = {}) {
        TCliProcess process;
        process.SetEnv(QStringLiteral("HOME"), m_home.path());
        // Another user's journal, for a colleague's run.
        if (!dataHome.isEmpty())
            process.SetEnv(QStringLiteral("XDG_DATA_HOME"), dataHome);
        TCliResult result;
        if (!process.Start(m_dirs.Work(), args))
            return result;
        result.finished = process.WaitFinished(30000);
        result.crashed = process.Crashed();
        result.exitCode = process.ExitCode();
        result.out = process.Out();
        result.err = process.Err();
        return result;
    }

    QTemporaryDir m_home;
    TCliWorkDirs m_dirs;
};

struct TTeamUsageRow {
    const char* name;
    QStringList args;
    QByteArray errHas;
};

class CliTeamUsageTest : public CliTeamTest, public ::testing::WithParamInterface<TTeamUsageRow> {};

// Refused before the journal, the site or any server is asked: a password given where ps and the
// shell's history show it, a string libpq cannot read, a team command without a team database. The
// password is not repeated in the refusal.
TEST_P(CliTeamUsageTest, IsRefusedWithTwoAndNoPasswordEchoed) {
    ASSERT_TRUE(m_dirs.ready);
    const QStringList before = QDir(m_dirs.Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const TCliResult run = Run(GetParam().args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith("velmora-cli: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().errHas)) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(kTryHelp)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Sekr3t")) << run.err.toStdString();
    // No response.html, no folder made.
    EXPECT_EQ(QDir(m_dirs.Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFile::exists(JournalPath()));
}

const QByteArray kHoldsPassword = "--team-db holds a password, and a command line shows in ps and in the shell's "
                                  "history; leave it out and put it in ~/.pgpass";
const QString kAddress = QStringLiteral("https://127.0.0.1:9/vacancy/?query=x");

const TTeamUsageRow kTeamUsageRows[] = {
    {"PasswordWithARun",
     {QStringLiteral("--team-db"), QStringLiteral("host=db.example.lan dbname=v password=Sekr3t"), kAddress},
     kHoldsPassword},
    {"QuotedPasswordWithSync",
     {QStringLiteral("--sync"), QStringLiteral("--team-db=host=db.example.lan password='Sekr3t word'")},
     kHoldsPassword},
    {"PasswordInAUri",
     {QStringLiteral("--history"), QStringLiteral("--team"), QStringLiteral("--team-db"),
      QStringLiteral("postgresql://velmora_team:Sekr3t@db.example.lan/velmora")},
     kHoldsPassword},
    {"PasswordWithThisComputersHistory",
     {QStringLiteral("--history"), QStringLiteral("--team-db"), QStringLiteral("dbname=v password=Sekr3t")},
     kHoldsPassword},
    {"PasswordBeforeANewFolderIsMade",
     {QStringLiteral("-d"), QStringLiteral("new-folder"), QStringLiteral("--team-db"),
      QStringLiteral("dbname=v password=Sekr3t"), kAddress},
     kHoldsPassword},
    {"PasswordInAStringThatCannotBeRead",
     {QStringLiteral("--sync"), QStringLiteral("--team-db"), QStringLiteral("host=db password=Sekr3t and more")},
     kHoldsPassword},
    {"UnknownKeyword",
     {QStringLiteral("--team-db"), QStringLiteral("hots=db.example.lan"), kAddress},
     "--team-db is not a connection string: invalid connection option \"hots\""},
    {"MissingEquals",
     {QStringLiteral("--sync"), QStringLiteral("--team-db"), QStringLiteral("host=db dbname")},
     "--team-db is not a connection string: missing \"=\" after \"dbname\""},
    {"SyncWithoutATeamDatabase", {QStringLiteral("--sync")}, "--sync needs a team database: give --team-db"},
    {"SyncWithAnEmptyTeamDb",
     {QStringLiteral("--sync"), QStringLiteral("--team-db=")},
     "--sync needs a team database: give --team-db"},
    {"TeamHistoryWithoutATeamDatabase",
     {QStringLiteral("--history"), QStringLiteral("--team")},
     "--history --team needs a team database"},
    {"TeamWithoutHistory",
     {QStringLiteral("--team"), QStringLiteral("--team-db"), QStringLiteral("host=db"), kAddress},
     "--team goes with --history only"},
    {"SyncWithAnAddress",
     {QStringLiteral("--sync"), QStringLiteral("--team-db"), QStringLiteral("host=db"), kAddress},
     "--sync takes no list address"},
    {"RetrySetAsideWithoutSync",
     {QStringLiteral("--retry-set-aside"), QStringLiteral("--team-db"), QStringLiteral("host=db"), kAddress},
     "--retry-set-aside goes with --sync only"},
    {"TeamExportWithoutATeamDatabase",
     {QStringLiteral("--team-export"), QStringLiteral("-d"), QStringLiteral("new-folder"), kAddress},
     "--team-export needs a team database: give --team-db"},
    {"TeamExportOfAnAddressThatIsNoList",
     {QStringLiteral("--team-export"), QStringLiteral("--team-db"), QStringLiteral("host=db"), QStringLiteral("-d"),
      QStringLiteral("new-folder"), kAddress, QStringLiteral("velmora.example/vacancy/?query=x")},
     "velmora-cli: not a list address: velmora.example/vacancy/?query=x"},
    {"TeamExportWithHistory",
     {QStringLiteral("--team-export"), QStringLiteral("--history"), QStringLiteral("--team-db"),
      QStringLiteral("host=db"), kAddress},
     "--team-export goes with neither --history nor --sync"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliTeamUsageTest, ::testing::ValuesIn(kTeamUsageRows),
                         [](const ::testing::TestParamInfo<TTeamUsageRow>& info) { return info.param.name; });

// Two deliveries kept for the team, one of them holding a card twice, and one that was not.
class CliSyncTest : public CliTeamTest {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        ASSERT_TRUE(m_dirs.ready);
        const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        first = Delivery(QStringLiteral("a3f1c2d4-0000-4000-8000-000000000001"), kCooks, at,
                         {Card(1), Card(2, QStringLiteral("иначе")), Card(2)}, QStringLiteral("anna@kitchen"));
        second = Delivery(QStringLiteral("a3f1c2d4-0000-4000-8000-000000000002"), kBakers, at.addSecs(600), {Card(3)},
                          QStringLiteral("anna@kitchen"));
        auto journal = TJournal::Open(JournalPath());
        journal->Deliver(first.run, first.rows, 0, first.tag);
        journal->Deliver({kCooks, at, at.addSecs(60), 1, 1, 0, QStringLiteral("/x.csv")}, {Card(9)});
        journal->Deliver(second.run, second.rows, 0, second.tag);
    }
    static qint32 Kept() { return TJournal::Open(JournalPath())->TeamDeliveryCount(); }
    QStringList TeamRuns() {
        QStringList runs;
        for (const QStringList& row :
             database.Exec(QStringLiteral("SELECT run_id, search, rows, new, changed, by FROM runs ORDER BY \"end\"")))
            runs.append(row.join(u'|'));
        return runs;
    }

    TTeamDatabase database;
    TTeamDelivery first;
    TTeamDelivery second;
};

TEST_F(CliSyncTest, PushesWhatTheJournalKeepsAndTheJournalKeepsNone) {
    WriteSettings(database.conninfo);
    const TCliResult run = Run({QStringLiteral("--sync")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.err, "velmora-cli: 2 deliveries pushed to the team database\n");
    EXPECT_EQ(Kept(), 0);

    EXPECT_EQ(TeamRuns(),
              (QStringList{first.tag.runId + QStringLiteral("|") + kCooks + QStringLiteral("|3|3|0|anna@kitchen"),
                           second.tag.runId + QStringLiteral("|") + kBakers + QStringLiteral("|1|1|0|anna@kitchen")}));
    // The card held twice is one row with its last values; the untagged delivery's card is not there.
    const QList<QStringList> cards = database.Exec(
        QStringLiteral("SELECT search, card_url, title, duties, salary, first_by FROM vacancies ORDER BY card_url"));
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1], (QStringList{kCooks, Card(2).CardUrl, Card(2).VacName, Card(2).Duty, Card(2).Salary,
                                     QStringLiteral("anna@kitchen")}));
    EXPECT_EQ(cards[2][0], kBakers);

    // Nothing left: the server is not asked, and --quiet says nothing.
    const TCliResult again = Run({QStringLiteral("--sync"), QStringLiteral("-q")});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    EXPECT_EQ(TeamRuns().size(), 2);
}

// What a complete run saw goes after the deliveries, once, and the count says so.
TEST_F(CliSyncTest, PushesWhatACompleteRunSawAfterTheDeliveries) {
    const TTeamTag tag{QStringLiteral("a3f1c2d4-0000-4000-8000-000000000009"), QStringLiteral("anna@kitchen")};
    TJournal::Open(JournalPath())
        ->RecordComplete({kCooks, first.run.startedAt.addDays(1), {Card(1).CardUrl, Card(2).CardUrl}}, 0, tag);
    const TCliResult run = Run({QStringLiteral("--sync"), QStringLiteral("--team-db"), database.conninfo});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "velmora-cli: 2 deliveries and 1 observation pushed to the team database\n");
    EXPECT_EQ(TJournal::Open(JournalPath())->TeamObservationCount(), 0);
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT run_id::text, by, links FROM observations")),
              (QList<QStringList>{{tag.runId, tag.by, QStringLiteral("2")}}));
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM seen_cards"))[0][0], QStringLiteral("2"));
}

// A delivery the team already holds (an earlier push whose end the journal never heard of) counts as
// pushed and is not stored twice.
TEST_F(CliSyncTest, ADeliveryTheTeamHoldsAlreadyIsForgottenWithoutATwin) {
    TTeamStore::Connect(database.conninfo)->Push(first);
    const TCliResult run = Run({QStringLiteral("--sync"), QStringLiteral("--team-db"), database.conninfo});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Kept(), 0);
    EXPECT_EQ(TeamRuns().size(), 2);
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM vacancies"))[0][0], QStringLiteral("3"));
}

// The server down: both deliveries stay kept, in their order, and the reason is one line that does not
// show the settings file's password, --quiet or not. Up again, the next --sync pushes them once.
TEST_F(CliSyncTest, AStoppedServerKeepsEverythingForTheNextSync) {
    WriteSettings(database.conninfo + QStringLiteral(" password=") + database.password);
    TPostgresServer& server = SharedPostgresServer();
    server.Stop();
    const TCliResult down = Run({QStringLiteral("--sync"), QStringLiteral("--quiet")});
    server.Start();
    ASSERT_TRUE(down.finished);
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_TRUE(down.out.isEmpty()) << down.out.toStdString();
    const QStringList lines = ErrLines(down.err);
    ASSERT_EQ(lines.size(), 1) << down.err.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("velmora-cli: 0 deliveries pushed to the team database, 2 still kept: ")))
        << lines[0].toStdString();
    // libpq's reason follows, in whatever language libpq speaks here.
    EXPECT_GT(lines[0].size(),
              QStringLiteral("velmora-cli: 0 deliveries pushed to the team database, 2 still kept: ").size());
    EXPECT_FALSE(lines[0].contains(database.password)) << lines[0].toStdString();
    const QList<TTeamDelivery> kept = TJournal::Open(JournalPath())->TeamDeliveries();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].tag, first.tag);
    EXPECT_EQ(kept[1].tag, second.tag);

    const TCliResult up = Run({QStringLiteral("--sync")});
    ASSERT_TRUE(up.finished);
    EXPECT_EQ(up.exitCode, 0) << up.err.toStdString();
    EXPECT_FALSE(up.err.contains(database.password.toUtf8()));
    EXPECT_EQ(Kept(), 0);
    EXPECT_EQ(TeamRuns().size(), 2);
}

// A delivery the server refuses for what it carries is passed over and kept, with the server's words,
// and the later ones go up all the same; after five refusals it is set aside: --sync lists it and
// exits 0, and --retry-set-aside pushes it once the server takes it.
TEST_F(CliSyncTest, ARefusedDeliveryIsPassedOverAndSetAsideAfterFiveRefusals) {
    const TTeamDelivery third =
        Delivery(QStringLiteral("a3f1c2d4-0000-4000-8000-000000000003"), kCooks, second.run.deliveredAt.addSecs(600),
                 {Card(4)}, QStringLiteral("anna@kitchen"));
    TJournal::Open(JournalPath())->Deliver(third.run, third.rows, 0, third.tag);
    TTeamStore::Connect(database.conninfo); // makes the tables
    database.Exec(QStringLiteral(
        "CREATE FUNCTION refuse_bakers() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.search LIKE '%pekar' THEN RAISE EXCEPTION 'no bakers today'; END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER refuse_bakers BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION refuse_bakers()"));
    const QStringList sync{QStringLiteral("--sync"), QStringLiteral("--team-db"), database.conninfo};

    const TCliResult run = Run(sync);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << "the refused one is to go yet";
    const QStringList lines = ErrLines(run.err);
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("velmora-cli: 2 deliveries pushed to the team database"));
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("velmora-cli: 1 delivery still kept for the team database, 1 refused: ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("no bakers today"))) << lines[1].toStdString();
    QList<TTeamDelivery> kept = TJournal::Open(JournalPath())->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].tag, second.tag);
    EXPECT_EQ(kept[0].attempts.failed, 1);
    EXPECT_TRUE(kept[0].attempts.reason.contains(QStringLiteral("no bakers today")));
    EXPECT_EQ(TeamRuns(),
              (QStringList{first.tag.runId + QStringLiteral("|") + kCooks + QStringLiteral("|3|3|0|anna@kitchen"),
                           third.tag.runId + QStringLiteral("|") + kCooks + QStringLiteral("|1|1|0|anna@kitchen")}));
    // Nothing of the refused transaction is left behind.
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM vacancies"))[0][0], QStringLiteral("3"));

    for (int attempt = 2; attempt <= 4; ++attempt)
        EXPECT_EQ(Run(sync).exitCode, 1) << attempt;
    const TCliResult fifth = Run(sync);
    ASSERT_TRUE(fifth.finished);
    EXPECT_EQ(fifth.exitCode, 0) << "all else went up: " << fifth.err.toStdString();
    const QStringList listed = ErrLines(fifth.err);
    ASSERT_EQ(listed.size(), 2) << fifth.err.toStdString();
    EXPECT_TRUE(listed[0].startsWith(QStringLiteral("velmora-cli: set aside after 5 refusals: delivery ") +
                                     second.tag.runId + QStringLiteral(" of ") + kBakers + QStringLiteral(" at ")))
        << listed[0].toStdString();
    EXPECT_TRUE(listed[0].contains(QStringLiteral(", 1 cards: ")) && listed[0].contains("no bakers today"))
        << listed[0].toStdString();
    EXPECT_EQ(listed[1], QStringLiteral("velmora-cli: 0 deliveries pushed to the team database"));

    // Set aside, it is not tried again: the count stays, and the journal keeps it.
    EXPECT_EQ(Run(sync).exitCode, 0);
    kept = TJournal::Open(JournalPath())->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].attempts.failed, 5);

    database.Exec(QStringLiteral("DROP TRIGGER refuse_bakers ON runs"));
    const TCliResult retried = Run(sync + QStringList{QStringLiteral("--retry-set-aside")});
    ASSERT_TRUE(retried.finished);
    EXPECT_EQ(retried.exitCode, 0) << retried.err.toStdString();
    EXPECT_EQ(retried.err, "velmora-cli: 1 delivery pushed to the team database\n");
    EXPECT_EQ(Kept(), 0);
    EXPECT_EQ(TeamRuns().size(), 3);
}

// A push that met a busy server (a lock it could not take, a statement cancelled for its time) or lost
// it is no fault of the delivery: nothing is counted on it, and the push stops there, since the next
// would meet the same server.
TEST_F(CliSyncTest, ABusyServerCountsNothingAgainstTheDelivery) {
    TTeamStore::Connect(database.conninfo); // makes the tables
    for (const char* code : {"lock_not_available", "query_canceled"}) {
        SCOPED_TRACE(code);
        database.Exec(QStringLiteral("CREATE OR REPLACE FUNCTION busy() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                     "RAISE EXCEPTION 'busy now' USING ERRCODE = '%1'; END $$; "
                                     "CREATE TRIGGER busy BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION busy()")
                          .arg(QLatin1String(code)));
        const TCliResult run = Run({QStringLiteral("--sync"), QStringLiteral("--team-db"), database.conninfo});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        const QStringList lines = ErrLines(run.err);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("velmora-cli: 0 deliveries pushed to the team database, 2 still kept: ")))
            << lines[0].toStdString();
        const QList<TTeamDelivery> kept = TJournal::Open(JournalPath())->TeamDeliveries();
        ASSERT_EQ(kept.size(), 2);
        for (const TTeamDelivery& delivery : kept)
            EXPECT_EQ(delivery.attempts, TPushAttempts{}) << delivery.tag.runId.toStdString();
        database.Exec(QStringLiteral("DROP TRIGGER busy ON runs"));
    }
    EXPECT_EQ(Run({QStringLiteral("--sync"), QStringLiteral("--team-db"), database.conninfo}).exitCode, 0);
    EXPECT_EQ(Kept(), 0);
}

// The team's runs, whoever delivered them, newest first, in --history's way with "by" in place of the
// path and the count of closed vacancies last; --team-db stands in for the settings file's unreachable
// database.
TEST_F(CliTeamTest, TeamHistoryPrintsTheTeamsRunsNewestFirst) {
    REQUIRE_POSTGRES();
    ASSERT_TRUE(m_dirs.ready);
    TTeamDatabase database;
    const QDateTime at = QDateTime(QDate(2026, 12, 1), QTime(8, 15, 30), QTimeZone::utc());
    const TTeamDelivery anna = Delivery(QStringLiteral("b7e2d3c4-0000-4000-8000-000000000001"), kCooks, at,
                                        {Card(1), Card(2)}, QStringLiteral("anna@kitchen"));
    TTeamDelivery boris = Delivery(QStringLiteral("b7e2d3c4-0000-4000-8000-000000000002"), kBakers, at.addSecs(3600),
                                   {Card(3)}, QStringLiteral("boris@bakery"));
    boris.run.closedRows = 2;
    {
        auto store = TTeamStore::Connect(database.conninfo);
        store->Push(anna);
        store->Push(boris);
    }
    WriteSettings(QStringLiteral("host=127.0.0.1 port=%1 user=nobody dbname=none").arg(FreeLoopbackPort()));
    const auto line = [](const TTeamDelivery& d) {
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        return QStringList{d.run.startedAt.toLocalTime().toString(format),
                           d.run.deliveredAt.toLocalTime().toString(format),
                           QString::number(d.run.rows),
                           QString::number(d.run.newRows),
                           QString::number(d.run.changedRows),
                           d.run.search,
                           d.tag.by,
                           QString::number(d.run.closedRows)}
                   .join(u'\t') +
               u'\n';
    };

    const TCliResult all =
        Run({QStringLiteral("--history"), QStringLiteral("--team"), QStringLiteral("--team-db"), database.conninfo});
    ASSERT_TRUE(all.finished);
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.err.isEmpty()) << all.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(all.out), line(boris) + line(anna));

    const TCliResult one = Run({QStringLiteral("--history"), QStringLiteral(" ") + kCooks, QStringLiteral("--team"),
                                QStringLiteral("--team-db"), database.conninfo});
    ASSERT_TRUE(one.finished);
    EXPECT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(one.out), line(anna));

    // The settings file's database, which nothing answers for.
    const TCliResult unreachable = Run({QStringLiteral("--history"), QStringLiteral("--team")});
    ASSERT_TRUE(unreachable.finished);
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_TRUE(unreachable.out.isEmpty());
    const QStringList lines = ErrLines(unreachable.err);
    ASSERT_EQ(lines.size(), 1) << unreachable.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("velmora-cli: the team database cannot be read: ")))
        << lines[0].toStdString();
}

// A run given --team-db delivers to the team and judges against it: a colleague's only-new run of the
// same search, from a journal of their own, asks for the list page alone and finds nothing new.
TEST_F(CliTeamTest, ARunDeliversToTheTeamAndAColleaguesOnlyNewRunFindsNothingNew) {
    REQUIRE_POSTGRES();
    ASSERT_TRUE(m_dirs.ready);
    TTeamDatabase database;
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("2");
    for (const int n : {1, 2}) {
        const QString card = QStringLiteral("/vacancy/%1/").arg(n);
        list.items.append({site.Url(card), QStringLiteral("Повар %1").arg(n)});
        TCardPage page;
        page.title = QStringLiteral("Повар %1").arg(n);
        site.Serve(card.toLatin1(), OkResponse(CardPageHtml(page)));
    }
    site.Serve("/vacancy/?q=cook", OkResponse(ListPageHtml(list)));
    const QString address = site.Url(QStringLiteral("/vacancy/?q=cook"));

    const TCliResult anna =
        Run({QStringLiteral("-d"), m_dirs.Files(), QStringLiteral("--team-db"), database.conninfo, address});
    ASSERT_TRUE(anna.finished);
    EXPECT_EQ(anna.exitCode, 0) << anna.err.toStdString();
    EXPECT_FALSE(anna.err.contains("Общая база недоступна")) << anna.err.toStdString();
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM runs"))[0][0], QStringLiteral("1"));
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM vacancies"))[0][0], QStringLiteral("2"));

    QTemporaryDir borisData;
    const qsizetype before = site.Targets().size();
    const TCliResult boris = Run({QStringLiteral("-d"), m_dirs.Files(), QStringLiteral("--only-new"),
                                  QStringLiteral("--team-db"), database.conninfo, address},
                                 borisData.path());
    ASSERT_TRUE(boris.finished);
    EXPECT_EQ(boris.exitCode, 0) << boris.err.toStdString();
    EXPECT_TRUE(boris.out.isEmpty()) << boris.out.toStdString();
    EXPECT_TRUE(Texts(ErrLines(boris.err)).contains(QStringLiteral(": Новых вакансий нет"))) << boris.err.toStdString();
    EXPECT_EQ(site.Targets().mid(before), QList<QByteArray>{"/vacancy/?q=cook"});
}

// The team's shared pace is on with a team database, off for good with shared_pace=false and for one
// run with --own-pace: the team's table of turns at the site's host shows whether the run took them.
TEST_F(CliTeamTest, TheSharedPaceIsOnUnlessTheSettingsOrTheRunTurnItOff) {
    REQUIRE_POSTGRES();
    ASSERT_TRUE(m_dirs.ready);
    const struct {
        const char* name;
        QByteArray setting;
        QStringList args;
        const char* turns;
    } cases[] = {
        {"a team database", {}, {}, "1"},
        {"shared_pace=false", "shared_pace = false\n", {}, "0"},
        {"--own-pace", {}, {QStringLiteral("--own-pace")}, "0"},
        {"shared_pace=true", "shared_pace=true\n", {}, "1"},
    };
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items.append({site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Повар 1")});
    TCardPage page;
    page.title = QStringLiteral("Повар 1");
    site.Serve("/vacancy/1/", OkResponse(CardPageHtml(page)));
    site.Serve("/vacancy/?q=cook", OkResponse(ListPageHtml(list)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTeamDatabase database;
        WriteSettings(database.conninfo, c.setting);
        const TCliResult run = Run(QStringList{QStringLiteral("-d"), m_dirs.Files(), QStringLiteral("--fresh")} +
                                   c.args + QStringList{site.Url(QStringLiteral("/vacancy/?q=cook"))});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("Общая база недоступна")) << run.err.toStdString();
        EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM site_pace"))[0][0], QLatin1String(c.turns));
    }
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Парсер Velmora/velmora.conf"));
}

// A search of three cards that anna delivered to the team with a real run of the site; the team then
// saw card 1 no more in two complete runs of clara's (closed), and clara delivered card 4 after anna.
// boris, from a journal and a folder of his own, takes the search from the team's record.
class CliTeamExportTest : public CliTeamTest {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        ASSERT_TRUE(m_dirs.ready);
        ASSERT_TRUE(m_borisData.isValid() && m_borisFiles.isValid());
        for (const int n : {1, 2, 3})
            ServeCard(n, QStringLiteral("от 60 000 руб."));
        m_site.ServeSearch("/vacancy/?q=cook", {QList<int>{1, 2, 3}});
        m_address = m_site.Url(QStringLiteral("/vacancy/?q=cook"));
        const TCliResult anna = AnnaRuns();
        ASSERT_TRUE(anna.finished);
        ASSERT_EQ(anna.exitCode, 0) << anna.err.toStdString();

        auto store = TTeamStore::Connect(m_database.conninfo);
        const QDateTime annaStart = store->Sightings(m_address).latestComplete;
        ASSERT_TRUE(annaStart.isValid());
        const QString clara = QStringLiteral("clara@desk");
        for (const int ms : {1, 2})
            store->PushObservation({{QStringLiteral("c1a7a000-0000-4000-8000-00000000000%1").arg(ms), clara},
                                    m_address,
                                    annaStart.addMSecs(ms),
                                    {CardUrl(2), CardUrl(3)}});
        VacancyRow four = Card(4);
        four.CardUrl = CardUrl(4);
        store->Push(Delivery(QStringLiteral("c1a7a000-0000-4000-8000-000000000004"), m_address,
                             QDateTime::currentDateTime(), {four}, clara));
        m_team = store->Cards(m_address);
        ASSERT_EQ(m_team.size(), 4);
    }

    QString CardUrl(int n) const { return m_site.Url(QString::fromLatin1(TFixtureSite::CardTarget(n))); }
    void ServeCard(int n, const QString& salary) {
        TCardPage page;
        page.title = QStringLiteral("Повар %1").arg(n);
        page.salary = salary;
        m_site.Serve(TFixtureSite::CardTarget(n), OkResponse(CardPageHtml(page)));
    }
    TCliResult AnnaRuns() {
        return Run({QStringLiteral("-d"), m_dirs.Files(), QStringLiteral("--team-db"), m_database.conninfo, m_address});
    }
    TCliResult BorisExports(const QStringList& more = {}) {
        return Run(QStringList{QStringLiteral("--team-export"), QStringLiteral("-d"), m_borisFiles.path(),
                               QStringLiteral("--team-db"), m_database.conninfo} +
                       more + QStringList{m_address},
                   m_borisData.path());
    }
    QString BorisJournal() const { return m_borisData.path() + QStringLiteral("/Парсер Velmora/journal.sqlite"); }
    QStringList BorisFiles(const QString& pattern) const {
        return QDir(m_borisFiles.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }
    // The CSV the system writes for these rows, in this order.
    static QByteArray Csv(const QList<VacancyRow>& rows) {
        QByteArray bytes = ResultHeaderLine();
        for (const VacancyRow& row : rows)
            bytes += ResultRowLine(row);
        return bytes;
    }
    // The paths on standard output: the CSV, then its workbook beside it.
    static void ExpectPair(const TCliResult& export_, QString& csv, QString& xlsx) {
        const QStringList paths = QString::fromUtf8(export_.out).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(paths.size(), 2) << export_.out.toStdString();
        csv = paths[0];
        xlsx = paths[1];
        EXPECT_TRUE(QFileInfo(csv).fileName().startsWith(QStringLiteral("results-"))) << csv.toStdString();
        EXPECT_EQ(xlsx, XlsxPathOf(csv));
    }
    // The log file beside the files holds what standard error showed, line by line.
    void ExpectLogFileOf(const TCliResult& export_) {
        const QStringList logs = BorisFiles(QStringLiteral("log-*.txt"));
        ASSERT_FALSE(logs.isEmpty());
        QStringList written;
        for (const QString& log : logs)
            written +=
                QString::fromUtf8(ReadAll(QDir(m_borisFiles.path()).filePath(log))).split(QStringLiteral("\r\n"));
        for (const QString& line : ErrLines(export_.err))
            EXPECT_TRUE(written.contains(line)) << line.toStdString();
    }

    TTeamDatabase m_database;
    TFixtureSite m_site;
    QTemporaryDir m_borisData;
    QTemporaryDir m_borisFiles;
    QString m_address;
    TTeamCards m_team;
};

// boris never delivered the search: every open card is new to him, card 1 (closed) is left out, clara's
// card 4 comes first as the newest, and the site is not asked. The export is his delivery, in his
// history with start and end alike, and nowhere the team would hear of it.
TEST_F(CliTeamExportTest, AColleaguesSearchComesFromTheTeamNewToThisUserWithoutARequest) {
    const qsizetype requests = m_site.Targets().size();
    const QList<QStringList> teamRuns = m_database.Exec(QStringLiteral("SELECT run_id FROM runs ORDER BY run_id"));
    const TCliResult boris = BorisExports();
    ASSERT_TRUE(boris.finished);
    EXPECT_EQ(boris.exitCode, 0) << boris.err.toStdString();
    EXPECT_EQ(m_site.Targets().size(), requests);

    QString csv;
    QString xlsx;
    ExpectPair(boris, csv, xlsx);
    const QList<VacancyRow> expected{m_team.value(CardUrl(4)), m_team.value(CardUrl(2)), m_team.value(CardUrl(3))};
    EXPECT_EQ(ReadAll(csv), Csv(expected));
    const TBook book = ReadBook(xlsx, 1);
    ASSERT_EQ(book.rows.size(), 3);
    for (qsizetype i = 0; i < book.rows.size(); ++i) {
        EXPECT_EQ(book.rows[i].value(0), expected[i].CardUrl);
        EXPECT_EQ(book.rows[i].value(8), QStringLiteral("новая"));
    }
    const QStringList texts = Texts(ErrLines(boris.err));
    EXPECT_EQ(texts.last(), QStringLiteral(": Итого: выгружено из общей базы 3, новых 3, изменилось 0"))
        << boris.err.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral(": Сохраняем данные в файл Excel: ") + QFileInfo(csv).fileName()));
    ExpectLogFileOf(boris);

    const QList<TDeliveredRun> history = TJournal::Open(BorisJournal())->DeliveredRuns();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].startedAt, history[0].deliveredAt);
    EXPECT_EQ(history[0].csvPath, csv);
    EXPECT_EQ(std::tuple(history[0].rows, history[0].newRows, history[0].changedRows), std::tuple(3, 3, 0));
    const TCliResult listed = Run({QStringLiteral("--history")}, m_borisData.path());
    EXPECT_TRUE(QString::fromUtf8(listed.out).contains(csv)) << listed.out.toStdString();
    EXPECT_EQ(TJournal::Open(BorisJournal())->TeamDeliveryCount(), 0);
    EXPECT_EQ(m_database.Exec(QStringLiteral("SELECT run_id FROM runs ORDER BY run_id")), teamRuns);
    const TCliResult team =
        Run({QStringLiteral("--history"), QStringLiteral("--team"), QStringLiteral("--team-db"), m_database.conninfo},
            m_borisData.path());
    EXPECT_EQ(team.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(team.out).count(u'\n'), teamRuns.size());
}

// After boris's export, anna's next run finds card 3 changed on the site: boris's --only-new export
// gives that card alone, with its new values; one more finds nothing new and writes no file.
TEST_F(CliTeamExportTest, OnlyNewGivesWhatChangedSinceThisUsersLastExport) {
    const TCliResult first = BorisExports();
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ServeCard(3, QStringLiteral("от 90 000 руб."));
    m_site.ServeSearch("/vacancy/?q=cook", {QList<int>{2, 3}});
    const TCliResult anna = AnnaRuns();
    ASSERT_TRUE(anna.finished);
    ASSERT_EQ(anna.exitCode, 0) << anna.err.toStdString();
    const VacancyRow changed = TTeamStore::Connect(m_database.conninfo)->Cards(m_address).value(CardUrl(3));
    ASSERT_NE(changed, m_team.value(CardUrl(3)));

    const qsizetype requests = m_site.Targets().size();
    const TCliResult second = BorisExports({QStringLiteral("--only-new")});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    QString csv;
    QString xlsx;
    ExpectPair(second, csv, xlsx);
    EXPECT_EQ(ReadAll(csv), Csv({changed}));
    const TBook book = ReadBook(xlsx, 1);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].value(8), QStringLiteral("изменилась"));
    // The companies are those of every card the team holds open (2 and 3 from the site, which names no
    // company, and clara's 4), not of the one row in the file.
    const TBook companies = ReadBook(xlsx, 2);
    EXPECT_EQ(companies.sheets,
              (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Компании"), QStringLiteral("Динамика")}));
    ASSERT_EQ(companies.rows.size(), 2);
    EXPECT_EQ(companies.rows[0].mid(0, 7), (QStringList{"", "2", "0", "1", "60000", "", "RUB"}));
    EXPECT_EQ(companies.rows[1].mid(0, 4), (QStringList{m_team.value(CardUrl(4)).FirmName, "1", "0", "0"}));
    EXPECT_EQ(companies.rows[1].value(10), m_team.value(CardUrl(4)).VacName);
    EXPECT_EQ(companies.rows[1].value(11), CardUrl(4));
    EXPECT_EQ(Texts(ErrLines(second.err)).last(),
              QStringLiteral(": Итого: выгружено из общей базы 1, новых 0, изменилось 1"));

    const QStringList files = BorisFiles(QStringLiteral("results-*"));
    const TCliResult third = BorisExports({QStringLiteral("--only-new")});
    ASSERT_TRUE(third.finished);
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    EXPECT_TRUE(third.out.isEmpty()) << third.out.toStdString();
    EXPECT_EQ(Texts(ErrLines(third.err)).mid(1),
              (QStringList{QStringLiteral(": Новых вакансий нет"),
                           QStringLiteral(": Итого: выгружено из общей базы 0, новых 0, изменилось 0")}));
    EXPECT_EQ(BorisFiles(QStringLiteral("results-*")), files);
    ExpectLogFileOf(third);
    EXPECT_EQ(m_site.Targets().size(), requests);
    EXPECT_EQ(TJournal::Open(BorisJournal())->DeliveredRuns().size(), 2);
}

// The export's "Динамика" is the team's: every member's complete runs in the order the team received
// them. anna's run shows what her delivery counted, clara's two (no delivery, no figures) only their
// date, and dan's the figures his program pushed with it, exactly.
TEST_F(CliTeamExportTest, TheTrendComesFromEveryMembersCompleteRunsInTheTeam) {
    auto store = TTeamStore::Connect(m_database.conninfo);
    TTeamObservation dan{{QStringLiteral("da0a0000-0000-4000-8000-000000000001"), QStringLiteral("dan@desk")},
                         m_address,
                         QDateTime::currentDateTimeUtc(),
                         {CardUrl(2), CardUrl(3), CardUrl(4)}};
    dan.figures = TRunFigures{3, 1, 1, 1, 60000, 82500.5, QStringLiteral("RUB")};
    ASSERT_TRUE(store->PushObservation(dan));
    const QList<TTeamTrendRow> trend = store->Trend(m_address);
    ASSERT_EQ(trend.size(), 4);

    const TCliResult boris = BorisExports();
    ASSERT_TRUE(boris.finished);
    ASSERT_EQ(boris.exitCode, 0) << boris.err.toStdString();
    QString csv;
    QString xlsx;
    ExpectPair(boris, csv, xlsx);
    const int sheet = int(ReadBook(xlsx, 1).sheets.indexOf(QStringLiteral("Динамика"))) + 1;
    ASSERT_GT(sheet, 0) << ReadBook(xlsx, 1).sheets.join(u',').toStdString();
    const QList<QStringList> rows = ReadBook(xlsx, sheet).rows;
    ASSERT_EQ(rows.size(), 4);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // By the server's clock, in this desktop's local time.
        EXPECT_NEAR(rows[i].value(0).toDouble(), SheetSerial(trend[i].receivedAt.toLocalTime()), 1e-7);
    }
    // anna's run: her delivery's new, changed and closed.
    EXPECT_EQ(rows[0].mid(2, 3), (QStringList{QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("0")}));
    for (const int i : {1, 2})
        EXPECT_EQ(rows[i].mid(1, 7), QStringList(7, QString())) << i;
    EXPECT_EQ(rows[3].mid(1, 4),
              (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_EQ(rows[3].value(5).toDouble(), 60000);
    EXPECT_EQ(rows[3].value(6).toDouble(), 82500.5);
    EXPECT_EQ(rows[3].value(7), QStringLiteral("RUB"));
}

// A run in a team shows the team's trend too, with its own complete run last: the team hears of it only
// after its workbook.
TEST_F(CliTeamExportTest, ARunInATeamShowsTheTeamsTrendWithItsOwnRunLast) {
    TTeamObservation dan{{QStringLiteral("da0a0000-0000-4000-8000-000000000002"), QStringLiteral("dan@desk")},
                         m_address,
                         QDateTime::currentDateTimeUtc(),
                         {CardUrl(2), CardUrl(3)}};
    dan.figures = TRunFigures{2, 0, 1, 1, std::nullopt, std::nullopt, QString()};
    ASSERT_TRUE(TTeamStore::Connect(m_database.conninfo)->PushObservation(dan));
    const TCliResult anna = AnnaRuns();
    ASSERT_TRUE(anna.finished);
    ASSERT_EQ(anna.exitCode, 0) << anna.err.toStdString();
    const QStringList books =
        QDir(m_dirs.Files()).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files, QDir::Name);
    ASSERT_EQ(books.size(), 2);
    const QString xlsx = QDir(m_dirs.Files()).filePath(books.last());
    const int sheet = int(ReadBook(xlsx, 1).sheets.indexOf(QStringLiteral("Динамика"))) + 1;
    ASSERT_GT(sheet, 0) << ReadBook(xlsx, 1).sheets.join(u',').toStdString();
    const QList<QStringList> rows = ReadBook(xlsx, sheet).rows;
    // anna's first run, clara's two, dan's, and this one: the site shows cards 1 to 3 as before.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[3].mid(1, 4),
              (QStringList{QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_EQ(rows[4].mid(2, 3), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].value(0).toDouble(), rows[i].value(0).toDouble()) << i;
}

// A team database that cannot be read: exit 1, its reason on one line without the settings file's
// password, and nothing written, not even the journal.
TEST_F(CliTeamTest, ATeamExportFromADatabaseThatCannotBeReadWritesNothing) {
    ASSERT_TRUE(m_dirs.ready);
    WriteSettings(
        QStringLiteral("host=127.0.0.1 port=%1 user=nobody dbname=none password=Sekr3t").arg(FreeLoopbackPort()));
    const TCliResult run = Run({QStringLiteral("--team-export"), QStringLiteral("-d"), m_dirs.Files(), kAddress});
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Парсер Velmora/velmora.conf"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    const QStringList lines = ErrLines(run.err);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("velmora-cli: the team database cannot be read: ")))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("Sekr3t")));
    EXPECT_TRUE(QDir(m_dirs.Files()).isEmpty());
    EXPECT_FALSE(QFile::exists(JournalPath()));
}

} // namespace
