// One office's programs share the site's pace through the team database: the real workers, two at once,
// each with a home of its own (journal and files), against the local fixture site and a PostgreSQL
// server of the test's own. The site's request log tells who asked when; each program's search has
// cards of its own, so a request's target tells whose it was.
#include "scraper/RunPace.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"
#include "support/PostgresServer.h"
#include "support/RecordingRunView.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"
#include "team/TeamPace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using TClockPoint = std::chrono::steady_clock::time_point;

const QString kOwnPaceLine = QStringLiteral(": Общая база недоступна, соблюдаем только свой темп: ");
const QString kHoldLine = QStringLiteral(": Сайт попросил команду подождать, ждём ");
const QString kRepairLine = QStringLiteral(": Очередь команды к сайту была испорчена, начинаем её заново");
const QString kRejoinLine = QStringLiteral(": Общая база снова доступна, соблюдаем общий темп");
const QString kQueueLine = QStringLiteral(": Очередь команды к сайту длинная, ждём ");

// One colleague's program: its view, its worker while it runs, its home.
struct TProgram {
    TRecordingRunView view;
    TScraper* worker = nullptr;
    QTemporaryDir home;
    QByteArray list;
    QList<int> cards;

    bool Sent(const QByteArray& target) const {
        if (target == list)
            return true;
        for (const int n : cards)
            if (target == TFixtureSite::CardTarget(n))
                return true;
        return false;
    }
};

class EnginePaceTest : public TRunFixture {
public:
    void SetUp() override {
        REQUIRE_POSTGRES();
        TRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        // An earlier test may have left the server stopped.
        SharedPostgresServer().Start();
        team = std::make_unique<TTeamDatabase>();
        // Anna searches cooks 1-3, Boris cooks 11-13 (or more), on the same site.
        anna.list = "/vacancy/?q=anna";
        boris.list = "/vacancy/?q=boris";
    }
    void TearDown() override {
        for (TProgram* p : {&anna, &boris}) {
            if (p->worker != nullptr) {
                p->worker->StopRun();
                EXPECT_TRUE(WaitUntil([p] { return p->worker == nullptr; }, 30000));
            }
        }
        TRunFixture::TearDown();
    }

    void ServeProgram(TProgram& p, const QList<int>& cards) {
        p.cards = cards;
        site.ServeSearch(p.list, {cards});
        for (const int n : cards)
            ServeCard(n);
    }
    static QByteArray Card(int n) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = QStringLiteral("от %1 000 руб.").arg(30 + n);
        card.contact = TContactPerson{QStringLiteral("Анна"), QString::number(n), QString()};
        return OkResponse(CardPageHtml(card));
    }
    void ServeCard(int n) { site.Serve(TFixtureSite::CardTarget(n), Card(n)); }

    void Start(TProgram& p, const TRunTimings& timings, bool sharedPace = true) {
        auto w = std::make_unique<TScraper>(timings);
        w->Settings.logDirectory = p.home.path();
        w->Settings.journalPath = QDir(p.home.path()).filePath(QStringLiteral("journal.sqlite"));
        w->Settings.teamDatabase = team->conninfo;
        w->Settings.sharedPace = sharedPace;
        w->View = &p.view;
        w->OnTerminate = [&p](TThread*) {
            p.worker = nullptr;
            p.view.run = nullptr;
        };
        p.view.address = site.Url(QString::fromLatin1(p.list));
        p.worker = w.release();
        p.view.run = p.worker;
        p.worker->Resume();
    }
    bool BothEnded(int ms) {
        return WaitUntil([this] { return anna.worker == nullptr && boris.worker == nullptr; }, ms);
    }
    // The arrivals of the requests the program sent, in order.
    std::vector<TClockPoint> ArrivalsOf(const TProgram& p) const {
        std::vector<TClockPoint> arrivals;
        for (const TRecordedRequest& r : site.Requests())
            if (p.Sent(r.target))
                arrivals.push_back(r.arrival);
        return arrivals;
    }
    // The least distance between two requests in a row at the site, whoever sent them: from the moment
    // each one's connection reached it, since the TLS handshake after it is the fixture's own work, which
    // a loaded machine stretches more for one request than for the next.
    std::chrono::milliseconds ClosestRequests() const {
        const std::vector<TRecordedRequest> requests = site.Requests();
        auto closest = std::chrono::milliseconds::max();
        for (size_t i = 1; i < requests.size(); ++i)
            closest = std::min(closest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            requests[i].accepted - requests[i - 1].accepted));
        return closest;
    }
    static void ExpectCollectedAll(const TProgram& p) {
        EXPECT_TRUE(p.view.ended);
        EXPECT_EQ(p.view.tally.rows, p.cards.size()) << p.view.Texts().join(u'\n').toStdString();
        EXPECT_EQ(p.view.tally.failed, 0);
        EXPECT_EQ(p.view.events.filter(QStringLiteral(".csv")).size(), 1) << p.view.events.join(u' ').toStdString();
    }
    static qsizetype LinesStarting(const TProgram& p, const QString& start) {
        qsizetype count = 0;
        for (const QString& text : p.view.Texts())
            count += text.startsWith(start) ? 1 : 0;
        return count;
    }

    TFixtureSite site;
    std::unique_ptr<TTeamDatabase> team;
    TProgram anna;
    TProgram boris;
};

