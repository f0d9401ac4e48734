// The fetcher without a thread or a client: a scripted worker answers its requests and records what
// it is told, so the attempt limit, the attempts carried over a break, the pending request kept for a
// resume and the pace can be checked one by one.
#include "scraper/Fetcher.h"
#include "scraper/RunStop.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class TScriptedWorker final : public TFetchWorker {
public:
    // Requests that fail before the next one answers; -1: every one fails.
    int failures = 0;
    bool stop = false;
    QStringList requests;
    QList<TPendingRequest> saved;
    QStringList reported;
    int sleeps = 0;

    bool StopRequested() const override { return stop; }
    void HoldWhilePaused() override {}
    void SleepFor(int ms) override {
        ++sleeps;
        QThread::msleep(ulong(ms));
    }
    void Get(const QString& address, bool /*keepHeaders*/) override {
        requests.append(address);
        if (failures < 0 || failures-- > 0)
            throw std::runtime_error("Service Unavailable");
    }
    const QByteArray& Body() const override { return m_body; }
    QString Host() const override { return QStringLiteral("velmora.test"); }
    void ReportFailure(const TRunFailure& failure) override { reported.append(failure.message); }
    void SavePending(const TPendingRequest& pending) override { saved.append(pending); }

private:
    QByteArray m_body = "<html></html>";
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
    EXPECT_EQ(worker.sleeps, 0) << "the attempts at one page follow each other without the pace";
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
    EXPECT_EQ(worker.sleeps, 0);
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

TEST_F(FetcherTest, AStopAfterARequestLeavesTheAttemptsWithoutAFailure) {
    worker.stop = true;
    EXPECT_THROW(Try(kCard, true), TRunStopped);
    EXPECT_EQ(worker.requests.size(), 1);
    EXPECT_TRUE(worker.reported.isEmpty());
}

} // namespace
