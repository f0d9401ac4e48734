// --team-daily against a PostgreSQL server of the test's own and the local fixture site: several
// programs over the team's searches, each search run once; a second invocation the same day; a program
// killed mid-search, one whose search is taken over, one ended by a signal; and the refusals.
#include "cli/CliProcess.h"

#include "cli/LeaseKeeper.h"

#include "journal/Journal.h"
#include "support/FixtureSite.h"
#include "support/PostgresServer.h"
#include "support/TestTime.h"
#include "support/WorkbookReader.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <csignal>

using namespace testsupport;

namespace {

const QString kNothingDue = QStringLiteral(": Все поиски команды уже собраны");
const QString kTakenOver = QStringLiteral(": Этот поиск уже собирает другой компьютер команды");
const QString kStarted = QStringLiteral(": Начинаем работу.");
const QString kWaiting = QStringLiteral(": Ждём, пока другой компьютер команды закончит свой поиск");
const QByteArray kTryHelp = "Try 'velmora-cli --help' for more information.\n";

// The list page of search k and its cards' numbers: 10k + 1 ... 10k + n.
QByteArray ListTarget(int k) {
    return QStringLiteral("/vacancy/?q=s%1").arg(k).toLatin1();
}
QList<int> CardsOf(int k, int n) {
    QList<int> cards;
    for (int i = 1; i <= n; ++i)
        cards.append(10 * k + i);
    return cards;
}

// One desktop of the team: a user, a journal and a folder for the files of its own.
struct TDesktop {
    explicit TDesktop(QString name) : user(std::move(name)) {}
    QString user;
    QTemporaryDir data;
    QTemporaryDir files;
    QString Journal() const { return data.path() + QStringLiteral("/Парсер Velmora/journal.sqlite"); }
    QStringList Results() const {
        return QDir(files.path()).entryList({QStringLiteral("results-*.csv")}, QDir::Files, QDir::Name);
    }
};

class CliTeamDailyTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        ASSERT_TRUE(m_dirs.ready);
        ASSERT_TRUE(m_home.isValid());
        SharedPostgresServer().Start();
        database = std::make_unique<TTeamDatabase>();
        // The fixture site is on 127.0.0.1: the team's searches are allowed there.
        const QString dir = m_config.path() + QStringLiteral("/Парсер Velmora");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile settings(dir + QStringLiteral("/velmora.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[team]\nhosts = 127.0.0.1\n");
    }

    // Search k with `n` cards, in the team's list.
    QString AddSearch(int k, int n = 2) {
        TListPage list;
        list.vacancyCount = QString::number(n);
        for (const int card : CardsOf(k, n)) {
            list.items.append(
                {site.Url(QString::fromLatin1(TFixtureSite::CardTarget(card))), QStringLiteral("Повар %1").arg(card)});
            if (!m_served.contains(card))
                ServeCard(card);
        }
        site.Serve(ListTarget(k), OkResponse(ListPageHtml(list)));
        const QString address = site.Url(QString::fromLatin1(ListTarget(k)));
        TTeamSearches::Connect(database->conninfo)->Add(address, QStringLiteral("anna@test"));
        return address;
    }
    void ServeCard(int card, const QList<TTestHandler>& before = {}) {
        TCardPage page;
        page.title = QStringLiteral("Повар %1").arg(card);
        page.contact = TContactPerson{QStringLiteral("Анна"), QString::number(card), QString()};
        QList<TTestHandler> answers = before;
        answers.append(Respond(OkResponse(CardPageHtml(page))));
        site.Serve(TFixtureSite::CardTarget(card), answers);
        m_served.insert(card);
    }
    // A card whose first request is answered only once the test lets it go.
    void HoldCard(int card) {
        ServeCard(card, {[this, card](TTestConnection& c) {
                      while (!m_letGo && c.Pause(10)) {
                      }
                      TCardPage page;
                      page.title = QStringLiteral("Повар %1").arg(card);
                      c.Write(OkResponse(CardPageHtml(page)));
                  }});
    }
    void LetGo() { m_letGo = true; }

