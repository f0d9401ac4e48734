// The front ends' shared part of driving a run, with workers that follow a script instead of crawling:
// no window, no site.
#include "scraper/RunFrontEnd.h"
#include "scraper/Scraper.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testsupport::ScaledMs;

class TSilentView : public TRunView {
public:
    int lines = 0;

    void RunStarted() override {}
    QString ListAddress() override { return {}; }
    void LogLineAdded(const QString&) override { ++lines; }
    void ShowProgress(qint32, qint32) override {}
    void ShowStagesProgress(qint32, qint32) override {}
    void ErrorPauseStarted(int) override {}
    void ShowRunProgress(const TRunProgress&) override {}
    void ResultFileWritten(const QString&) override {}
    bool OpensResultFile() const override { return false; }
    void OpenResultFile(const QString&) override {}
    void RunEnded() override {}
};

// What a scripted worker's thread does and what the test sees of it from the main thread.
struct TScript {
    // Stop requests are noticed, as the crawl's check points do; else the worker holds on like a
    // request that will not give up.
    bool noticesStop = true;
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
    std::atomic<bool> freed{false};
};

class TScriptedWorker : public TScraper {
public:
    explicit TScriptedWorker(std::shared_ptr<TScript> script) : m_script(std::move(script)) {}
    ~TScriptedWorker() override { m_script->freed = true; }

protected:
    // Runs until the test releases it, or until it is told to stop if it notices that.
    void Execute() override {
        m_script->started = true;
        while (!m_script->released && !(m_script->noticesStop && Terminated()))
            QThread::msleep(1);
    }

private:
    std::shared_ptr<TScript> m_script;
};

std::shared_ptr<TScript> NewScript(bool noticesStop = true) {
    auto script = std::make_shared<TScript>();
    script->noticesStop = noticesStop;
    return script;
}

class RunFrontEndTest : public ::testing::Test {
protected:
    RunFrontEndTest() { NewFrontEnd(); }

    void NewFrontEnd() {
        frontEnd = std::make_unique<TRunFrontEnd>(view);
        frontEnd->OnWorkerEnded = [this](TScraper& worker) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            // Already forgotten, and not yet freed.
            EXPECT_EQ(frontEnd->Worker(), nullptr);
            EXPECT_FALSE(frontEnd->HasLiveWorker());
            ended.push_back(&worker);
        };
    }

    TScraper& Start(const std::shared_ptr<TScript>& script) {
        TScraper& worker = frontEnd->StartRun(std::make_unique<TScriptedWorker>(script));
        EXPECT_TRUE(WaitUntil([&] { return script->started.load(); }));
        return worker;
    }

    TSilentView view;
    std::unique_ptr<TRunFrontEnd> frontEnd;
    std::vector<TScraper*> ended;
};

TEST_F(RunFrontEndTest, HandsTheWorkerItsViewAndThreadAndHearsOnceOfItsEnd) {
    const auto script = NewScript();
    TScraper& worker = Start(script);
    EXPECT_EQ(frontEnd->Worker(), &worker);
    EXPECT_EQ(worker.View, &view);
    EXPECT_TRUE(worker.FreeOnTerminate);
    EXPECT_TRUE(frontEnd->HasLiveWorker());

    script->released = true;
    ASSERT_TRUE(WaitUntil([&] { return script->freed.load(); }));
    EXPECT_EQ(ended, std::vector<TScraper*>{&worker});
    EXPECT_EQ(frontEnd->Worker(), nullptr);
    EXPECT_FALSE(frontEnd->HasLiveWorker());
}

TEST_F(RunFrontEndTest, OnlyTheCurrentWorkersEndIsHeard) {
    const auto first = NewScript();
    const auto second = NewScript();
    TScraper& replaced = Start(first);
    TScraper& current = Start(second);
    ASSERT_NE(&replaced, &current);

    first->released = true;
    ASSERT_TRUE(WaitUntil([&] { return first->freed.load(); }));
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(frontEnd->Worker(), &current);
    EXPECT_TRUE(frontEnd->HasLiveWorker());

    second->released = true;
    ASSERT_TRUE(WaitUntil([&] { return second->freed.load(); }));
    EXPECT_EQ(ended, std::vector<TScraper*>{&current});
}