TEST_F(EnginePaceTest, TwoProgramsKeepOneSecondBetweenAllTheirRequests) {
    ServeProgram(anna, {1, 2});
    ServeProgram(boris, {11, 12});
    // Each program's own pace is short: the second between requests is the team's alone.
    const TRunTimings timings{.cardPaceMs = 30, .errorPauseMs = 100};
    Start(anna, timings);
    Start(boris, timings);
    ASSERT_TRUE(BothEnded(60000));

    EXPECT_EQ(site.Requests().size(), 6u);
    // The slots are a second apart by the server's clock. What the site sees is the moment its own thread
    // took each connection, which a loaded machine delays for one request more than for the next: 10 ms
    // was crossed (988 ms) with both cores busy. The fault this is for leaves 30 ms between requests,
    // each program's own pace, so a tenth of a second, stretched with a sanitizer build's slowness, still
    // tells it from a shared second.
    EXPECT_GE(ClosestRequests(), 1000ms - std::chrono::milliseconds(ScaledMs(100)));
    // Both asked while the other was at it: the turns were shared, not one run after the other.
    const auto annas = ArrivalsOf(anna);
    const auto boriss = ArrivalsOf(boris);
    ASSERT_FALSE(annas.empty());
    ASSERT_FALSE(boriss.empty());
    EXPECT_LT(boriss.front(), annas.back());
    EXPECT_LT(annas.front(), boriss.back());
    for (const TProgram* p : {&anna, &boris}) {
        ExpectCollectedAll(*p);
        EXPECT_EQ(LinesStarting(*p, kOwnPaceLine), 0);
        // The time left follows the pace the run gets: after the first of two cards, at least the team's
        // second for the other, where the run's own pace alone would make it a few hundredths.
        qint64 leftAfterFirst = -1;
        for (const TRunProgress& progress : p->view.runProgressReports)
            if (progress.done == 1 && progress.leftMs >= 0 && leftAfterFirst < 0)
                leftAfterFirst = progress.leftMs;
        EXPECT_GE(leftAfterFirst, 990);
    }
    // The team's slots themselves: six, a second apart by the server's clock, the last one's successor
    // kept for the host.
    EXPECT_EQ(team->Exec(QStringLiteral("SELECT host FROM site_pace")), (QList<QStringList>{{"127.0.0.1"}}));
}

TEST_F(EnginePaceTest, WithoutTheSharedPaceTwoProgramsAskAsCloseAsTheirOwnPacesLet) {
    ServeProgram(anna, {1, 2});
    ServeProgram(boris, {11, 12});
    // The team's interval is twice the bound below, so that a shared pace taken by mistake shows however slow
    // the build: the bound scales with a sanitizer build's slowness, as the interval does.
    const auto closeMs = std::chrono::milliseconds(ScaledMs(1000));
    const TRunTimings timings{.cardPaceMs = 30, .errorPauseMs = 100, .teamSlotMs = int(2 * closeMs.count())};
    Start(anna, timings, false);
    Start(boris, timings, false);
    ASSERT_TRUE(BothEnded(60000));

    EXPECT_EQ(site.Requests().size(), 6u);
    EXPECT_LT(ClosestRequests(), closeMs);
    for (const TProgram* p : {&anna, &boris})
        ExpectCollectedAll(*p);
    EXPECT_EQ(team->Exec(QStringLiteral("SELECT count(*) FROM site_pace")), (QList<QStringList>{{"0"}}));
}