    // --team-daily on `desktop`, with `more` arguments, started.
    void Start(TCliProcess& process, TDesktop& desktop, const QStringList& more = {}) {
        process.SetEnv(QStringLiteral("HOME"), m_home.path());
        process.SetEnv(QStringLiteral("XDG_DATA_HOME"), desktop.data.path());
        process.SetEnv(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        process.SetEnv(QStringLiteral("USER"), desktop.user);
        for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
            process.SetEnv(it.key(), it.value());
        QStringList args = {QStringLiteral("--team-daily"), QStringLiteral("--team-db"), database->conninfo,
                            QStringLiteral("-d"), desktop.files.path()};
        if (m_ownPace)
            args.append(QStringLiteral("--own-pace"));
        ASSERT_TRUE(process.Start(m_dirs.Work(), args + more));
    }
    TCliResult Run(TDesktop& desktop, const QStringList& more = {}) {
        TCliProcess process;
        Start(process, desktop, more);
        TCliResult result;
        result.finished = process.WaitFinished(int(ScaledMs(60000)));
        result.crashed = process.Crashed();
        result.exitCode = process.ExitCode();
        result.out = process.Out();
        result.err = process.Err();
        return result;
    }
    // A lease of `leaseMs`, renewed every third of it, given up after two thirds without a renewal.
    void ShortLease(int leaseMs) {
        m_env.insert(QStringLiteral("VELMORA_TEST_LEASE_MS"), QString::number(leaseMs));
        m_env.insert(QStringLiteral("VELMORA_TEST_LEASE_RENEW_MS"), QString::number(leaseMs / 3));
        m_env.insert(QStringLiteral("VELMORA_TEST_LEASE_GIVE_UP_MS"), QString::number(2 * leaseMs / 3));
    }

    qsizetype Asked(const QByteArray& target) const { return site.Targets().count(target); }
    qsizetype AskedCard(int card) const { return Asked(TFixtureSite::CardTarget(card)); }
    // Rows of a query on the team's database, each row's columns joined by "|".
    QStringList Team(const QString& sql) const {
        QStringList rows;
        for (const QStringList& row : database->Exec(sql))
            rows.append(row.join(u'|'));
        return rows;
    }
    // How many of the team's runs and complete runs each search has, in the order of k.
    QStringList RunsPerSearch(const QList<int>& ks) const {
        QStringList counts;
        for (const int k : ks) {
            const QString search = site.Url(QString::fromLatin1(ListTarget(k)));
            counts.append(Team(QStringLiteral("SELECT (SELECT count(*) FROM runs WHERE search = '%1') || '/' || "
                                              "(SELECT count(*) FROM observations WHERE search = '%1')")
                                   .arg(search))
                              .value(0));
        }
        return counts;
    }
    // [team] full_every_days in the settings file every desktop here reads, beside the hosts it allows.
    void FullEveryDays(int days) const {
        QFile file(m_config.path() + QStringLiteral("/Парсер Velmora/velmora.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[team]\nhosts = 127.0.0.1\nfull_every_days = " + QByteArray::number(days) + "\n");
    }
    // The database server's now() moved on by `shift` for the team's role (shadowed in the public
    // schema, which its search path puts first), as the days pass for the programs started after it.
    void ShiftServersNow(const QString& shift) const {
        database->Exec(QStringLiteral("CREATE OR REPLACE FUNCTION public.now() RETURNS timestamptz LANGUAGE sql AS "
                                      "$$ SELECT pg_catalog.now() %1 $$; "
                                      "ALTER ROLE \"%2\" SET search_path = public, pg_catalog")
                           .arg(shift, database->role));
    }
    // velmora-cli with `args` on `desktop`, the team's database given, to its end.
    TCliResult Command(TDesktop& desktop, const QStringList& args) {
        TCliProcess process;
        process.SetEnv(QStringLiteral("HOME"), m_home.path());
        process.SetEnv(QStringLiteral("XDG_DATA_HOME"), desktop.data.path());
        process.SetEnv(QStringLiteral("USER"), desktop.user);
        TCliResult result;
        if (!process.Start(m_dirs.Work(), args + QStringList{QStringLiteral("--team-db"), database->conninfo}))
            return result;
        result.finished = process.WaitFinished(int(ScaledMs(60000)));
        result.exitCode = process.ExitCode();
        result.out = process.Out();
        result.err = process.Err();
        return result;
    }
    // --team-export of `search` on `desktop`, with `more` arguments.
    TCliResult Export(TDesktop& desktop, const QString& search, const QStringList& more = {}) {
        return Command(desktop,
                       QStringList{QStringLiteral("--team-export"), QStringLiteral("-d"), desktop.files.path()} + more +
                           QStringList{search});
    }

    // Whether anybody holds a search's lease now, by the server's clock.
    bool AnyLeaseLive() const {
        return Team(QStringLiteral("SELECT count(*) FROM team_searches WHERE held_until > now()")) !=
               QStringList{QStringLiteral("0")};
    }

    TFixtureSite site;
    std::unique_ptr<TTeamDatabase> database;
    TCliWorkDirs m_dirs;
    QTemporaryDir m_home;
    QTemporaryDir m_config;
    QHash<QString, QString> m_env;
    QSet<int> m_served;
    // Without the team's pace of a second between any two requests, where the test is not about it.
    bool m_ownPace = false;
    std::atomic<bool> m_letGo = false;
};

// Two desktops start at the same moment over three searches: each search is run by exactly one of them,
// once, and both exit 0.
TEST_F(CliTeamDailyTest, TwoProgramsStartedAtOnceRunEachSearchOnce) {
    const QList<int> ks = {1, 2, 3};
    for (const int k : ks)
        AddSearch(k);
    TDesktop anna(QStringLiteral("anna"));
    TDesktop boris(QStringLiteral("boris"));
    TCliProcess first;
    TCliProcess second;
    Start(first, anna);
    Start(second, boris);
    ASSERT_TRUE(first.WaitFinished(int(ScaledMs(60000)))) << first.ErrText().toStdString();
    ASSERT_TRUE(second.WaitFinished(int(ScaledMs(60000)))) << second.ErrText().toStdString();
    EXPECT_EQ(first.ExitCode(), 0) << first.ErrText().toStdString();
    EXPECT_EQ(second.ExitCode(), 0) << second.ErrText().toStdString();

    for (const int k : ks) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Asked(ListTarget(k)), 1);
        for (const int card : CardsOf(k, 2))
            EXPECT_EQ(AskedCard(card), 1) << card;
    }
    EXPECT_EQ(RunsPerSearch(ks), (QStringList{"1/1", "1/1", "1/1"}));
    // Between them, one result per search, each named on its program's standard output.
    EXPECT_EQ(anna.Results().size() + boris.Results().size(), 3);
    const QStringList started = Texts(ErrLines(first.Err())) + Texts(ErrLines(second.Err()));
    EXPECT_EQ(started.count(kStarted), 3) << started.join(u'\n').toStdString();
    EXPECT_EQ(QString::fromUtf8(first.Out() + second.Out()).count(QStringLiteral(".csv\n")), 3);
    EXPECT_FALSE(AnyLeaseLive()) << "each search's lease is given up when its run is over";
}

