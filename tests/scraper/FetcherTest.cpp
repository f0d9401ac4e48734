// The fetcher without a thread or a client: a scripted worker answers its requests and records what
// it is told, so the attempt limit, the attempts carried over a break, the pending request kept for a
// resume and the pace can be checked one by one. The worker stamps when each request began and ended
// on the fetcher's clock, so the pace is checked as the order of those moments, with no bound on time.
#include "scraper/Fetcher.h"
#include "scraper/RunStop.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using TClock = TFetcher::TClock;

class TScriptedWorker final : public TFetchWorker {
public:
    // Requests that fail before the next one answers; -1: every one fails.
    int failures = 0;
    const char* failure = "Service Unavailable";
    bool stop = false;
    // The stop comes during the next wait for the pace.
    bool stopDuringPace = false;
    // The next wait for the pace ends this much after its deadline, as when a pause held it.
    TClock::duration lateOnce{};
    // The next failing request is refused by the site like this (a 429 with its Retry-After).
    std::optional<TRunFailure> refusal;
    QStringList requests;
    // When each request began and ended.
    QList<std::pair<TClock::time_point, TClock::time_point>> sent;
    QList<TPendingRequest> saved;
    QStringList reported;
    // Every wait for the pace the fetcher asked for: its deadline, and when it was asked.
    QList<std::pair<TClock::time_point, TClock::time_point>> paces;

    bool StopRequested() const override { return stop; }
    void HoldWhilePaused() override {}
    void PaceUntil(TClock::time_point deadline) override {
        paces.append({deadline, TClock::now()});
        if (std::exchange(stopDuringPace, false)) {
            stop = true;
            return;
        }
        std::this_thread::sleep_until(deadline + std::exchange(lateOnce, TClock::duration{}));
    }
    void Get(const QString& address, bool /*keepHeaders*/) override {
        const TClock::time_point began = TClock::now();
        requests.append(address);
        bool fails = failures < 0;
        if (failures > 0) {
            --failures;
            fails = true;
        }
        sent.append({began, TClock::now()});
        if (fails && refusal)
            throw ERunFailure(*std::exchange(refusal, std::nullopt));
        if (fails)
            throw std::runtime_error(failure);
    }
    const QByteArray& Body() const override { return m_body; }
    QString Host() const override { return QStringLiteral("velmora.test"); }
    void ReportFailure(const TRunFailure& failure) override { reported.append(failure.message); }
    void SavePending(const TPendingRequest& pending) override { saved.append(pending); }

private:
    QByteArray m_body = "<html></html>";
};

// The team's pace as a script: each slot's wait and each hold's rest in turn (at once when none is left),
// and what the fetcher asked of it.
class TScriptedPace final : public TSharedPace {
public:
    QList<std::optional<TDuration>> turns;
    QList<std::optional<TDuration>> holds;
    // "slot <host>", "held <host>", "hold <host> <ms>", in order.
    QStringList calls;

    std::optional<TDuration> TakeSlot(const QString& host) override {
        calls.append(QStringLiteral("slot ") + host);
        return turns.isEmpty() ? TDuration{} : turns.takeFirst();
    }
    std::optional<TDuration> HoldLeft(const QString& host) override {
        calls.append(QStringLiteral("held ") + host);
        return holds.isEmpty() ? TDuration{} : holds.takeFirst();
    }
    void HoldTeam(const QString& host, int pauseMs) override {
        calls.append(QStringLiteral("hold %1 %2").arg(host).arg(pauseMs));
    }
};

const QString kCard = QStringLiteral("https://velmora.test/vacancy/6/");
const QString kList = QStringLiteral("https://velmora.test/vacancy/?q=x");

class FetcherTest : public ::testing::Test {
protected:
    bool Try(const QString& target, bool card) {
        return fetcher.Attempts(target, card, [&] { fetcher.Fetch(target, card ? TPageKind::Card : TPageKind::List); });
    }
    TScriptedWorker worker;
    TFetcher fetcher{worker, TRunTimings{.cardPaceMs = 60}};
};