TEST_F(EnginePaceTest, ASitesWaitForOneHoldsTheOtherAndItSaysSoOnce) {
    // Anna's first card is answered "wait 3 s"; her own error pause, and so the team's hold, is 3 s.
    ServeProgram(anna, {1, 2});
    site.FaultsThen(TFixtureSite::CardTarget(1), {StatusResponse("HTTP/1.1 429 Too Many Requests", {"Retry-After: 3"})},
                    Card(1));
    ServeProgram(boris, {11, 12, 13, 14, 15, 16, 17, 18});
    const TRunTimings timings{.cardPaceMs = 30, .errorPauseMs = 3000, .teamSlotMs = 200};
    Start(anna, timings);
    Start(boris, timings);
    ASSERT_TRUE(BothEnded(60000));

    const std::vector<TRecordedRequest> requests = site.Requests();
    std::optional<TClockPoint> refused;
    for (const TRecordedRequest& r : requests)
        if (!refused && r.target == TFixtureSite::CardTarget(1))
            refused = r.arrival;
    ASSERT_TRUE(refused.has_value());
    // The hold begins once Anna has read the answer and told the team: a request of Boris's already on
    // its way by then, or past its look for a hold (in the slot after Anna's), is no fault.
    const auto told = *refused + std::chrono::milliseconds(ScaledMs(250));
    qsizetype borisAfter = 0;
    for (const TRecordedRequest& r : requests) {
        if (!boris.Sent(r.target) || r.arrival <= *refused)
            continue;
        ++borisAfter;
        EXPECT_FALSE(r.arrival > told && r.arrival < *refused + 3000ms)
            << r.target.toStdString() << " came "
            << std::chrono::duration_cast<std::chrono::milliseconds>(r.arrival - *refused).count()
            << " ms after the 429";
    }
    EXPECT_GT(borisAfter, 0) << "Boris was still at work when the site asked Anna to wait";
    EXPECT_EQ(LinesStarting(boris, kHoldLine), 1) << boris.view.Texts().join(u'\n').toStdString();
    EXPECT_EQ(LinesStarting(anna, kHoldLine), 0) << "Anna saw the 429 herself";
    EXPECT_EQ(anna.view.events.filter(QStringLiteral("pause ")), QStringList{QStringLiteral("pause 3000")});
    for (const TProgram* p : {&anna, &boris})
        ExpectCollectedAll(*p);
}

TEST_F(EnginePaceTest, AServerThatStopsMidRunLeavesEachToItsOwnPaceWithOneLine) {
    const QList<int> annas = {1, 2, 3, 4, 5, 6};
    const QList<int> boriss = {11, 12, 13, 14, 15, 16};
    ServeProgram(anna, annas);
    ServeProgram(boris, boriss);
    const TRunTimings timings{.cardPaceMs = 30, .errorPauseMs = 100, .teamSlotMs = 200};
    Start(anna, timings);
    Start(boris, timings);
    // Both are under way with the team's pace before the server goes.
    ASSERT_TRUE(WaitUntil([this] { return ArrivalsOf(anna).size() >= 2 && ArrivalsOf(boris).size() >= 2; }, 30000));
    SharedPostgresServer().Stop();
    ASSERT_TRUE(BothEnded(60000));

    for (const TProgram* p : {&anna, &boris}) {
        SCOPED_TRACE(p->list.toStdString());
        ExpectCollectedAll(*p);
        EXPECT_EQ(LinesStarting(*p, kOwnPaceLine), 1) << p->view.Texts().join(u'\n').toStdString();
        // No request waited longer for the database than its limit; the margin, for the request itself and its
        // turn, grows with a sanitizer build's slowness, the limit does not.
        const auto arrivals = ArrivalsOf(*p);
        for (size_t i = 1; i < arrivals.size(); ++i)
            EXPECT_LT(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(TTeamPace::kMaxWaitMs + ScaledMs(200)));
    }
}