// Search 1's cards are in the team's record already, but no complete run of it: it is due, and its
// only-new run finds nothing new, which still counts as the team's complete run. The same day another
// desktop finds nothing due and asks nothing of the site; --every 0 runs all three again.
TEST_F(CliTeamDailyTest, ASecondInvocationTheSameDayRunsNothingUnlessEveryIsZero) {
    // Every run only-new: a search never run in full would otherwise be run in full first.
    FullEveryDays(0);
    const QList<int> ks = {1, 2, 3};
    for (const int k : ks)
        AddSearch(k);
    {
        const QString search = site.Url(QString::fromLatin1(ListTarget(1)));
        QList<VacancyRow> rows;
        for (const int card : CardsOf(1, 2))
            rows.append({site.Url(QString::fromLatin1(TFixtureSite::CardTarget(card))),
                         QStringLiteral("Повар %1").arg(card),
                         {},
                         {},
                         {},
                         {},
                         {},
                         {}});
        const QDateTime at = QDateTime::currentDateTime().addDays(-3);
        TTeamStore::Connect(database->conninfo)
            ->Push({{QStringLiteral("c4d2e1f0-0000-4000-8000-000000000001"), QStringLiteral("vera@test")},
                    {search, at.addSecs(-60), at, 2, 2, 0, QStringLiteral("/home/vera/r.csv")},
                    rows});
    }
    TDesktop anna(QStringLiteral("anna"));
    const TCliResult daily = Run(anna);
    ASSERT_TRUE(daily.finished);
    EXPECT_EQ(daily.exitCode, 0) << daily.err.toStdString();
    EXPECT_EQ(Asked(ListTarget(1)), 1);
    for (const int card : CardsOf(1, 2))
        EXPECT_EQ(AskedCard(card), 0) << "the team has it: only new";
    EXPECT_TRUE(Texts(ErrLines(daily.err)).contains(QStringLiteral(": Новых вакансий нет"))) << daily.err.toStdString();
    EXPECT_EQ(anna.Results().size(), 2);
    EXPECT_EQ(RunsPerSearch(ks), (QStringList{"1/1", "1/1", "1/1"}));

    TDesktop boris(QStringLiteral("boris"));
    const qsizetype before = site.Targets().size();
    const TCliResult again = Run(boris);
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(Texts(ErrLines(again.err)), QStringList{kNothingDue}) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
    EXPECT_EQ(site.Targets().size(), before);
    EXPECT_TRUE(boris.Results().isEmpty());
    // --quiet keeps it to itself.
    const TCliResult quiet = Run(boris, {QStringLiteral("-q")});
    ASSERT_TRUE(quiet.finished);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();

    const TCliResult everyZero = Run(boris, {QStringLiteral("--every"), QStringLiteral("0")});
    ASSERT_TRUE(everyZero.finished);
    EXPECT_EQ(everyZero.exitCode, 0) << everyZero.err.toStdString();
    for (const int k : ks)
        EXPECT_EQ(Asked(ListTarget(k)), 2) << k;
    EXPECT_EQ(Texts(ErrLines(everyZero.err)).count(kStarted), 3) << everyZero.err.toStdString();
    // Nothing new anywhere, and the observations say the team saw each search again.
    EXPECT_TRUE(boris.Results().isEmpty());
    EXPECT_EQ(RunsPerSearch(ks), (QStringList{"1/2", "1/2", "1/2"}));
}