TEST_F(FetcherTest, APageGetsFiveAttemptsEachFailureReportedAndKept) {
    worker.failures = -1;
    fetcher.Start();
    EXPECT_FALSE(Try(kCard, true));
    EXPECT_EQ(worker.requests.size(), TFetcher::kMaxAttempts);
    EXPECT_EQ(worker.reported.size(), TFetcher::kMaxAttempts);
    EXPECT_TRUE(worker.paces.isEmpty()) << "the attempts at one page follow each other without the pace";
    QList<TPendingRequest> expected;
    for (qint32 failed = 0; failed <= TFetcher::kMaxAttempts; ++failed)
        expected.append({kCard, true, failed, 0});
    EXPECT_EQ(worker.saved, expected);
}

// Three attempts at the card were used before the break: two are left, once; the list page fetched
// again before it does not use them up.
TEST_F(FetcherTest, TheAttemptsUsedBeforeABreakCountOnceForTheSamePage) {
    fetcher.CarryOver({kCard, true, 3, 0});
    EXPECT_TRUE(Try(kList, false));
    worker.failures = -1;
    EXPECT_FALSE(Try(kCard, true));
    EXPECT_EQ(worker.requests.count(kCard), 2);
    EXPECT_EQ(worker.saved.at(1), (TPendingRequest{kCard, true, 3, 0}));
    EXPECT_FALSE(Try(kCard, true));
    EXPECT_EQ(worker.requests.count(kCard), 2 + TFetcher::kMaxAttempts);
}

TEST_F(FetcherTest, ACarriedOverBreakAtAnotherPageGivesFreshAttempts) {
    fetcher.CarryOver({kCard, true, 4, 0});
    worker.failures = -1;
    EXPECT_FALSE(Try(QStringLiteral("https://velmora.test/vacancy/7/"), true));
    EXPECT_EQ(worker.requests.size(), TFetcher::kMaxAttempts);
}

// The pace runs from the end of the last card request, and from the resume when a run is taken up:
// when the last request went out before the break is unknown.
TEST_F(FetcherTest, ThePaceWaitsAfterACardRequestAndAfterAResumeButNotAtTheStart) {
    fetcher.Start();
    fetcher.WaitPace();
    EXPECT_TRUE(worker.paces.isEmpty());
    EXPECT_TRUE(Try(kCard, true));
    QElapsedTimer clock;
    clock.start();
    fetcher.WaitPace();
    EXPECT_GE(clock.elapsed(), 50);
    fetcher.CarryOver({});
    clock.start();
    fetcher.WaitPace();
    EXPECT_GE(clock.elapsed(), 50);
}

