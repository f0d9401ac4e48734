#include "platform/Thread.h"
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// What a test thread reports back; shared so it outlives a thread that frees itself.
struct Probe {
    std::atomic<int> counter{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedOnMain{false};
    std::atomic<bool> release{false};
    std::atomic<bool> terminatedBeforeDestroy{false};
    std::atomic<int> onTerminateOrder{0}; // 1 when OnTerminate ran before the destructor
    std::string caught;
};

bool IsMain() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class ProbeThread : public TThread {
public:
    explicit ProbeThread(std::shared_ptr<Probe> p, std::function<void(ProbeThread&)> body)
        : probe(std::move(p)), m_body(std::move(body)) {}
    ~ProbeThread() override {
        probe->destroyedOnMain = IsMain();
        probe->destroyed = true;
    }

    std::shared_ptr<Probe> probe;
    using TThread::CheckSuspended;
    using TThread::SleepChecked;
    using TThread::SleepUntil;
    using TThread::Synchronize;

protected:
    void Execute() override { m_body(*this); }

private:
    std::function<void(ProbeThread&)> m_body;
};

TEST(ThreadTest, CreatedSuspendedAndRunsOnlyAfterResume) {
    auto probe = std::make_shared<Probe>();
    ProbeThread t(probe, [](ProbeThread& self) { ++self.probe->counter; });
    EXPECT_TRUE(t.Suspended());
    PumpFor(50);
    EXPECT_EQ(probe->counter, 0);
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
    EXPECT_EQ(probe->counter, 1);
    EXPECT_FALSE(t.Suspended());
}

TEST(ThreadTest, SynchronizeRunsOnMainThreadAndCarriesItsExceptionBack) {
    auto probe = std::make_shared<Probe>();
    std::atomic<bool> ranOnMain{false};
    ProbeThread t(probe, [&](ProbeThread& self) {
        try {
            self.Synchronize([&] {
                ranOnMain = IsMain();
                throw std::runtime_error("Сбой на главном потоке");
            });
        } catch (const std::runtime_error& e) {
            self.probe->caught = e.what();
        }
        // Not caught: ends the thread and must be kept as its fatal exception.
        self.Synchronize([] { throw std::logic_error("second"); });
    });
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(probe->caught, "Сбой на главном потоке");
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::logic_error);
}

TEST(ThreadTest, SynchronizeCalledOnMainThreadRunsAtOnce) {
    auto probe = std::make_shared<Probe>();
    ProbeThread t(probe, [](ProbeThread&) {});
    bool ran = false;
    t.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(t.Synchronize([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(ThreadTest, SuspendHoldsTheWorkerAtItsNextSafePointUntilResume) {
    auto probe = std::make_shared<Probe>();
    ProbeThread t(probe, [](ProbeThread& self) {
        while (self.SleepChecked(1))
            ++self.probe->counter;
    });
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return probe->counter > 5; }));

    t.Suspend();
    EXPECT_TRUE(t.Suspended());
    SettleFor(30); // the step in flight may still finish
    const int held = probe->counter;
    PumpFor(150);
    EXPECT_EQ(probe->counter, held);

    t.Resume();
    EXPECT_TRUE(WaitUntil([&] { return probe->counter > held + 5; }));
    t.Terminate();
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
}

TEST(ThreadTest, SuspendedWorkerHandsNothingOver) {
    auto probe = std::make_shared<Probe>();
    std::atomic<int> handOvers{0};
    ProbeThread t(probe, [&](ProbeThread& self) {
        while (!self.Terminated())
            self.Synchronize([&] { ++handOvers; });
    });
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return handOvers > 3; }));
    t.Suspend();
    // Not even the hand-over the worker has already posted may run: it waits for the resume.
    const int held = handOvers;
    PumpFor(150);
    EXPECT_EQ(handOvers, held);
    t.Resume();
    EXPECT_TRUE(WaitUntil([&] { return handOvers > held; }));
    t.Terminate();
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
}