// A run whose delivery only waits in the journal to go up (the team database was away when it ended)
// has collected its search: --team-daily pushes it before it claims, and does not run the search again.
TEST_F(CliTeamDailyTest, TheOutboxIsPushedBeforeTheClaimSoThatItsSearchIsNotRunAgain) {
    m_ownPace = true;
    const QString search = AddSearch(1, 2);
    TDesktop anna(QStringLiteral("anna"));
    {
        TCliProcess away;
        away.SetEnv(QStringLiteral("HOME"), m_home.path());
        away.SetEnv(QStringLiteral("XDG_DATA_HOME"), anna.data.path());
        away.SetEnv(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        away.SetEnv(QStringLiteral("USER"), anna.user);
        ASSERT_TRUE(
            away.Start(m_dirs.Work(), {QStringLiteral("--team-db"),
                                       QStringLiteral("host=127.0.0.1 port=%1 user=u dbname=d").arg(FreeLoopbackPort()),
                                       QStringLiteral("--own-pace"), QStringLiteral("-d"), anna.files.path(), search}));
        ASSERT_TRUE(away.WaitFinished(int(ScaledMs(60000)))) << away.ErrText().toStdString();
        ASSERT_EQ(away.ExitCode(), 0) << away.ErrText().toStdString();
    }
    ASSERT_EQ(TJournal::Open(anna.Journal())->TeamDeliveryCount(), 1) << "kept for the team";
    ASSERT_EQ(Asked(ListTarget(1)), 1);

    const TCliResult daily = Run(anna);
    ASSERT_TRUE(daily.finished);
    EXPECT_EQ(daily.exitCode, 0) << daily.err.toStdString();
    EXPECT_EQ(Texts(ErrLines(daily.err)), QStringList{kNothingDue}) << daily.err.toStdString();
    EXPECT_EQ(Asked(ListTarget(1)), 1) << "the search the journal's delivery collected is not run again";
    EXPECT_EQ(RunsPerSearch({1}), QStringList{"1/1"});
    const std::unique_ptr<TJournal> journal = TJournal::Open(anna.Journal());
    EXPECT_EQ(journal->TeamDeliveryCount() + journal->TeamObservationCount(), 0);
}

// A search whose list page fails ends without a result: the exit status says so, and the invocation
// does not take the search up a second time; the search after it still runs.
TEST_F(CliTeamDailyTest, ASearchThatFailsIsTriedOnceAndTheStatusIsOne) {
    m_ownPace = true;
    site.Serve(ListTarget(1), QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
    TTeamSearches::Connect(database->conninfo)
        ->Add(site.Url(QString::fromLatin1(ListTarget(1))), QStringLiteral("anna@test"));
    AddSearch(2);
    TDesktop anna(QStringLiteral("anna"));
    const TCliResult daily = Run(anna);
    ASSERT_TRUE(daily.finished);
    EXPECT_EQ(daily.exitCode, 1) << daily.err.toStdString();
    EXPECT_EQ(Texts(ErrLines(daily.err)).count(kStarted), 2) << daily.err.toStdString();
    EXPECT_EQ(RunsPerSearch({1, 2}), (QStringList{"0/0", "1/1"}));
    EXPECT_EQ(anna.Results().size(), 1);
}

// A desktop killed mid-search leaves its lease: a --team-daily started meanwhile finds nothing to claim,
// waits for the lease (saying so once) and takes the search up the same morning once it has expired,
// instead of leaving it for the next day. On the killed desktop, that run starts afresh and drops what
// the killed one left in the journal.
TEST_F(CliTeamDailyTest, ASearchOfAKilledProgramIsTakenUpAfreshOnceItsLeaseHasExpired) {
    m_ownPace = true;
    ShortLease(int(ScaledMs(4000)));
    AddSearch(1, 3);
    HoldCard(12);
    TDesktop anna(QStringLiteral("anna"));
    {
        TCliProcess killed;
        Start(killed, anna);
        ASSERT_TRUE(killed.WaitFor([this] { return AskedCard(12) == 1; }, int(ScaledMs(30000))))
            << killed.ErrText().toStdString();
        killed.Signal(SIGKILL);
        ASSERT_TRUE(killed.WaitFinished());
    }
    ASSERT_TRUE(TJournal::Open(anna.Journal())->TakeResumable(site.Url(QString::fromLatin1(ListTarget(1)))))
        << "the killed run is in its journal";

    LetGo();
    TCliProcess takingUp;
    Start(takingUp, anna);
    ASSERT_TRUE(
        takingUp.WaitFor([&] { return Texts(ErrLines(takingUp.Err())).contains(kWaiting); }, int(ScaledMs(30000))))
        << takingUp.ErrText().toStdString();
    ASSERT_TRUE(AnyLeaseLive()) << "the machine took longer than the lease; nothing was shown";
    EXPECT_EQ(Asked(ListTarget(1)), 1) << "nothing is asked while the lease lives";
    ASSERT_TRUE(takingUp.WaitFinished(int(ScaledMs(60000)))) << takingUp.ErrText().toStdString();
    EXPECT_EQ(takingUp.ExitCode(), 0) << takingUp.ErrText().toStdString();
    const QStringList texts = Texts(ErrLines(takingUp.Err()));
    EXPECT_EQ(texts.count(kWaiting), 1) << takingUp.ErrText().toStdString();
    EXPECT_FALSE(texts.contains(kNothingDue)) << takingUp.ErrText().toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("Продолжаем")).isEmpty()) << takingUp.ErrText().toStdString();
    EXPECT_EQ(AskedCard(11), 2) << "afresh: the card the killed run had is asked for again";
    EXPECT_EQ(AskedCard(13), 1);
    EXPECT_EQ(RunsPerSearch({1}), QStringList{"1/1"});
    EXPECT_FALSE(TJournal::Open(anna.Journal())->TakeResumable(site.Url(QString::fromLatin1(ListTarget(1)))))
        << "the killed run is dropped, not left for a later start";
}

// A colleague's live lease on a due search keeps --team-daily waiting on its event loop: each of the
// signals still ends it at once with its status, and asks nothing of the site. Once the colleague's run
// has reached the team (the search no longer due), the wait ends with nothing more to run.
TEST_F(CliTeamDailyTest, AWaitForAColleaguesSearchAnswersSignalsAndEndsWhenTheSearchIsCollected) {
    m_ownPace = true;
    const QString search = AddSearch(1, 2);
    const auto holdForColleague = [&](int seconds) {
        ASSERT_EQ(Team(QStringLiteral("UPDATE team_searches SET held_by = 'carl@elsewhere', held_until = now() + "
                                      "interval '%1 seconds', token = nextval('search_claims') RETURNING 1")
                           .arg(seconds)),
                  QStringList{QStringLiteral("1")});
    };
    holdForColleague(3600);
    const struct {
        const char* name;
        int signal;
        int exitCode;
    } cases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDesktop anna(QStringLiteral("anna"));
        TCliProcess process;
        Start(process, anna);
        ASSERT_TRUE(
            process.WaitFor([&] { return Texts(ErrLines(process.Err())).contains(kWaiting); }, int(ScaledMs(30000))))
            << process.ErrText().toStdString();
        process.Signal(c.signal);
        ASSERT_TRUE(process.WaitFinished(int(ScaledMs(5000)))) << "still waiting after " << c.name;
        EXPECT_FALSE(process.Crashed());
        EXPECT_EQ(process.ExitCode(), c.exitCode) << process.ErrText().toStdString();
    }
    EXPECT_EQ(Asked(ListTarget(1)), 0);
    EXPECT_EQ(Team(QStringLiteral("SELECT held_by FROM team_searches")), QStringList{"carl@elsewhere"});

    // The colleague's run reaches the team while the lease still lives a little.
    holdForColleague(int(ScaledMs(3000)) / 1000);
    TDesktop anna(QStringLiteral("anna"));
    TCliProcess process;
    Start(process, anna);
    ASSERT_TRUE(
        process.WaitFor([&] { return Texts(ErrLines(process.Err())).contains(kWaiting); }, int(ScaledMs(30000))))
        << process.ErrText().toStdString();
    auto store = TTeamStore::Connect(database->conninfo);
    store->PushObservation({{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("carl@elsewhere")},
                            search,
                            QDateTime::currentDateTimeUtc().addSecs(-60),
                            {}});
    database->Exec(QStringLiteral("UPDATE team_searches SET held_by = NULL, held_until = NULL"));
    ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000)))) << process.ErrText().toStdString();
    EXPECT_EQ(process.ExitCode(), 0) << process.ErrText().toStdString();
    EXPECT_EQ(Asked(ListTarget(1)), 0);
    EXPECT_TRUE(anna.Results().isEmpty());
}