// The wait is one sleep to the moment the pace allows: from the card request's end, and no later than
// a pace from when the wait began, so nothing the run did before it adds to the pace.
TEST_F(FetcherTest, ThePaceIsOneWaitThatEndsWhenThePaceHasPassedSinceTheCardsAnswer) {
    fetcher.Start();
    EXPECT_TRUE(Try(kCard, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the card's row and log lines
    const TClock::time_point waitBegan = TClock::now();
    fetcher.WaitPace();
    ASSERT_EQ(worker.paces.size(), 1);
    const TClock::time_point deadline = worker.paces.first().first;
    EXPECT_GE(deadline, worker.sent.last().second + std::chrono::milliseconds(60));
    EXPECT_LE(deadline, waitBegan + std::chrono::milliseconds(60));
    EXPECT_TRUE(Try(kCard, true));
    EXPECT_GE(worker.sent.last().first, deadline);
}

// Which requests keep the pace after the request before them: in a full run only the cards, from the
// last card's answer, so list pages and a repeated attempt after "Not Found" follow at once; with
// every request paced (only-new), every one of them, send after end. The crawl waits for the pace
// before each card, as it does in a run.
TEST_F(FetcherTest, EveryRequestKeepsThePaceOnlyWhenEveryRequestIsPaced) {
    const struct {
        const char* name;
        bool everyRequest;
        int paces; // waits the fetcher asked for
    } cases[] = {{"a full run", false, 1}, {"every request paced", true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedWorker w;
        w.failure = "Not Found";
        TFetcher f(w, TRunTimings{.cardPaceMs = 60});
        f.Start();
        f.PaceEveryRequest(c.everyRequest);
        const auto attempt = [&f](const QString& target, TPageKind kind) {
            return f.Attempts(target, kind == TPageKind::Card, [&] { f.Fetch(target, kind); });
        };
        EXPECT_TRUE(attempt(kList, TPageKind::FirstList));
        f.WaitPace();
        EXPECT_TRUE(attempt(kCard, TPageKind::Card));
        f.WaitPace();
        w.failures = 1;
        EXPECT_TRUE(attempt(QStringLiteral("https://velmora.test/vacancy/7/"), TPageKind::Card));
        EXPECT_TRUE(attempt(QStringLiteral("https://velmora.test/vacancy/?q=x&amp;page=2"), TPageKind::List));
        ASSERT_EQ(w.sent.size(), 5);
        EXPECT_EQ(w.paces.size(), c.paces);
        // The second card, after the first card's answer, waits in both.
        EXPECT_GE(w.sent.at(2).first, w.sent.at(1).second + std::chrono::milliseconds(60));
        if (!c.everyRequest)
            continue;
        for (qsizetype k = 1; k < w.sent.size(); ++k)
            EXPECT_GE(w.sent.at(k).first, w.sent.at(k - 1).second + std::chrono::milliseconds(60)) << "request " << k;
    }
}

// Taken up after a break with every request paced, the first request waits a whole pace too; a stop
// during a wait for the pace sends nothing more.
TEST_F(FetcherTest, WithEveryRequestPacedABreakGivesAPaceAndAStopInItSendsNothing) {
    fetcher.PaceEveryRequest(true);
    const TClock::time_point takenUp = TClock::now();
    fetcher.CarryOver({});
    EXPECT_TRUE(Try(kList, false));
    ASSERT_EQ(worker.sent.size(), 1);
    EXPECT_GE(worker.sent.first().first, takenUp + std::chrono::milliseconds(60));

    worker.stopDuringPace = true;
    EXPECT_THROW(Try(kList, false), TRunStopped);
    EXPECT_EQ(worker.requests.size(), 1);
    EXPECT_TRUE(worker.reported.isEmpty());
}

TEST_F(FetcherTest, AStopAfterARequestLeavesTheAttemptsWithoutAFailure) {
    worker.stop = true;
    EXPECT_THROW(Try(kCard, true), TRunStopped);
    EXPECT_EQ(worker.requests.size(), 1);
    EXPECT_TRUE(worker.reported.isEmpty());
}

} // namespace

// Each request waits for the team's slot after its own waits, and right before it goes out looks for a
// hold a colleague met meanwhile: a slot missed by more than a moment, or one a hold overtook, is
// given up for a new one. The request goes out after the last wait's end.
TEST(FetcherTeamPaceTest, ARequestGoesOutInItsOwnSlotWithNoHoldOnIt) {
    using namespace std::chrono_literals;
    using TDuration = TSharedPace::TDuration;
    const struct {
        const char* name;
        QList<std::optional<TDuration>> turns;
        QList<std::optional<TDuration>> holds;
        TClock::duration late;
        QStringList calls;
        int paces;
    } cases[] = {
        {"a slot due at once", {TDuration{}}, {}, {}, {"slot velmora.test"}, 0},
        // Woken a moment before the slot to look for a hold, then again at the slot.
        {"a slot ahead", {20ms}, {TDuration{}}, {}, {"slot velmora.test", "held velmora.test"}, 2},
        {"a slot missed by a pause",
         {20ms, 20ms},
         {TDuration{}},
         TFetcher::kHoldLookAhead + std::chrono::milliseconds(TRunTimings{}.TeamSlotLatenessMs()) + 50ms,
         {"slot velmora.test", "slot velmora.test", "held velmora.test"},
         3},
        {"a hold after the slot was given",
         {20ms, 20ms},
         {30ms, TDuration{}},
         {},
         {"slot velmora.test", "held velmora.test", "slot velmora.test", "held velmora.test"},
         4},
        {"the team's pace lost while waiting",
         {20ms},
         {std::nullopt},
         {},
         {"slot velmora.test", "held velmora.test"},
         2},
        {"the team's pace lost at once", {std::nullopt}, {}, {}, {"slot velmora.test"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedWorker w;
        w.lateOnce = c.late;
        TScriptedPace pace;
        pace.turns = c.turns;
        pace.holds = c.holds;
        TFetcher f(w, TRunTimings{.cardPaceMs = 60});
        f.SharePace(&pace);
        f.Start();
        EXPECT_TRUE(f.Attempts(kList, false, [&] { f.Fetch(kList, TPageKind::FirstList); }));
        EXPECT_EQ(pace.calls, c.calls);
        ASSERT_EQ(w.paces.size(), c.paces);
        ASSERT_EQ(w.sent.size(), 1);
        if (c.paces > 0) {
            EXPECT_GE(w.sent.first().first, w.paces.last().first);
        }
    }
}

// The lateness a slot may be used with is a part of the slot, not a fixed time: with slots a fifth of a
// second apart, a request half a tenth of a second late would land in a colleague's slot.
TEST(FetcherTeamPaceTest, TheLatenessAllowedIsATenthOfTheSlot) {
    using namespace std::chrono_literals;
    TScriptedWorker w;
    const TRunTimings timings{.cardPaceMs = 60, .teamSlotMs = 200};
    w.lateOnce = TFetcher::kHoldLookAhead + std::chrono::milliseconds(timings.TeamSlotLatenessMs()) + 30ms;
    TScriptedPace pace;
    pace.turns = {20ms, 20ms};
    TFetcher f(w, timings);
    f.SharePace(&pace);
    f.Start();
    EXPECT_TRUE(f.Attempts(kList, false, [&] { f.Fetch(kList, TPageKind::FirstList); }));
    EXPECT_EQ(pace.calls, (QStringList{"slot velmora.test", "slot velmora.test", "held velmora.test"}));
    ASSERT_EQ(w.sent.size(), 1);
}

// The site's "wait" to this run holds the team for the pause the run takes itself; other failures hold
// nobody.
TEST(FetcherTeamPaceTest, A429Or503HoldsTheTeamForTheRunsOwnPause) {
    const struct {
        const char* name;
        TRunFailure refusal;
        QStringList holds;
    } cases[] = {
        {"429", {QStringLiteral("Too Many Requests"), 429, std::nullopt}, {"hold velmora.test 100"}},
        {"429 asking for less than the pause",
         {QStringLiteral("Too Many Requests"), 429, 3},
         {"hold velmora.test 100"}},
        {"503 asking for a minute", {QStringLiteral("Service Unavailable"), 503, 60}, {"hold velmora.test 600"}},
        {"503 asking for an hour", {QStringLiteral("Service Unavailable"), 503, 3600}, {"hold velmora.test 9000"}},
        {"500", {QStringLiteral("Internal Server Error"), 500, std::nullopt}, {}},
        {"Not Found", {QStringLiteral("Not Found"), 404, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedWorker w;
        w.failures = 1;
        w.refusal = c.refusal;
        TScriptedPace pace;
        TFetcher f(w, TRunTimings{.cardPaceMs = 60, .errorPauseMs = 100, .retryAfterSecondMs = 10});
        f.SharePace(&pace);
        f.Start();
        EXPECT_TRUE(f.Attempts(kCard, true, [&] { f.Fetch(kCard, TPageKind::Card); }));
        EXPECT_EQ(pace.calls.filter(QStringLiteral("hold ")), c.holds);
        EXPECT_EQ(w.reported.size(), 1);
        // Told before the run's own report, which starts its pause.
        if (!c.holds.isEmpty()) {
            EXPECT_EQ(pace.calls.at(1), c.holds.first());
        }
    }
}
