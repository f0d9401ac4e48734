// A team of users sharing one PostgreSQL database: what is new is judged against everyone's
// deliveries, what closed against everyone's complete runs, and a server that is away loses nothing. The real worker
// against the local fixture site and a PostgreSQL server of the test's own; each user has a journal of their own.
#include "journal/Journal.h"
#include "scraper/RunLease.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/PostgresServer.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"
#include "support/WorkbookReader.h"
#include "team/TeamSync.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace testsupport;

namespace {

constexpr int kPaceMs = 30;
const QString kAwayLine = QStringLiteral(": Общая база недоступна, сравниваем с собственными выгрузками: ");
const QByteArray kList = "/vacancy/?q=team";

class EngineTeamTest : public TEngineRunFixture {
public:
    void SetUp() override {
        REQUIRE_POSTGRES();
        TEngineRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(homes.isValid());
        // An earlier test may have left the server stopped.
        Server().Start();
        // libpq's way: the password comes from the password file, never from the connection string.
        team = std::make_unique<TTeamDatabase>();
    }
    void TearDown() override {
        TEngineRunFixture::TearDown();
        qputenv("USER", previousUser);
    }
    static TPostgresServer& Server() { return SharedPostgresServer(); }

    static QByteArray CardTarget(int n) { return QStringLiteral("/vacancy/%1/").arg(n).toLatin1(); }
    QString CardUrl(int n) const { return site.Url(QString::fromLatin1(CardTarget(n))); }
    QString Address() const { return site.Url(QString::fromLatin1(kList)); }
    // One list page of the cards given, each card's page with its salary.
    void ServeSite(const QList<int>& cards) {
        TListPage page;
        page.vacancyCount = QString::number(cards.size());
        for (const int n : cards)
            page.items.append({CardUrl(n), QStringLiteral("Повар %1").arg(n)});
        site.Serve(kList, OkResponse(ListPageHtml(page)));
        for (const int n : cards)
            ServeCard(n, QStringLiteral("от %1 000 руб.").arg(30 + n));
    }
    void ServeCard(int n, const QString& salary) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = salary;
        card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("%1").arg(n), QString()};
        site.Serve(CardTarget(n), OkResponse(CardPageHtml(card)));
    }
    QString JournalOf(const QString& user) const {
        return QDir(homes.path()).filePath(user + QStringLiteral(".sqlite"));
    }

    // One whole run by `user` with a journal of their own; the log's texts.
    QStringList Run(const QString& user, bool onlyNew = false, const QString& conninfo = {},
                    std::shared_ptr<TRunLease> lease = nullptr) {
        qputenv("USER", user.toLocal8Bit());
        auto w =
            std::make_unique<TScraper>(TRunTimings{.cardPaceMs = kPaceMs, .errorPauseMs = 100, .teamSlotMs = kPaceMs});
        w->Settings.logDirectory = logDir.path();
        w->Settings.journalPath = JournalOf(user);
        w->Settings.onlyNew = onlyNew;
        w->Settings.resultNamesTaken = &namesTaken;
        w->Settings.teamDatabase = conninfo.isEmpty() ? team->conninfo : conninfo;
        w->Settings.lease = std::move(lease);
        view.events.clear();
        view.tally = {};
        StartWorker(std::move(w), Address());
        EXPECT_TRUE(WaitEnded(60000));
        return view.Texts();
    }
    // Rows of a query on the team's database, each row's columns joined by "|".
    QStringList Team(const QString& sql) const {
        QStringList rows;
        for (const QStringList& row : team->Exec(sql))
            rows.append(row.join(u'|'));
        return rows;
    }
    static QString By(const QString& user) { return user + u'@' + QSysInfo::machineHostName(); }
    // The workbook the last run wrote; empty when it wrote none.
    QString Workbook() const {
        for (const QString& event : view.events)
            if (event.startsWith(QStringLiteral("written ")) && event.endsWith(QStringLiteral(".xlsx")))
                return event.mid(8);
        return {};
    }
    static std::string Lines(const QStringList& texts) { return texts.join(u'\n').toStdString(); }

    TFixtureSite site;
    QTemporaryDir homes;
    QByteArray previousUser = qgetenv("USER");
    std::unique_ptr<TTeamDatabase> team;
    QSet<QString> namesTaken;
};