// Every round catches the worker's hand-over on its way: it is posted, the pause comes before the main
// thread gets to it, so the posted call finds the worker paused and leaves it for the worker to post
// again after the resume. It must then run exactly once, and not at all during the pause. The moment
// the worker takes the deferral back is unordered with the main thread's look at it unless the call
// decides under the lock; ThreadSanitizer reports that in the first round.
TEST(ThreadTest, HandOverFoundPausedRunsOnceAfterTheResume) {
    constexpr int kRounds = 20;
    auto probe = std::make_shared<Probe>();
    std::array<std::atomic<int>, kRounds> runs{};
    std::atomic<int> allowed{0}; // rounds the main thread lets the worker begin
    std::atomic<int> posting{0}; // rounds the worker has begun to hand over
    ProbeThread t(probe, [&](ProbeThread& self) {
        for (int round = 0; round < kRounds; ++round) {
            // Held here, so the queue the main thread runs between rounds never sees the next round.
            while (allowed.load() <= round)
                QThread::msleep(1);
            ++posting;
            self.Synchronize([&runs, round] { ++runs[round]; });
        }
    });
    t.Resume();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ++allowed;
        // Without running the main thread's queue, so the hand-over waits there.
        QElapsedTimer timer;
        timer.start();
        while (posting.load() <= round && timer.elapsed() < testsupport::ScaledMs(5000))
            QThread::msleep(1);
        ASSERT_GT(posting.load(), round);
        QThread::msleep(10);
        t.Suspend();
        PumpFor(20);
        EXPECT_EQ(runs[round], 0) << "a paused worker's hand-over ran";
        t.Resume();
        ASSERT_TRUE(WaitUntil([&] { return runs[round] > 0; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
    PumpFor(20);
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(runs[round], 1) << "round " << round;
}

TEST(ThreadTest, SuspendDuringHandOverHoldsTheWorkerBeforeItReturns) {
    auto probe = std::make_shared<Probe>();
    ProbeThread* self = nullptr;
    ProbeThread t(probe, [&](ProbeThread& me) {
        me.Synchronize([&] { self->Suspend(); });
        me.probe->returned = true;
    });
    self = &t;
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.Suspended(); }));
    PumpFor(150);
    EXPECT_FALSE(probe->returned);
    EXPECT_FALSE(t.Finished());
    t.Resume();
    EXPECT_TRUE(WaitUntil([&] { return t.Finished(); }));
    EXPECT_TRUE(probe->returned);
}

TEST(ThreadTest, TerminateEndsTheSleepEarly) {
    auto probe = std::make_shared<Probe>();
    ProbeThread t(probe, [](ProbeThread& self) { self.probe->returned = !self.SleepChecked(600000); });
    t.Resume();
    PumpFor(20);
    t.Terminate();
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
    EXPECT_TRUE(probe->returned);
    EXPECT_TRUE(t.Terminated());
}

// A sleep to a deadline never ends before it: not when a pause comes and goes during it (the rest of
// the sleep still runs), and not when the pause outlasts it (the worker is held until the resume).
TEST(ThreadTest, SleepUntilEndsAtItsDeadlineAndNoEarlierAndAPauseInItHolds) {
    using TClock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::chrono::milliseconds sleep;
        bool pauseOutlastsIt;
    } cases[] = {{"a pause that comes and goes", std::chrono::milliseconds(150), false},
                 {"a pause past the deadline", std::chrono::milliseconds(testsupport::ScaledMs(500)), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<Probe>();
        std::atomic<bool> sleeping{false};
        const TClock::time_point deadline = TClock::now() + c.sleep;
        TClock::time_point returnedAt;
        ProbeThread t(probe, [&](ProbeThread& self) {
            sleeping = true;
            const bool slept = self.SleepUntil(deadline);
            returnedAt = TClock::now();
            self.probe->returned = slept;
        });
        t.Resume();
        ASSERT_TRUE(WaitUntil([&] { return sleeping.load(); }));
        t.Suspend();
        if (c.pauseOutlastsIt) {
            PumpFor(int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count()) + 100);
            EXPECT_FALSE(t.Finished()) << "a paused worker went on";
        }
        t.Resume();
        ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
        EXPECT_TRUE(probe->returned);
        EXPECT_GE(returnedAt, deadline);
    }
}