// The site's host has a pace row far in the future (the server's clock set back, a row written by hand):
// the run's first slot starts the team's queue afresh, says so once, and the run goes at the team's pace.
// Left as it was, the run waited a hundred years for its first request.
TEST_F(EnginePaceTest, APaceRowAHundredYearsAheadDoesNotStallARun) {
    ServeProgram(anna, {1, 2, 3});
    TTeamPace::Connect(team->conninfo);
    team->Exec(QStringLiteral("INSERT INTO site_pace (host, next_at, held_until, held_by) VALUES ('127.0.0.1', "
                              "clock_timestamp() + interval '100 years', clock_timestamp() + interval '100 years', "
                              "'boris-run')"));
    Start(anna, TRunTimings{.cardPaceMs = 30, .errorPauseMs = 100, .teamSlotMs = 200});
    ASSERT_TRUE(BothEnded(60000)) << anna.view.Texts().join(u'\n').toStdString();

    ExpectCollectedAll(anna);
    EXPECT_EQ(LinesStarting(anna, kRepairLine), 1) << anna.view.Texts().join(u'\n').toStdString();
    EXPECT_EQ(LinesStarting(anna, kHoldLine), 0);
    EXPECT_EQ(LinesStarting(anna, kOwnPaceLine), 0);
    // The queue goes on from the present, the broken hold gone.
    EXPECT_EQ(team->Exec(QStringLiteral("SELECT next_at < clock_timestamp() + interval '1 hour', held_until IS NULL "
                                        "FROM site_pace")),
              (QList<QStringList>{{"t", "t"}}));
}

// A database that blinks leaves the run to its own pace only until it answers again: the run tries it
// once the rejoin interval has passed, takes the team's slots again, and says so in one line.
TEST_F(EnginePaceTest, AServerThatComesBackMidRunIsSharedAgainWithOneLine) {
    QList<int> cards;
    for (int n = 1; n <= 30; ++n)
        cards.append(n);
    ServeProgram(anna, cards);
    // The run's own pace leaves it seconds of cards after the server goes; the run is paused meanwhile, so
    // that it has cards left when the server is back however slowly the server starts.
    Start(anna, TRunTimings{.cardPaceMs = 150, .errorPauseMs = 100, .teamSlotMs = 200, .teamRejoinMs = 300});
    ASSERT_TRUE(WaitUntil([this] { return ArrivalsOf(anna).size() >= 2; }, 30000));
    SharedPostgresServer().Stop();
    ASSERT_TRUE(WaitUntil([this] { return LinesStarting(anna, kOwnPaceLine) == 1; }, 30000));
    ASSERT_NE(anna.worker, nullptr) << "the run ended before the server came back";
    anna.worker->PauseRun();
    SharedPostgresServer().Start();
    const QString back = team->Exec(QStringLiteral("SELECT clock_timestamp()"))[0][0];
    anna.worker->ResumeRun();
    ASSERT_TRUE(BothEnded(60000));

    ExpectCollectedAll(anna);
    const QString texts = anna.view.Texts().join(u'\n');
    EXPECT_EQ(LinesStarting(anna, kOwnPaceLine), 1) << texts.toStdString();
    EXPECT_EQ(LinesStarting(anna, kRejoinLine), 1) << texts.toStdString();
    EXPECT_LT(texts.indexOf(kOwnPaceLine), texts.indexOf(kRejoinLine));
    // The team's queue moved on after the server came back: the run took its turns in it again.
    EXPECT_EQ(team->Exec(QStringLiteral("SELECT next_at > '%1'::timestamptz FROM site_pace").arg(back)),
              (QList<QStringList>{{"t"}}));
}