TEST_F(EngineTeamTest, ACardAColleagueDeliveredIsNotNew) {
    ServeSite({1, 2, 3});
    const QStringList anna = Run(QStringLiteral("anna"));
    EXPECT_TRUE(anna.filter(kAwayLine).isEmpty()) << Lines(anna);
    EXPECT_EQ(view.tally.newRows, 3);
    EXPECT_EQ(Team(QStringLiteral("SELECT card_url, salary, first_by, last_by FROM vacancies ORDER BY card_url")),
              (QStringList{CardUrl(1) + "|от 31 000 руб.|" + By("anna") + u'|' + By("anna"),
                           CardUrl(2) + "|от 32 000 руб.|" + By("anna") + u'|' + By("anna"),
                           CardUrl(3) + "|от 33 000 руб.|" + By("anna") + u'|' + By("anna")}));

    // Boris has never run the search; the team has.
    ServeSite({1, 2, 3, 4});
    ServeCard(2, QStringLiteral("по договорённости"));
    const QStringList boris = Run(QStringLiteral("boris"));
    EXPECT_TRUE(boris.filter(kAwayLine).isEmpty()) << Lines(boris);
    EXPECT_EQ(view.tally.newRows, 1) << Lines(boris);
    EXPECT_EQ(view.tally.changedRows, 1) << Lines(boris);
    EXPECT_EQ(Team(QStringLiteral("SELECT card_url, salary, first_by, last_by FROM vacancies ORDER BY card_url")),
              (QStringList{CardUrl(1) + "|от 31 000 руб.|" + By("anna") + u'|' + By("boris"),
                           CardUrl(2) + "|по договорённости|" + By("anna") + u'|' + By("boris"),
                           CardUrl(3) + "|от 33 000 руб.|" + By("anna") + u'|' + By("boris"),
                           CardUrl(4) + "|от 34 000 руб.|" + By("boris") + u'|' + By("boris")}));
    EXPECT_EQ(Team(QStringLiteral("SELECT search, rows, new, changed, by FROM runs ORDER BY \"end\"")),
              (QStringList{Address() + "|3|3|0|" + By("anna"), Address() + "|4|1|1|" + By("boris")}));

    // Only new for Anna: the card Boris found is no longer new to anyone, so nothing is asked for.
    ServeSite({1, 2, 3, 4});
    const qsizetype before = site.Targets().size();
    Run(QStringLiteral("anna"), true);
    EXPECT_EQ(site.Targets().mid(before), QList<QByteArray>{kList});
    EXPECT_TRUE(view.events.contains(QStringLiteral("nothing new")));
    for (const QString& user : {QStringLiteral("anna"), QStringLiteral("boris")})
        EXPECT_EQ(TJournal::Open(JournalOf(user))->TeamDeliveryCount(), 0) << user.toStdString();
}

TEST_F(EngineTeamTest, ADeliveryMadeWhileTheServerIsAwayReachesItWithTheNextRun) {
    ServeSite({1, 2});
    Server().Stop();
    const QStringList away = Run(QStringLiteral("anna"));
    EXPECT_EQ(away.filter(kAwayLine).size(), 1) << "one line a run, however often the server was asked\n"
                                                << Lines(away);
    EXPECT_EQ(view.tally.newRows, 2);
    EXPECT_EQ(TJournal::Open(JournalOf(QStringLiteral("anna")))->TeamDeliveryCount(), 1);

    Server().Start();
    const QStringList back = Run(QStringLiteral("anna"));
    EXPECT_TRUE(back.filter(kAwayLine).isEmpty()) << Lines(back);
    EXPECT_TRUE(back.contains(QStringLiteral(": Отправлены в общую базу отложенные выгрузки: 1"))) << Lines(back);
    // The team's record held the earlier run before this one was judged.
    EXPECT_EQ(view.tally.newRows, 0) << Lines(back);
    EXPECT_EQ(TJournal::Open(JournalOf(QStringLiteral("anna")))->TeamDeliveryCount(), 0);
    EXPECT_EQ(Team(QStringLiteral("SELECT rows, new FROM runs ORDER BY \"end\"")), (QStringList{"2|2", "2|0"}));
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM vacancies")), QStringList{"2"});
}

