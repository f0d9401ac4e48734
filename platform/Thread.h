#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

// A worker thread in the manner of the desktop toolkit's thread class: created suspended, started by
// Resume, asked to stop by Terminate, and able to hand a procedure to the main thread and wait for it.
//
// Suspension is cooperative: there is no safe way to freeze a thread at an arbitrary instruction here,
// so a suspended worker is held at its next safe point: before and after every hand-over, inside
// SleepUntil and SleepChecked, and wherever the worker calls CheckSuspended (before every request).
// Suspended() is the state the main thread asked for, which is what the window's toggle needs.
//
// End of life: when Execute returns, the thread posts a notification to the main thread. There the
// OnTerminate callback runs first (so the owner can forget its reference), the thread is joined and,
// with FreeOnTerminate, the object is deleted. Deleting on the main thread means no main-thread
// handler can ever meet a half-destroyed object.
//
// Abandon is for the program going away mid-run: hand-overs that have not run yet never run, later
// ones and every safe point throw a private exception that unwinds Execute, and the main thread waits
// a bounded time. A thread that still runs after that is detached and frees itself when it ends; it
// can no longer reach the main thread.
class TThread {
public:
    // Always created suspended: the thread cannot start before the derived object is complete.
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // --- main thread side ---
    void Resume(); // the first call starts the thread
    void Suspend();
    void Terminate();
    // Ends the thread's access to the main thread and waits up to waitMs for Execute to return.
    // Returns true when it has returned. Either way the caller must not use the object afterwards
    // when FreeOnTerminate is set: it is deleted here or, if it still runs, by itself at its end.
    bool Abandon(int waitMs);

    bool Terminated() const;
    bool Finished() const;
    bool Suspended() const;
    bool Abandoned() const;

    bool FreeOnTerminate = false;
    // Runs on the main thread after Execute has returned, before the object is freed.
    std::function<void(TThread* sender)> OnTerminate;
    // What escaped Execute, if anything (abandonment excluded).
    std::exception_ptr FatalException() const;

    // Threads detached by Abandon that have not ended yet; the program must not run its static
    // destructors under them.
    static int DetachedRunning();

protected:
    virtual void Execute() = 0;

    // Runs method on the main thread and waits for it. On the main thread itself it runs at once.
    // An exception thrown by method is rethrown here, on the worker.
    void Synchronize(const std::function<void()>& method);
    // A safe point: holds while suspended.
    void CheckSuspended();
    // Sleeps until `deadline` on the steady clock and no longer: one wait, not a poll, so the worker
    // goes on when the time has come. A pause during the sleep holds the worker at once (and the sleep
    // goes on after it if the deadline is still ahead); Terminate wakes it at once. False when
    // terminated. On the main thread nothing holds it.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);
    // The same for ms from now.
    bool SleepChecked(int ms);

private:
    struct State;
    void ThreadProc();
    static void FinishOnMainThread(const std::shared_ptr<State>& st);

    std::shared_ptr<State> m_state;
};