TEST(ThreadTest, FreeOnTerminateTellsTheOwnerThenFreesOnMainThread) {
    auto probe = std::make_shared<Probe>();
    auto owned = std::make_unique<ProbeThread>(probe, [](ProbeThread&) {});
    owned->FreeOnTerminate = true;
    owned->OnTerminate = [probe](TThread* sender) {
        probe->onTerminateOrder = probe->destroyed ? 2 : 1;
        probe->terminatedBeforeDestroy = sender->Finished() && IsMain();
    };
    ProbeThread* t = owned.release();
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return probe->destroyed.load(); }));
    EXPECT_EQ(probe->onTerminateOrder, 1);
    EXPECT_TRUE(probe->terminatedBeforeDestroy);
    EXPECT_TRUE(probe->destroyedOnMain);
}

TEST(ThreadTest, AbandonDropsPendingHandOversAndEndsTheThread) {
    auto probe = std::make_shared<Probe>();
    std::atomic<bool> handOverRan{false};
    auto owned = std::make_unique<ProbeThread>(probe, [&](ProbeThread& self) {
        self.Synchronize([&] { handOverRan = true; });
        self.probe->returned = true; // never reached: the hand-over is abandoned
    });
    owned->FreeOnTerminate = true;
    ProbeThread* t = owned.release();
    t->Resume();
    // Give the worker time to queue its hand-over without letting the main thread run it.
    QThread::msleep(50);
    EXPECT_TRUE(t->Abandon(1500));
    EXPECT_TRUE(probe->destroyed);
    PumpFor(50);
    EXPECT_FALSE(handOverRan);
    EXPECT_FALSE(probe->returned);
}

TEST(ThreadTest, AbandonReleasesASuspendedWorker) {
    auto probe = std::make_shared<Probe>();
    auto owned = std::make_unique<ProbeThread>(probe, [](ProbeThread& self) {
        while (true)
            self.SleepChecked(1);
    });
    owned->FreeOnTerminate = true;
    ProbeThread* t = owned.release();
    t->Resume();
    PumpFor(20);
    t->Suspend();
    PumpFor(20);
    EXPECT_TRUE(t->Abandon(1500));
    EXPECT_TRUE(probe->destroyed);
}

TEST(ThreadTest, AbandonDetachesAThreadThatWillNotEndAndItFreesItselfLater) {
    auto probe = std::make_shared<Probe>();
    std::atomic<bool> handOverRan{false};
    auto owned = std::make_unique<ProbeThread>(probe, [&handOverRan](ProbeThread& self) {
        // Busy in something that is no safe point, like a request that ignores the abort.
        while (!self.probe->release)
            QThread::msleep(1);
        self.Synchronize([&handOverRan] { handOverRan = true; });
    });
    owned->FreeOnTerminate = true;
    ProbeThread* t = owned.release();
    t->Resume();
    EXPECT_FALSE(t->Abandon(100));
    EXPECT_FALSE(probe->destroyed);
    EXPECT_EQ(TThread::DetachedRunning(), 1);

    probe->release = true;
    ASSERT_TRUE(WaitUntil([&] { return probe->destroyed.load(); }));
    EXPECT_FALSE(probe->destroyedOnMain);
    EXPECT_TRUE(WaitUntil([] { return TThread::DetachedRunning() == 0; }));
    PumpFor(50);
    EXPECT_FALSE(handOverRan);
}

} // namespace