// The run's side of the team's pace without a worker: a connection cut under it is made again without a
// word, a colleague's hold is told once, its own never, and a server gone leaves the run to its own pace
// with one line however often it asks.
TEST(RunPaceTest, ReconnectsOnceTellsAColleaguesHoldOnceAndFallsBackWithOneLine) {
    REQUIRE_POSTGRES();
    SharedPostgresServer().Start();
    TTeamDatabase team;
    QStringList lines;
    TRunPace pace(TRunTimings{.teamSlotMs = 200}, [&lines](const QString& text) { lines.append(text); });
    pace.Start(team.conninfo);
    const QString host = QStringLiteral("www.velmora.ru");
    ASSERT_TRUE(pace.TakeSlot(host).has_value());

    team.Exec(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'").arg(team.role));
    EXPECT_TRUE(pace.TakeSlot(host).has_value()) << "a new connection after the one kept was cut";
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();

    pace.HoldTeam(host, 3000);
    EXPECT_GT(pace.HoldLeft(host).value_or(TSharedPace::TDuration{}), TSharedPace::TDuration{});
    EXPECT_TRUE(lines.isEmpty()) << "its own hold: " << lines.join(u'\n').toStdString();
    TTeamPace::Connect(team.conninfo)->Hold(host, 5.0, QStringLiteral("boris-run"));
    EXPECT_TRUE(pace.TakeSlot(host).has_value());
    EXPECT_TRUE(pace.HoldLeft(host).has_value());
    ASSERT_EQ(lines.size(), 1);
    // The seconds left of the five, rounded up.
    ASSERT_TRUE(lines.first().startsWith(kHoldLine) && lines.first().endsWith(QStringLiteral(" секунд")))
        << lines.first().toStdString();
    const int seconds = lines.first().mid(kHoldLine.size()).section(u' ', 0, 0).toInt();
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 5);

    SharedPostgresServer().Stop();
    EXPECT_FALSE(pace.TakeSlot(host).has_value());
    EXPECT_FALSE(pace.HoldLeft(host).has_value());
    pace.HoldTeam(host, 3000);
    EXPECT_FALSE(pace.TakeSlot(host).has_value());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().startsWith(kOwnPaceLine)) << lines.last().toStdString();
    EXPECT_FALSE(lines.last().contains(team.password));
    SharedPostgresServer().Start();

    // A new run shares the pace again.
    pace.Start(team.conninfo);
    EXPECT_TRUE(pace.TakeSlot(host).has_value());
    pace.End();
}

// A slot statement slower than the slot's lateness allowance (a slow commit, a slow link) gives a slot
// that may have come while the answer was on its way: it is given up for a new one, and three in a row
// leave the run to its own pace with one line. The run asks the database again only once the rejoin
// interval has passed, and says once that it shares the pace again. A trigger makes the chosen number of
// slot statements slow; it counts every statement that reaches the table.
TEST(RunPaceTest, ASlowSlotIsGivenUpAndThreeInARowLeaveTheRunToItsOwnPaceUntilItRejoins) {
    REQUIRE_POSTGRES();
    SharedPostgresServer().Start();
    TTeamDatabase team;
    TTeamPace::Connect(team.conninfo);
    // The allowance is a tenth of the slot; a slow statement takes a good part more, well within the pace's
    // wait for the server, and a quick one a small part of it.
    const TRunTimings timings{.teamSlotMs = int(ScaledMs(2000)), .teamRejoinMs = 500};
    const double slowSeconds = (timings.TeamSlotLatenessMs() + 300) / 1000.0;
    ASSERT_LT(slowSeconds * 1000, TTeamPace::kMaxWaitMs);
    team.Exec(
        QStringLiteral("CREATE TABLE slow_slots (slow integer NOT NULL, calls integer NOT NULL); "
                       "INSERT INTO slow_slots VALUES (0, 0); "
                       "CREATE FUNCTION slow_slot() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN "
                       "UPDATE slow_slots SET calls = calls + 1; "
                       "IF (SELECT slow FROM slow_slots) > 0 THEN UPDATE slow_slots SET slow = slow - 1; "
                       "PERFORM pg_sleep(%1); END IF; RETURN NEW; END $$; "
                       "CREATE TRIGGER slow_slot BEFORE INSERT ON site_pace FOR EACH ROW EXECUTE FUNCTION slow_slot()")
            .arg(slowSeconds));
    const auto calls = [&team] { return team.Exec(QStringLiteral("SELECT calls FROM slow_slots"))[0][0].toInt(); };
    const QString host = QStringLiteral("www.velmora.ru");
    const struct {
        const char* name;
        int slow;
        bool shared;
        int calls;
    } cases[] = {
        {"one slow slot", 1, true, 2},
        {"two slow slots", 2, true, 3},
        {"three slow slots", 3, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        team.Exec(QStringLiteral("DELETE FROM site_pace; UPDATE slow_slots SET slow = %1, calls = 0").arg(c.slow));
        QStringList lines;
        TRunPace pace(timings, [&lines](const QString& text) { lines.append(text); });
        pace.Start(team.conninfo);
        EXPECT_EQ(pace.TakeSlot(host).has_value(), c.shared);
        EXPECT_EQ(calls(), c.calls);
        if (c.shared) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(kOwnPaceLine)) << lines.first().toStdString();

        // Within the rejoin interval the database is not asked at all; after it, a first answer as late as
        // before leaves the run on its own pace without a word, for another interval.
        team.Exec(QStringLiteral("UPDATE slow_slots SET slow = 1"));
        int asked = c.calls;
        for (int attempt = 0; attempt < 2; ++attempt) {
            QElapsedTimer sinceLeft;
            sinceLeft.start();
            EXPECT_FALSE(pace.TakeSlot(host).has_value());
            EXPECT_FALSE(pace.HoldLeft(host).has_value());
            if (sinceLeft.elapsed() < timings.teamRejoinMs) {
                EXPECT_EQ(calls(), asked) << "asked again before the rejoin interval";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(timings.teamRejoinMs));
            EXPECT_EQ(pace.TakeSlot(host).has_value(), attempt == 1);
            EXPECT_EQ(calls(), ++asked);
            EXPECT_EQ(lines.size(), attempt + 1) << lines.join(u'\n').toStdString();
        }
        EXPECT_TRUE(pace.TakeSlot(host).has_value());
        EXPECT_EQ(calls(), asked + 1);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.last(), kRejoinLine);
        pace.End();
    }
}