// A claim that is never lost, with its fencing number.
class TKeptLease : public TRunLease {
public:
    explicit TKeptLease(qint64 token) : m_token(token) {}
    bool Holds() override { return true; }
    bool HoldsForDelivery() override { return true; }
    qint64 Token() const override { return m_token; }

private:
    qint64 m_token;
};

// What waits in the journal for the team carries the claim the run held its search by, and whether the run
// asked for every card, so that a push made later tells the team as much as one made at once.
TEST_F(EngineTeamTest, KeptDeliveriesCarryTheClaimAndTheRunsMode) {
    ServeSite({1, 2});
    Server().Stop();
    Run(QStringLiteral("anna"), false, {}, std::make_shared<TKeptLease>(7'000'000'077));
    ServeSite({1, 2, 3});
    Run(QStringLiteral("anna"), true);
    Server().Start();
    const std::unique_ptr<TJournal> journal = TJournal::Open(JournalOf(QStringLiteral("anna")));
    const QList<TTeamDelivery> deliveries = journal->TeamDeliveries();
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries[0].tag.token, 7'000'000'077);
    EXPECT_EQ(deliveries[1].tag.token, 0) << "a run without a claim";
    const QList<TTeamObservation> observations = journal->TeamObservations();
    ASSERT_EQ(observations.size(), 2);
    EXPECT_EQ(observations[0].tag, deliveries[0].tag);
    EXPECT_TRUE(observations[0].full);
    EXPECT_EQ(observations[1].tag, deliveries[1].tag);
    EXPECT_FALSE(observations[1].full) << "an only-new run sees no changed card";
}

// A --sync at the moment the result file is written, before the workbook that reports the closed card:
// the delivery is not pushed yet, so the team hears of it once, with the closed card counted.
TEST_F(EngineTeamTest, ASyncWhileTheResultFileIsWrittenLeavesTheDeliveryForItsClosedCount) {
    ServeSite({1, 2, 3});
    Run(QStringLiteral("anna"));
    ServeSite({1, 3});
    Run(QStringLiteral("boris"));

    std::optional<TTeamSyncOutcome> synced;
    view.onWritten = [&](const QString& path) {
        if (synced || !path.endsWith(QStringLiteral(".csv")))
            return;
        const std::unique_ptr<TJournal> journal = TJournal::Open(JournalOf(QStringLiteral("boris")));
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(team->conninfo);
        synced = PushTeamDeliveries(*journal, *store);
    };
    Run(QStringLiteral("boris"));
    view.onWritten = nullptr;
    EXPECT_EQ(view.tally.closedRows, 1);
    ASSERT_TRUE(synced.has_value());
    EXPECT_FALSE(synced->failure.has_value());
    EXPECT_EQ(synced->pushed, 0);
    EXPECT_EQ(synced->notReady, 1);
    EXPECT_EQ(synced->observationsPushed, 0) << "what the run saw waits with its delivery";
    EXPECT_EQ(Team(QStringLiteral("SELECT by, closed FROM runs ORDER BY \"end\"")),
              (QStringList{By("anna") + "|0", By("boris") + "|0", By("boris") + "|1"}));
    EXPECT_EQ(TJournal::Open(JournalOf(QStringLiteral("boris")))->TeamDeliveryCount(), 0);
}

// A delivery the server refuses at the run's start is passed over, counted; one it is too busy to take
// stops the push, counting nothing. Either way the team's record is read all the same, with the kept
// deliveries' cards counted from the journal: a colleague's card is not new, and neither are the cards
// the waiting delivery holds.
TEST_F(EngineTeamTest, APushThatFailsAtTheStartDoesNotCostTheTeamsRecord) {
    const struct {
        const char* user;
        const char* errcode; // the trigger's SQLSTATE, by its name
        bool refused;        // whether the delivery is at fault
    } cases[] = {{"refused", "raise_exception", true}, {"busy", "lock_not_available", false}};
    ServeSite({3});
    Run(QStringLiteral("boris"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const QString user = QLatin1String(c.user);
        ServeSite({1, 2});
        Server().Stop();
        Run(user);
        Server().Start();
        team->Exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                  "IF NEW.\"by\" LIKE '%1@%' THEN RAISE EXCEPTION 'not from %1' USING ERRCODE = '%2'; "
                                  "END IF; RETURN NEW; END $$; CREATE TRIGGER refuse BEFORE INSERT ON runs "
                                  "FOR EACH ROW EXECUTE FUNCTION refuse()")
                       .arg(user, QLatin1String(c.errcode)));

        ServeSite({1, 2, 3});
        const QStringList texts = Run(user);
        team->Exec(QStringLiteral("DROP TRIGGER refuse ON runs"));
        EXPECT_TRUE(texts.filter(kAwayLine).isEmpty()) << Lines(texts);
        EXPECT_EQ(view.tally.newRows, 0) << Lines(texts);
        const QStringList refusedLines =
            texts.filter(QStringLiteral(": Общая база не приняла отложенные выгрузки (1), они остаются в журнале: "));
        const QList<TTeamDelivery> kept = TJournal::Open(JournalOf(user))->TeamDeliveries();
        ASSERT_EQ(kept.size(), 2) << "both wait";
        if (c.refused) {
            ASSERT_FALSE(refusedLines.isEmpty()) << Lines(texts);
            EXPECT_TRUE(refusedLines.first().contains(QStringLiteral("not from refused"))) << Lines(refusedLines);
            EXPECT_EQ(kept[0].attempts.failed, 2) << "refused at this run's start and at its end";
            EXPECT_EQ(kept[1].attempts.failed, 1);
        } else {
            EXPECT_TRUE(refusedLines.isEmpty()) << Lines(texts);
            EXPECT_EQ(texts.filter(QStringLiteral(": Общая база недоступна, выгрузка будет отправлена")).size(), 1)
                << Lines(texts);
            EXPECT_EQ(kept[0].attempts, TPushAttempts{});
            EXPECT_EQ(kept[1].attempts, TPushAttempts{});
        }
    }
}

// Anna saw card 2 yesterday; Boris, who never saw it, runs today and the day after without it: the
// team's last two complete runs did not see it, so Boris's second run reports it closed, though his
// own journal never knew the card.
TEST_F(EngineTeamTest, ACardIsClosedByTheTeamsLastTwoCompleteRuns) {
    ServeSite({1, 2, 3});
    Run(QStringLiteral("anna"));
    const QDateTime annaSaw = TJournal::Open(JournalOf(QStringLiteral("anna")))->DeliveredRuns().first().startedAt;

    ServeSite({1, 3});
    const QStringList today = Run(QStringLiteral("boris"));
    EXPECT_TRUE(today.filter(kAwayLine).isEmpty()) << Lines(today);
    EXPECT_TRUE(WithRunTimeMasked(today).contains(ExpectedSummary(2, 0, 0, 0, 0)))
        << "one run without it is not enough\n"
        << Lines(today);
    EXPECT_EQ(ReadBook(Workbook(), 1).sheets, (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Динамика")}));

    const QStringList dayAfter = Run(QStringLiteral("boris"));
    EXPECT_TRUE(WithRunTimeMasked(dayAfter).contains(ExpectedSummary(2, 0, 0, 0, 0, 0, 1))) << Lines(dayAfter);
    EXPECT_EQ(view.tally.closedRows, 1);
    const TBook book = ReadBook(Workbook(), 2);
    EXPECT_EQ(book.sheets,
              (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Закрылись"), QStringLiteral("Динамика")}));
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0][0], CardUrl(2));
    EXPECT_EQ(book.rows[0][4], QStringLiteral("от 32 000 руб.")) << "the values the team last had";
    EXPECT_NEAR(book.rows[0][8].toDouble(), SheetSerial(annaSaw), 1e-8) << "last seen by Anna's run";

    // The team's record: three complete runs, and the delivery that reported the card counts it.
    EXPECT_EQ(Team(QStringLiteral("SELECT by, links FROM observations ORDER BY start")),
              (QStringList{By("anna") + "|3", By("boris") + "|2", By("boris") + "|2"}));
    EXPECT_EQ(Team(QStringLiteral("SELECT by, closed FROM runs ORDER BY \"end\"")),
              (QStringList{By("anna") + "|0", By("boris") + "|0", By("boris") + "|1"}));
    EXPECT_EQ(TJournal::Open(JournalOf(QStringLiteral("boris")))->DeliveredRuns().first().closedRows, 1);

    // Reported once to Boris; Anna has not been told yet, and her only-new run's one news is the card.
    Run(QStringLiteral("boris"));
    EXPECT_EQ(view.tally.closedRows, 0);
    Run(QStringLiteral("anna"), true);
    EXPECT_EQ(view.tally.closedRows, 1);
    EXPECT_EQ(ReadBook(Workbook(), 2).rows.size(), 1);
}

// Anna's nothing-new run while the server is away: what it saw waits in her journal, reaches the
// team with her next run, and is counted once.
TEST_F(EngineTeamTest, AnObservationMadeWhileTheServerIsAwayReachesItLaterOnce) {
    ServeSite({1, 2});
    Run(QStringLiteral("anna"));
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM observations")), QStringList{"1"});

    Server().Stop();
    const QStringList away = Run(QStringLiteral("anna"), true);
    EXPECT_EQ(away.filter(kAwayLine).size(), 1) << Lines(away);
    EXPECT_TRUE(view.events.contains(QStringLiteral("nothing new"))) << Lines(away);
    const QDateTime awayStart = QDateTime::currentDateTime();
    {
        const auto journal = TJournal::Open(JournalOf(QStringLiteral("anna")));
        const QList<TTeamObservation> kept = journal->TeamObservations();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].seen, (QStringList{CardUrl(1), CardUrl(2)}));
        EXPECT_EQ(journal->TeamDeliveryCount(), 0);
    }

    Server().Start();
    const QStringList back = Run(QStringLiteral("anna"), true);
    EXPECT_TRUE(back.filter(kAwayLine).isEmpty()) << Lines(back);
    EXPECT_EQ(TJournal::Open(JournalOf(QStringLiteral("anna")))->TeamObservationCount(), 0);
    // The first run's, the one made while away, and this one's: each once.
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*), count(DISTINCT start) FROM observations")), QStringList{"3|3"});
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM observations WHERE start < '%1'")
                       .arg(awayStart.toUTC().toString(Qt::ISODateWithMs))),
              QStringList{"2"});
    EXPECT_EQ(Team(QStringLiteral("SELECT count(*) FROM runs")), QStringList{"1"}) << "observations are no deliveries";
}