// Searches written into the team's list by hand or by an older program that are no https address on
// the site's hosts are passed over with one line each, the address escaped, and never requested; the
// others run as usual, and the passed-over ones are left to nobody.
TEST_F(CliTeamDailyTest, ASearchThatIsNoHttpsAddressOnTheSitesHostsIsPassedOverAndNeverRequested) {
    m_ownPace = true;
    AddSearch(1, 2);
    const QString plain =
        site.Url(QString::fromLatin1(ListTarget(2))).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    const QString elsewhere = QStringLiteral("https://evil.example/vacancy/?q=x");
    const QString escaping = site.Url(QStringLiteral("/vacancy/?q=s3\t\x1b[2J"));
    for (const QString& bad : {plain, elsewhere, escaping})
        database->Exec(QStringLiteral("INSERT INTO team_searches (search, added_by, added_at) VALUES (%1, 'old@x', "
                                      "now())")
                           .arg(QStringLiteral("E'") + QString(bad).replace(u'\'', QStringLiteral("''")) + u'\''));
    TDesktop anna(QStringLiteral("anna"));
    const TCliResult run = Run(anna);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString lead = QStringLiteral(": Поиск команды пропущен, это не https-адрес сайта: ");
    const QStringList passedOver = Texts(ErrLines(run.err)).filter(lead);
    EXPECT_EQ(passedOver, (QStringList{lead + plain, lead + elsewhere,
                                       lead + site.Url(QStringLiteral("/vacancy/?q=s3\\t\\x1b[2J"))}))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains('\x1b'));
    EXPECT_EQ(anna.Results().size(), 1);
    EXPECT_EQ(RunsPerSearch({1}), QStringList{"1/1"});
    const QList<QByteArray> targets = site.Targets();
    EXPECT_EQ(std::count_if(targets.cbegin(), targets.cend(),
                            [](const QByteArray& target) { return target.startsWith("/vacancy/?q="); }),
              1)
        << "only the list of search 1";
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM team_searches WHERE held_until > now()")),
              QStringList{QStringLiteral("0")});
}

// The search is taken over in the database while the program waits for a card: it stops before its next
// request, says so in a log line, delivers nothing, and exits 0.
TEST_F(CliTeamDailyTest, AProgramWhoseSearchIsTakenOverStopsAndDeliversNothing) {
    m_ownPace = true;
    const int leaseMs = int(ScaledMs(3000));
    ShortLease(leaseMs);
    AddSearch(1, 4);
    HoldCard(12);
    TDesktop anna(QStringLiteral("anna"));
    TCliProcess process;
    Start(process, anna);
    ASSERT_TRUE(process.WaitFor([this] { return AskedCard(12) == 1; }, int(ScaledMs(30000))))
        << process.ErrText().toStdString();
    ASSERT_EQ(Team(QStringLiteral("UPDATE team_searches SET held_by = 'boris@elsewhere', held_until = now() + "
                                  "interval '1 hour', token = nextval('search_claims') WHERE held_by IS NOT NULL "
                                  "RETURNING 1")),
              QStringList{QStringLiteral("1")});
    // Past the time the program goes on without a renewal: by then either a renewal has found the search
    // another's, or none has gone through since before the take-over. Either way the search is lost.
    PumpFor(2 * leaseMs / 3 + 100);
    LetGo();
    ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000)))) << process.ErrText().toStdString();
    EXPECT_EQ(process.ExitCode(), 0) << process.ErrText().toStdString();
    const QStringList lines = ErrLines(process.Err());
    EXPECT_EQ(Texts(lines).count(kTakenOver), 1) << process.ErrText().toStdString();
    // In the log's line format: the time stamp, then the text.
    for (const QString& line : lines) {
        if (line.endsWith(kTakenOver)) {
            EXPECT_GT(line.size(), kTakenOver.size()) << line.toStdString();
        }
    }
    EXPECT_EQ(AskedCard(13), 0);
    EXPECT_EQ(AskedCard(14), 0);
    EXPECT_TRUE(process.Out().isEmpty()) << process.Out().toStdString();
    EXPECT_TRUE(anna.Results().isEmpty());
    EXPECT_EQ(RunsPerSearch({1}), QStringList{"0/0"});
    const std::unique_ptr<TJournal> journal = TJournal::Open(anna.Journal());
    EXPECT_EQ(journal->TeamDeliveryCount() + journal->TeamObservationCount(), 0);
    EXPECT_TRUE(journal->DeliveredRuns().isEmpty());
    EXPECT_EQ(Team(QStringLiteral("SELECT held_by FROM team_searches")), QStringList{"boris@elsewhere"})
        << "the program gives up only what is still its own";
}

// SIGTERM, SIGINT and SIGHUP stop the run and give its lease up: another program claims the search at
// once, long before the lease would have expired.
TEST_F(CliTeamDailyTest, ASignalThatStopsTheRunGivesItsLeaseUp) {
    const struct {
        const char* name;
        int signal;
        int exitCode;
    } cases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}};
    m_ownPace = true;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A search of its own for each case, the only one due.
        ++k;
        AddSearch(k, 3);
        m_letGo = false;
        HoldCard(10 * k + 2);
        TDesktop anna(QStringLiteral("anna"));
        TCliProcess process;
        Start(process, anna);
        ASSERT_TRUE(process.WaitFor([&] { return AskedCard(10 * k + 2) == 1; }, int(ScaledMs(30000))))
            << process.ErrText().toStdString();
        ASSERT_TRUE(AnyLeaseLive());
        process.Signal(c.signal);
        ASSERT_TRUE(WaitUntil([this] { return !AnyLeaseLive(); }, int(ScaledMs(20000))))
            << "the shipped lease of a minute is still held";
        TDesktop boris(QStringLiteral("boris"));
        LetGo();
        const TCliResult other = Run(boris);
        ASSERT_TRUE(other.finished);
        EXPECT_EQ(other.exitCode, 0) << other.err.toStdString();
        EXPECT_EQ(Asked(ListTarget(k)), 2);
        EXPECT_EQ(boris.Results().size(), 1) << other.err.toStdString();
        ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000))));
        EXPECT_FALSE(process.Crashed());
        EXPECT_EQ(process.ExitCode(), c.exitCode) << process.ErrText().toStdString();
        EXPECT_TRUE(anna.Results().isEmpty());
    }
}