// A wait for the team's queue alone that is longer than a minute of slots is told once with its seconds,
// and again only after a shorter one; a hold keeps its own line, not this one.
TEST(RunPaceTest, ALongWaitForTheQueueIsToldOnceAndAHoldKeepsItsOwnLine) {
    REQUIRE_POSTGRES();
    SharedPostgresServer().Start();
    TTeamDatabase team;
    // A minute of slots is 6 s here; the longest hold, the site's longest Retry-After, keeps the ahead
    // limit far beyond the waits below.
    const TRunTimings timings{.teamSlotMs = 100};
    QStringList lines;
    TRunPace pace(timings, [&lines](const QString& text) { lines.append(text); });
    pace.Start(team.conninfo);
    const QString host = QStringLiteral("www.velmora.ru");
    ASSERT_TRUE(pace.TakeSlot(host).has_value());
    const auto queueAhead = [&team](const char* ahead) {
        team.Exec(QStringLiteral("UPDATE site_pace SET next_at = clock_timestamp() + interval '%1', held_until = NULL")
                      .arg(QLatin1String(ahead)));
    };

    queueAhead("20 seconds");
    EXPECT_GT(pace.TakeSlot(host).value_or(TSharedPace::TDuration{}), std::chrono::seconds(15));
    EXPECT_GT(pace.TakeSlot(host).value_or(TSharedPace::TDuration{}), std::chrono::seconds(15));
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    ASSERT_TRUE(lines.first().startsWith(kQueueLine) && lines.first().endsWith(QStringLiteral(" секунд")))
        << lines.first().toStdString();
    const int seconds = lines.first().mid(kQueueLine.size()).section(u' ', 0, 0).toInt();
    // Told as the statement saw it: no more than the queue set, less what a slow build spent getting there.
    EXPECT_GE(seconds, 20 - ScaledMs(1000) / 1000);
    EXPECT_LE(seconds, 20);

    // A short wait, then a long one again: told again.
    queueAhead("0 seconds");
    pace.TakeSlot(host);
    queueAhead("30 seconds");
    pace.TakeSlot(host);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.last().startsWith(kQueueLine)) << lines.last().toStdString();

    // A colleague's hold of 30 s: the hold's line, and no line for a queue that lies behind it.
    queueAhead("0 seconds");
    pace.TakeSlot(host);
    TTeamPace::Connect(team.conninfo)->Hold(host, 30.0, QStringLiteral("boris-run"));
    EXPECT_GT(pace.TakeSlot(host).value_or(TSharedPace::TDuration{}), std::chrono::seconds(20));
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.last().startsWith(kHoldLine)) << lines.last().toStdString();
    pace.End();
}

} // namespace