TEST_F(RunFrontEndTest, AReplacedWorkerEndingAfterTheFrontEndHasGoneFindsNothingToCall) {
    const auto replacedScript = NewScript();
    Start(replacedScript);
    Start(NewScript());
    frontEnd.reset(); // gives up the current worker only
    replacedScript->released = true;
    ASSERT_TRUE(WaitUntil([&] { return replacedScript->freed.load(); }));
    EXPECT_TRUE(ended.empty());
}

// However the front end goes away, it waits for its run at most the given time; a worker that lets go
// within it is freed before the wait returns, one that holds on is left to free itself at its end.
// Neither one's end is heard, and the view hears nothing more.
TEST_F(RunFrontEndTest, GivingUpARunWaitsAtMostTheGivenTime) {
    struct Case {
        const char* name;
        bool noticesStop;
        bool byDestructor;
        int waitMs;
    };
    const Case cases[] = {
        {"a worker that lets go", true, false, 10000},
        {"a worker that holds on", false, false, 300},
        {"the front end destroyed", true, true, TRunFrontEnd::kAbandonWaitMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewFrontEnd();
        const auto script = NewScript(c.noticesStop);
        Start(script);
        const int linesBefore = view.lines;

        QElapsedTimer timer;
        timer.start();
        if (c.byDestructor)
            frontEnd.reset();
        else
            frontEnd->AbandonRun(c.waitMs);
        const qint64 waitedMs = timer.elapsed();

        if (!c.byDestructor) {
            EXPECT_EQ(frontEnd->Worker(), nullptr);
            EXPECT_FALSE(frontEnd->HasLiveWorker());
        }
        // The wait is the front end's, on its own clock: a worker that lets go is joined and freed before
        // the wait runs out, one that holds on is cut off once it has. The wall time around that is the
        // test's to bound, more loosely in a slower build tree (support/TestTime.h).
        if (c.noticesStop) {
            EXPECT_TRUE(script->freed);
            EXPECT_EQ(TThread::DetachedRunning(), 0);
            EXPECT_LT(waitedMs, ScaledMs(c.waitMs));
        } else {
            EXPECT_GE(waitedMs, c.waitMs);
            EXPECT_LT(waitedMs, c.waitMs + ScaledMs(1000));
            EXPECT_FALSE(script->freed);
            EXPECT_EQ(TThread::DetachedRunning(), 1);
            script->released = true;
            EXPECT_TRUE(WaitUntil([&] { return script->freed.load() && TThread::DetachedRunning() == 0; }));
        }
        PumpFor(50);
        EXPECT_TRUE(ended.empty());
        EXPECT_EQ(view.lines, linesBefore);
    }
}

TEST_F(RunFrontEndTest, TheResumeTimerIsOneShotAndNeverEarly) {
    QTimer& timer = frontEnd->ResumeTimer();
    EXPECT_TRUE(timer.isSingleShot());
    EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(timer.isActive());
}

// An error pause reported while the last one's timer still runs: the same length keeps the count, so
// the pause under way ends when it was due; another length starts the count again.
TEST_F(RunFrontEndTest, ArmingTheTimerAgainWhileItRunsKeepsItsCountForTheSameLength) {
    struct Case {
        const char* name;
        int firstMs;
        int againMs;
        int leastLeftMs;
        int mostLeftMs;
    };
    // Another length starts the count afresh: more left than the first count had, once the test's own
    // steps (at most half a second, longer in a slower build tree) are taken off.
    const int leastLeftAfresh = int(5000 - ScaledMs(500));
    ASSERT_GT(leastLeftAfresh, 1800);
    const Case cases[] = {
        {"the same length", 2000, 2000, 0, 1800},
        {"another length", 2000, 5000, leastLeftAfresh, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTimer& timer = frontEnd->ResumeTimer();
        frontEnd->ArmErrorPause(c.firstMs);
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(timer.interval(), c.firstMs);
        QThread::msleep(200);
        frontEnd->ArmErrorPause(c.againMs);
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(timer.interval(), c.againMs);
        EXPECT_GE(timer.remainingTime(), c.leastLeftMs);
        EXPECT_LE(timer.remainingTime(), c.mostLeftMs);
        frontEnd->EndErrorPause();
        EXPECT_FALSE(timer.isActive());
    }
}

// The tick ends an error pause only; a pause the user started waits for the pause button, and with no
// worker the tick only disarms the timer.
TEST_F(RunFrontEndTest, TheTickDisarmsTheTimerAndLeavesAUsersPauseAlone) {
    frontEnd->ArmErrorPause(30000);
    frontEnd->EndErrorPause();
    EXPECT_FALSE(frontEnd->ResumeTimer().isActive());

    const auto script = NewScript();
    TScraper& worker = Start(script);
    worker.PauseRun();
    frontEnd->ArmErrorPause(30000);
    frontEnd->EndErrorPause();
    EXPECT_FALSE(frontEnd->ResumeTimer().isActive());
    EXPECT_TRUE(worker.Suspended());

    worker.ResumeRun();
    script->released = true;
    ASSERT_TRUE(WaitUntil([&] { return script->freed.load(); }));
}

TEST(RunFrontEndWorkerTest, TheFrontEndsOwnWorkerTakesItsSettings) {
    TSilentView view;
    TRunFrontEnd frontEnd(view);
    const std::unique_ptr<TScraper> byDefault = frontEnd.NewWorker();
    const QString ownDirectory = TScraper().Settings.logDirectory;
    EXPECT_EQ(byDefault->Settings.logDirectory, ownDirectory);
    EXPECT_TRUE(byDefault->Settings.resumeInterrupted);
    EXPECT_TRUE(byDefault->Settings.pauseOnSoftBlock);
    EXPECT_EQ(byDefault->View, nullptr); // the view comes with the start

    frontEnd.Settings.logDirectory = QStringLiteral("/srv/vacancies");
    frontEnd.Settings.resumeInterrupted = false;
    frontEnd.Settings.pauseOnSoftBlock = false;
    const std::unique_ptr<TScraper> set = frontEnd.NewWorker();
    EXPECT_EQ(set->Settings.logDirectory, QStringLiteral("/srv/vacancies"));
    EXPECT_FALSE(set->Settings.resumeInterrupted);
    EXPECT_FALSE(set->Settings.pauseOnSoftBlock);
}

// A lease that always holds: only its identity matters here.
class THeldLease final : public TRunLease {
public:
    bool Holds() override { return true; }
    bool HoldsForDelivery() override { return true; }
};

TEST(RunFrontEndWorkerTest, TheWorkerIsGivenTheSettingsWhole) {
    TSilentView view;
    TRunFrontEnd frontEnd(view);
    QSet<QString> taken;
    const auto lease = std::make_shared<THeldLease>();
    frontEnd.Settings = TRunSettings{.logDirectory = QStringLiteral("/srv/vacancies"),
                                     .journalPath = QStringLiteral("/srv/journal.sqlite"),
                                     .resumeInterrupted = false,
                                     .pauseOnSoftBlock = false,
                                     .onlyNew = true,
                                     .resultNamesTaken = &taken,
                                     .teamDatabase = QStringLiteral("host=db.velmora.test dbname=team"),
                                     .sharedPace = false,
                                     .dropInterrupted = true,
                                     .lease = lease};
    const std::unique_ptr<TScraper> worker = frontEnd.NewWorker();
    const TRunSettings& given = worker->Settings;
    EXPECT_EQ(given.logDirectory, frontEnd.Settings.logDirectory);
    EXPECT_EQ(given.journalPath, frontEnd.Settings.journalPath);
    EXPECT_FALSE(given.resumeInterrupted);
    EXPECT_FALSE(given.pauseOnSoftBlock);
    EXPECT_TRUE(given.onlyNew);
    EXPECT_EQ(given.resultNamesTaken, &taken);
    EXPECT_EQ(given.teamDatabase, frontEnd.Settings.teamDatabase);
    EXPECT_FALSE(given.sharedPace);
    EXPECT_TRUE(given.dropInterrupted);
    EXPECT_EQ(given.lease, lease);
}

} // namespace
