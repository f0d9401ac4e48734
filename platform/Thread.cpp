#include "platform/Thread.h"

#include "platform/PostedCall.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Unwinds an abandoned worker. Deliberately not a std::exception, so that the run's own error
// handlers, which catch std::exception, let it pass instead of reporting it to a window that is gone.
struct TThreadAbandoned {};

std::atomic<int> g_detachedRunning{0};

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// One hand-over in flight. Shared with the posted call, so that neither side depends on the other's
// stack once the worker has been released by abandonment.
struct TSyncCall {
    std::function<void()> method;
    bool running = false;
    bool done = false;
    // The main thread came to it while the worker was paused, and left it for the worker to hand over
    // again once resumed.
    bool deferred = false;
    std::exception_ptr error;
};

} // namespace

struct TThread::State {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    TThread* owner = nullptr; // cleared when the object goes, so a late notification finds nothing
    bool started = false;
    bool suspended = true;
    bool terminated = false;
    bool finished = false;
    bool abandoned = false;
    bool detached = false;
    // A hand-over of this thread is running on the main thread right now.
    bool inHandOver = false;
    std::exception_ptr fatal;

    // Holds the calling worker while it is suspended; unwinds it once it is abandoned. `lk` holds `m`.
    void HoldWhileSuspended(std::unique_lock<std::mutex>& lk);

    // Posts the hand-over to the main thread and waits until it has run there, posting it again
    // whenever the main thread left it to a paused worker.
    static void HandOver(const std::shared_ptr<State>& st, QCoreApplication* app,
                         const std::shared_ptr<TSyncCall>& call);
    // The main thread's side of one posting.
    static void RunPosted(const std::shared_ptr<State>& st, const std::weak_ptr<TSyncCall>& weak);
};

TThread::TThread() : m_state(std::make_shared<State>()) {
    m_state->owner = this;
}

TThread::~TThread() {
    const std::shared_ptr<State> st = m_state;
    std::unique_lock lk(st->m);
    st->owner = nullptr;
    if (!st->thread.joinable())
        return;
    if (st->thread.get_id() == std::this_thread::get_id()) {
        // A detached, abandoned thread freeing itself at its very end.
        st->thread.detach();
        return;
    }
    // Last resort for an owner that deletes a thread which still runs: cut it off from the main
    // thread so it cannot wait for us, then wait for it.
    st->abandoned = true;
    st->terminated = true;
    st->suspended = false;
    lk.unlock();
    st->cv.notify_all();
    st->thread.join();
}

void TThread::Resume() {
    const std::shared_ptr<State> st = m_state;
    {
        std::lock_guard lk(st->m);
        st->suspended = false;
        if (!st->started) {
            st->started = true;
            st->thread = std::thread(&TThread::ThreadProc, this);
            return;
        }
    }
    st->cv.notify_all();
}

void TThread::Suspend() {
    bool self = false;
    {
        std::lock_guard lk(m_state->m);
        if (!m_state->started)
            return;
        m_state->suspended = true;
        // Read under the lock: the main thread may be storing the thread (the first Resume) or
        // detaching it (Abandon) at this very moment.
        self = m_state->thread.get_id() == std::this_thread::get_id();
    }
    // A worker asleep in SleepUntil is held from now on, not when its time is up.
    m_state->cv.notify_all();
    // A worker that suspends itself is at a safe point by definition.
    if (self)
        CheckSuspended();
}

void TThread::Terminate() {
    {
        std::lock_guard lk(m_state->m);
        m_state->terminated = true;
    }
    m_state->cv.notify_all();
}

bool TThread::Abandon(int waitMs) {
    const std::shared_ptr<State> st = m_state;
    std::unique_lock lk(st->m);
    st->abandoned = true;
    st->terminated = true;
    st->suspended = false;
    st->cv.notify_all();
    if (!st->started) {
        lk.unlock();
        if (FreeOnTerminate)
            delete this;
        return true;
    }
    // Abandoned from inside one of its own hand-overs (the window closed by a nested event loop), the
    // worker cannot end before the main thread returns from here: waiting would only hold the window.
    const bool cannotEndYet = st->inHandOver && OnMainThread();
    if (cannotEndYet || !st->cv.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return st->finished; })) {
        // Still busy (a request that does not give up, say). Under the lock, so that the worker,
        // which frees itself once it sees `detached`, never meets a joinable std::thread.
        st->detached = true;
        st->thread.detach();
        ++g_detachedRunning;
        return false;
    }
    lk.unlock();
    st->thread.join();
    if (FreeOnTerminate)
        delete this;
    return true;
}

bool TThread::Terminated() const {
    std::lock_guard lk(m_state->m);
    return m_state->terminated;
}

bool TThread::Finished() const {
    std::lock_guard lk(m_state->m);
    return m_state->finished;
}

bool TThread::Suspended() const {
    std::lock_guard lk(m_state->m);
    return m_state->suspended;
}

bool TThread::Abandoned() const {
    std::lock_guard lk(m_state->m);
    return m_state->abandoned;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lk(m_state->m);
    return m_state->fatal;
}

int TThread::DetachedRunning() {
    return g_detachedRunning.load();
}