// The server refuses to be used: the journal decides, the line says why, and the delivery waits.
TEST_F(EngineTeamTest, AServerThatRefusesLeavesTheJournalToDecide) {
    const struct {
        const char* name;
        std::function<QString(EngineTeamTest&)> setUp; // the connection string to use
        QString reason;                                // a part of the line's reason
    } cases[] = {
        {"a wrong password",
         [](EngineTeamTest& t) { return t.team->conninfo + QStringLiteral(" password=Wr0ng-Secret-42"); },
         QStringLiteral("password authentication failed")},
        {"a newer schema",
         [](EngineTeamTest& t) {
             // The first run made the schema; a later program moved it on.
             t.Run(QStringLiteral("carl"));
             t.team->Exec(QStringLiteral("UPDATE velmora_schema SET version = 99"));
             return t.team->conninfo;
         },
         QStringLiteral("общая база создана более новой версией программы (версия схемы 99")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeSite({1});
        const QString team = c.setUp(*this);
        const QString user = QString::fromLatin1(c.name).replace(u' ', u'_');
        const QStringList texts = Run(user, false, team);
        const QStringList away = texts.filter(kAwayLine);
        ASSERT_EQ(away.size(), 1) << Lines(texts);
        EXPECT_TRUE(away.first().contains(c.reason)) << Lines(away);
        EXPECT_EQ(view.tally.newRows, 1) << "judged against the user's own deliveries";
        EXPECT_EQ(TJournal::Open(JournalOf(user))->TeamDeliveryCount(), 1);
    }
    // Neither the log shown, nor the log files, nor the journals hold the password.
    const QByteArray secret = "Wr0ng-Secret-42";
    const QString secretText = QString::fromLatin1(secret);
    EXPECT_FALSE(view.lines.join(u'\n').contains(secretText));
    for (const QFileInfo& file : QDir(logDir.path()).entryInfoList(QDir::Files))
        EXPECT_FALSE(ReadAll(file.filePath()).contains(secret)) << file.fileName().toStdString();
    for (const QFileInfo& file : QDir(homes.path()).entryInfoList(QDir::Files)) {
        const QByteArray bytes = ReadAll(file.filePath());
        EXPECT_FALSE(
            bytes.contains(secret) ||
            bytes.contains(QByteArray(reinterpret_cast<const char*>(secretText.utf16()), secretText.size() * 2)))
            << file.fileName().toStdString();
    }
}

} // namespace