// The renewals keep the lease while the worker waits on a request longer than the lease itself: the run
// delivers. With the server away for longer than the program goes on without a renewal, the run stops
// before its next request and delivers nothing, whatever the server says once it is back.
TEST_F(CliTeamDailyTest, TheLeaseOutlivesALongRequestButNotTheServersAbsence) {
    const int leaseMs = int(ScaledMs(1500));
    ShortLease(leaseMs);
    m_ownPace = true;
    const struct {
        const char* name;
        bool serverAway;
    } cases[] = {{"a request longer than the lease", false}, {"the server away", true}};
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++k;
        AddSearch(k, 3);
        m_letGo = false;
        HoldCard(10 * k + 2);
        TDesktop anna(QStringLiteral("anna"));
        TCliProcess process;
        Start(process, anna);
        ASSERT_TRUE(process.WaitFor([&] { return AskedCard(10 * k + 2) == 1; }, int(ScaledMs(30000))))
            << process.ErrText().toStdString();
        if (c.serverAway)
            SharedPostgresServer().Stop();
        PumpFor(2 * leaseMs);
        if (!c.serverAway) {
            EXPECT_TRUE(AnyLeaseLive()) << "renewed while the request hangs";
        }
        LetGo();
        if (c.serverAway) {
            ASSERT_TRUE(process.WaitFor([&] { return Texts(ErrLines(process.Err())).contains(kTakenOver); }))
                << process.ErrText().toStdString();
            SharedPostgresServer().Start();
        }
        ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000)))) << process.ErrText().toStdString();
        EXPECT_EQ(AskedCard(10 * k + 3), c.serverAway ? 0 : 1);
        EXPECT_EQ(anna.Results().size(), c.serverAway ? 0 : 1) << process.ErrText().toStdString();
        EXPECT_EQ(RunsPerSearch({k}), QStringList{c.serverAway ? "0/0" : "1/1"});
        // Away, the server may still be so when the program asks for the next due search: no status.
        if (!c.serverAway) {
            EXPECT_EQ(process.ExitCode(), 0) << process.ErrText().toStdString();
        }
    }
}

// The installed program keeps the lease of a minute, whatever the environment holds for the tests' copy.
TEST_F(CliTeamDailyTest, TheShippedProgramKeepsTheMinuteLease) {
    ShortLease(900);
    AddSearch(1, 2);
    HoldCard(11);
    TDesktop anna(QStringLiteral("anna"));
    TCliProcess process(ShippedCli());
    Start(process, anna);
    ASSERT_TRUE(process.WaitFor([this] { return AskedCard(11) == 1; }, int(ScaledMs(30000))))
        << process.ErrText().toStdString();
    EXPECT_EQ(Team(QStringLiteral("SELECT held_until > now() + interval '40 seconds' FROM team_searches")),
              QStringList{QStringLiteral("t")});
    LetGo();
    ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000)))) << process.ErrText().toStdString();
    EXPECT_EQ(process.ExitCode(), 0) << process.ErrText().toStdString();
    EXPECT_EQ(anna.Results().size(), 1);
}

// The server away when the run is about to deliver: the program cannot ask whether it still holds the
// search, goes by its own clock, delivers to its files and keeps the delivery to push. Meanwhile another
// desktop has claimed the search: when the kept delivery is pushed, it is not the team's run of the
// search (no run, no complete run), its cards reach the team's list, and the journal lets it go.
TEST_F(CliTeamDailyTest, ADeliveryKeptWhileTheServerWasAwayDoesNotCountOnceTheSearchIsAnothers) {
    m_ownPace = true;
    ShortLease(int(ScaledMs(9000)));
    const QString search = AddSearch(1, 2);
    HoldCard(12);
    TDesktop anna(QStringLiteral("anna"));
    TCliProcess process;
    Start(process, anna);
    ASSERT_TRUE(process.WaitFor([&] { return AskedCard(12) == 1; }, int(ScaledMs(30000))))
        << process.ErrText().toStdString();
    SharedPostgresServer().Stop();
    LetGo();
    ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000)))) << process.ErrText().toStdString();
    SharedPostgresServer().Start();
    ASSERT_EQ(anna.Results().size(), 1) << process.ErrText().toStdString();
    ASSERT_EQ(TJournal::Open(anna.Journal())->TeamDeliveryCount(), 1) << process.ErrText().toStdString();
    EXPECT_EQ(RunsPerSearch({1}), QStringList{QStringLiteral("0/0")});

    ASSERT_EQ(Team(QStringLiteral("UPDATE team_searches SET token = nextval('search_claims'), held_by = "
                                  "'boris@test', held_until = now() + interval '1 minute' RETURNING 1")),
              QStringList{QStringLiteral("1")});
    const TCliResult sync = Command(anna, {QStringLiteral("--sync")});
    ASSERT_TRUE(sync.finished);
    EXPECT_EQ(sync.exitCode, 0) << sync.err.toStdString();
    EXPECT_EQ(TJournal::Open(anna.Journal())->TeamDeliveryCount(), 0);
    EXPECT_EQ(TJournal::Open(anna.Journal())->TeamObservationCount(), 0);
    EXPECT_EQ(RunsPerSearch({1}), QStringList{QStringLiteral("0/0")});
    EXPECT_EQ(TTeamStore::Connect(database->conninfo)->Cards(search).size(), 2);
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM seen_cards")), QStringList{QStringLiteral("2")});
}