void TThread::State::HoldWhileSuspended(std::unique_lock<std::mutex>& lk) {
    cv.wait(lk, [&] { return !suspended || abandoned; });
    if (abandoned)
        throw TThreadAbandoned{};
}

void TThread::CheckSuspended() {
    if (OnMainThread())
        return; // the main thread is never held: it is the one that would have to resume us
    std::unique_lock lk(m_state->m);
    m_state->HoldWhileSuspended(lk);
}

bool TThread::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    const bool holds = !OnMainThread();
    State& st = *m_state;
    std::unique_lock lk(st.m);
    for (;;) {
        if (holds)
            st.HoldWhileSuspended(lk);
        if (st.terminated)
            return false;
        // The deadline itself ends the wait: no tick to wait for past it. A pause wakes it too, so a
        // paused worker is held here rather than when the time is up.
        if (!st.cv.wait_until(lk, deadline, [&] { return st.terminated || st.abandoned || (holds && st.suspended); }))
            return true;
    }
}

bool TThread::SleepChecked(int ms) {
    return SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (OnMainThread()) {
        method();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        throw std::logic_error("TThread::Synchronize needs an application object");

    CheckSuspended();
    const std::shared_ptr<State> st = m_state;
    auto call = std::make_shared<TSyncCall>();
    call->method = method;
    State::HandOver(st, app, call);
    // A Suspend() issued while the main thread ran the method (an error pause, a pause click handled
    // by a nested event loop) takes hold before the worker goes on.
    CheckSuspended();
    if (call->error)
        std::rethrow_exception(call->error);
}

void TThread::State::HandOver(const std::shared_ptr<State>& st, QCoreApplication* app,
                              const std::shared_ptr<TSyncCall>& call) {
    std::unique_lock lk(st->m);
    for (;;) {
        if (st->abandoned)
            throw TThreadAbandoned{};
        // The posted call holds the hand-over weakly and lets go of it before the worker may go on, so
        // that whatever the method threw is released on the worker that catches it.
        PostQueued(app, [st, weak = std::weak_ptr<TSyncCall>(call)] { RunPosted(st, weak); });
        // A call that has begun on the main thread is always waited for: it may still use this object.
        st->cv.wait(lk, [&] { return call->done || call->deferred || (st->abandoned && !call->running); });
        if (st->abandoned)
            throw TThreadAbandoned{};
        if (!call->deferred)
            return;
        call->deferred = false;
        st->cv.wait(lk, [&] { return !st->suspended || st->abandoned; });
    }
}

void TThread::State::RunPosted(const std::shared_ptr<State>& st, const std::weak_ptr<TSyncCall>& weak) {
    std::shared_ptr<TSyncCall> c;
    bool deferred = false;
    {
        std::lock_guard guard(st->m);
        c = weak.lock();
        if (!c || st->abandoned)
            return;
        // A pause clicked after the worker posted this must still hold it: a paused run
        // adds no log line and touches no control.
        deferred = st->suspended;
        c->deferred = deferred;
        c->running = !deferred;
        st->inHandOver = c->running;
    }
    // The decision is taken from the local copy: once the lock is gone the worker may
    // already have taken c->deferred back (a wake-up by another notification, or a
    // spurious one), and reading it again would run a paused worker's hand-over now and
    // once more when the worker, resumed, posts it again.
    if (deferred) {
        st->cv.notify_all();
        return;
    }
    try {
        c->method();
    } catch (...) {
        c->error = std::current_exception();
    }
    {
        std::lock_guard guard(st->m);
        c->done = true;
        st->inHandOver = false;
        c.reset();
    }
    st->cv.notify_all();
}

void TThread::ThreadProc() {
    const std::shared_ptr<State> st = m_state;
    std::exception_ptr fatal;
    try {
        Execute();
    } catch (const TThreadAbandoned&) {
    } catch (...) {
        fatal = std::current_exception();
    }

    bool selfDelete = false;
    bool wasDetached = false;
    {
        std::lock_guard lk(st->m);
        // Until `finished` is set nobody else may free this object, so it can still be read here.
        const bool freeOnTerminate = FreeOnTerminate;
        st->fatal = fatal;
        st->finished = true;
        if (st->abandoned) {
            // Either the main thread waits in Abandon and takes over, or it gave up and we are alone.
            wasDetached = st->detached;
            selfDelete = st->detached && freeOnTerminate;
        } else if (QCoreApplication* app = QCoreApplication::instance()) {
            PostQueued(app, [st] { FinishOnMainThread(st); });
        }
    }
    st->cv.notify_all();
    if (selfDelete)
        delete this;
    if (wasDetached)
        --g_detachedRunning;
}

void TThread::FinishOnMainThread(const std::shared_ptr<State>& st) {
    TThread* owner = nullptr;
    {
        std::lock_guard lk(st->m);
        if (st->abandoned || st->owner == nullptr)
            return;
        owner = st->owner;
    }
    if (owner->OnTerminate)
        owner->OnTerminate(owner);
    if (st->thread.joinable())
        st->thread.join();
    if (owner->FreeOnTerminate)
        delete owner;
}