// A search is run in full once a week by the server's clock, so that the team sees its cards change: the
// first run asks for every card; the next day's only for new ones, so a card changed on the site since
// stays as the team had it; a week on, every card is asked again, and a colleague's --team-export
// --only-new gives the changed card as "изменилась".
TEST_F(CliTeamDailyTest, ASearchIsRunInFullOnceAWeekSoTheTeamSeesACardChange) {
    m_ownPace = true;
    const QString search = AddSearch(1, 2);
    const QString changedUrl = site.Url(QString::fromLatin1(TFixtureSite::CardTarget(11)));
    TDesktop anna(QStringLiteral("anna"));
    TDesktop boris(QStringLiteral("boris"));
    const auto day = [&](const char* name, const QString& runsSoFar) {
        SCOPED_TRACE(name);
        const TCliResult daily = Run(anna);
        ASSERT_TRUE(daily.finished);
        EXPECT_EQ(daily.exitCode, 0) << daily.err.toStdString();
        EXPECT_EQ(RunsPerSearch({1}), QStringList{runsSoFar}) << daily.err.toStdString();
    };

    day("the first run, never run in full before", QStringLiteral("1/1"));
    EXPECT_EQ(AskedCard(11), 1);
    EXPECT_EQ(AskedCard(12), 1);
    EXPECT_EQ(Team(QStringLiteral("SELECT full_run FROM observations")), QStringList{QStringLiteral("t")});
    const TCliResult first = Export(boris, search);
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();

    TCardPage changed;
    changed.title = QStringLiteral("Повар 11");
    changed.salary = QStringLiteral("от 90 000 руб.");
    changed.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("11"), QString()};
    site.Serve(TFixtureSite::CardTarget(11), OkResponse(CardPageHtml(changed)));

    ShiftServersNow(QStringLiteral("+ interval '25 hours'"));
    day("the next day, only new", QStringLiteral("1/2"));
    EXPECT_EQ(AskedCard(11), 1);
    auto team = TTeamStore::Connect(database->conninfo);
    EXPECT_TRUE(team->Cards(search).value(changedUrl).Salary.isEmpty());

    ShiftServersNow(QStringLiteral("+ interval '8 days'"));
    day("a week on, in full", QStringLiteral("2/3"));
    EXPECT_EQ(AskedCard(11), 2);
    EXPECT_EQ(AskedCard(12), 2);
    EXPECT_EQ(team->Cards(search).value(changedUrl).Salary, QStringLiteral("от 90 000 руб."));
    EXPECT_EQ(Team(QStringLiteral("SELECT full_run FROM observations ORDER BY received_at")),
              (QStringList{QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("t")}));

    const TCliResult second = Export(boris, search, {QStringLiteral("--only-new")});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QStringList paths = QString::fromUtf8(second.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(paths.size(), 2) << second.out.toStdString();
    const TBook book = ReadBook(paths[1], 1);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].value(0), changedUrl);
    EXPECT_EQ(book.rows[0].value(8), QStringLiteral("изменилась"));
}

struct TDailyUsageRow {
    const char* name;
    QStringList args;
    QByteArray errHas;
};

class CliTeamDailyUsageTest : public ::testing::TestWithParam<TDailyUsageRow> {
protected:
    QTemporaryDir m_home;
    TCliWorkDirs m_dirs;
};

// Refused with 2 before any server or site is asked: a bad --every, no team database, an address, or
// --every without --team-daily.
TEST_P(CliTeamDailyUsageTest, IsRefusedWithTwo) {
    ASSERT_TRUE(m_dirs.ready);
    TCliProcess process;
    process.SetEnv(QStringLiteral("HOME"), m_home.path());
    ASSERT_TRUE(process.Start(m_dirs.Work(), GetParam().args));
    ASSERT_TRUE(process.WaitFinished());
    EXPECT_EQ(process.ExitCode(), 2);
    EXPECT_TRUE(process.Out().isEmpty()) << process.Out().toStdString();
    EXPECT_TRUE(process.Err().startsWith("velmora-cli: " + GetParam().errHas)) << process.ErrText().toStdString();
    EXPECT_TRUE(process.Err().endsWith(kTryHelp)) << process.ErrText().toStdString();
}

const QString kSomeDb = QStringLiteral("host=127.0.0.1 port=9 dbname=none user=nobody");

const TDailyUsageRow kDailyUsageRows[] = {
    {"EveryNotANumber",
     {QStringLiteral("--team-daily"), QStringLiteral("--every"), QStringLiteral("daily"), QStringLiteral("--team-db"),
      kSomeDb},
     "--every needs a whole number of hours, 0 or more, not 'daily'"},
    {"EveryNegative",
     {QStringLiteral("--team-daily"), QStringLiteral("--every=-1"), QStringLiteral("--team-db"), kSomeDb},
     "--every needs a whole number of hours, 0 or more, not '-1'"},
    {"EveryAFraction",
     {QStringLiteral("--team-daily"), QStringLiteral("--every"), QStringLiteral("1.5"), QStringLiteral("--team-db"),
      kSomeDb},
     "--every needs a whole number of hours"},
    {"EveryEmpty",
     {QStringLiteral("--team-daily"), QStringLiteral("--every="), QStringLiteral("--team-db"), kSomeDb},
     "--every needs a whole number of hours"},
    {"EveryTooBig",
     {QStringLiteral("--team-daily"), QStringLiteral("--every"), QStringLiteral("99999999999"),
      QStringLiteral("--team-db"), kSomeDb},
     "--every needs a whole number of hours"},
    {"NoTeamDatabase", {QStringLiteral("--team-daily")}, "--team-daily needs a team database: give --team-db"},
    {"AnEmptyTeamDb",
     {QStringLiteral("--team-daily"), QStringLiteral("--team-db=")},
     "--team-daily needs a team database: give --team-db"},
    {"AnAddress",
     {QStringLiteral("--team-daily"), QStringLiteral("--team-db"), kSomeDb,
      QStringLiteral("https://velmora.example/vacancy/?q=x")},
     "--team-daily takes no list address"},
    {"EveryAlone",
     {QStringLiteral("--every"), QStringLiteral("5"), QStringLiteral("https://velmora.example/vacancy/?q=x")},
     "--every goes with --team-daily only"},
    {"WithSync",
     {QStringLiteral("--team-daily"), QStringLiteral("--sync"), QStringLiteral("--team-db"), kSomeDb},
     "--team-daily and --sync do not go together"},
    {"WithTheTeamsList",
     {QStringLiteral("--team-daily"), QStringLiteral("--team-searches"), QStringLiteral("--team-db"), kSomeDb},
     "--team-daily and --team-searches do not go together"},
    {"WithTheExport",
     {QStringLiteral("--team-daily"), QStringLiteral("--team-export"), QStringLiteral("--team-db"), kSomeDb,
      QStringLiteral("https://velmora.example/vacancy/?q=x")},
     "--team-daily and --team-export do not go together"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliTeamDailyUsageTest, ::testing::ValuesIn(kDailyUsageRows),
                         [](const ::testing::TestParamInfo<TDailyUsageRow>& info) { return info.param.name; });

// A team database that cannot be reached at the start: exit 75, which the timer's service tries again
// later; one that refuses the program (a wrong password) stays exit 1, as a later try would meet the same.
// Either way the reason is on one line, the settings file's password nowhere, and the site hears nothing.
TEST(CliTeamDailyUnreachableTest, ExitsTryLaterOnlyWhenTheDatabaseCannotBeReached) {
    REQUIRE_POSTGRES();
    SharedPostgresServer().Start();
    TTeamDatabase database;
    const struct {
        const char* name;
        QString teamDatabase;
        int exitCode;
        QString line;
    } cases[] = {
        {"nobody listening",
         QStringLiteral("host=127.0.0.1 port=%1 dbname=none user=nobody password=Sekr3t connect_timeout=5")
             .arg(FreeLoopbackPort()),
         75, QStringLiteral("velmora-cli: the team database cannot be reached: ")},
        {"a wrong password", database.conninfo + QStringLiteral(" password=Sekr3t"), 1,
         QStringLiteral("velmora-cli: the team database refused: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCliWorkDirs dirs;
        ASSERT_TRUE(dirs.ready);
        QTemporaryDir home;
        QTemporaryDir config;
        const QString dir = config.path() + QStringLiteral("/Парсер Velmora");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile settings(dir + QStringLiteral("/velmora.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[team]\nteam_database = %1\n").arg(c.teamDatabase).toUtf8());
        settings.close();
        TCliProcess process;
        process.SetEnv(QStringLiteral("HOME"), home.path());
        process.SetEnv(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        ASSERT_TRUE(process.Start(dirs.Work(), {QStringLiteral("--team-daily"), QStringLiteral("-d"), dirs.Files()}));
        ASSERT_TRUE(process.WaitFinished(int(ScaledMs(30000))));
        EXPECT_EQ(process.ExitCode(), c.exitCode);
        EXPECT_TRUE(process.Out().isEmpty());
        const QStringList lines = ErrLines(process.Err());
        ASSERT_EQ(lines.size(), 1) << process.ErrText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.line)) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QStringLiteral("Sekr3t"))) << lines[0].toStdString();
        EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("*")).isEmpty());
    }
}

// A laptop that slept past the give-up wakes with a claim its keeper must no longer vouch for, whether
// the server can be asked (and would still say so, nobody having claimed since) or not. The keeper's
// clock, which counts the sleep, is moved on to stand for one.
TEST(LeaseKeeperTest, ASleepPastTheGiveUpHoldsNothing) {
    REQUIRE_POSTGRES();
    SharedPostgresServer().Start();
    TTeamDatabase database;
    const QString search = QStringLiteral("https://www.velmora.ru/vacancy/?q=son");
    auto searches = TTeamSearches::Connect(database.conninfo);
    ASSERT_TRUE(searches->Add(search, QStringLiteral("ann@a")));
    const std::optional<TTeamClaim> claim = searches->ClaimDue(0, {}, QStringLiteral("ann@a"), 600000);
    ASSERT_TRUE(claim.has_value());
    const struct {
        const char* name;
        QString conninfo;
    } cases[] = {
        {"the server answers", database.conninfo},
        {"the server cannot be reached",
         QStringLiteral("host=127.0.0.1 port=%1 user=u dbname=d connect_timeout=2").arg(FreeLoopbackPort())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slept = std::make_shared<std::atomic<qint64>>(0);
        TLeaseKeeper::TTimings timings;
        // No renewal comes between the sleep and the questions.
        timings.renewMs = 600000;
        timings.giveUpMs = 40000;
        timings.now = [slept] { return TLeaseKeeper::TClock::now() + std::chrono::milliseconds(slept->load()); };
        TLeaseKeeper keeper(c.conninfo, *claim, timings, timings.now());
        EXPECT_TRUE(keeper.Holds());
        EXPECT_TRUE(keeper.HoldsForDelivery());
        slept->store(2 * 3600 * 1000);
        EXPECT_FALSE(keeper.HoldsForDelivery());
        EXPECT_FALSE(keeper.Holds());
        EXPECT_TRUE(keeper.Lost());
    }
    EXPECT_TRUE(searches->Holds(*claim)) << "the server was never told otherwise";
}

} // namespace
