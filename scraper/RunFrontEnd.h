#pragma once

#include "scraper/RunSettings.h"

#include <QTimer>

#include <functional>
#include <memory>

class TRunView;
class TScraper;

// What the window and the command line do alike around a run: hand a worker its thread, keep the
// timer that ends an error pause, give the run up when the front end goes away, and hear of the
// worker's end. Main thread only; the worker frees itself, and the front end learns of it here.
class TRunFrontEnd {
public:
    // How long a front end going away waits for a run in progress to give up: the window must be gone
    // within two seconds, and a service manager must see the command line gone well within its own
    // stop timeout.
    static constexpr int kAbandonWaitMs = 1500;

    // Every run started here is shown on `view`, which must outlive the runs.
    explicit TRunFrontEnd(TRunView& view);
    // A run still going is given up, as by AbandonRun.
    ~TRunFrontEnd();
    TRunFrontEnd(const TRunFrontEnd&) = delete;
    TRunFrontEnd& operator=(const TRunFrontEnd&) = delete;

    // What the front end's own workers are given besides the view: the settings as a whole, an empty
    // directory leaving the worker's own, and the timings their requests and pauses keep.
    TRunSettings Settings;
    TRunTimings Timings;
    // Runs on the main thread when the current worker has ended, just before it frees itself. Not for
    // a worker that was given up or that a later start replaced.
    std::function<void(TScraper& worker)> OnWorkerEnded;

    // A worker set up with Settings, not yet running.
    std::unique_ptr<TScraper> NewWorker() const;
    // Gives `worker` (by default NewWorker()) the view and lets its thread run. From here on the
    // worker owns itself; it is the current one until it ends or is given up.
    TScraper& StartRun(std::unique_ptr<TScraper> worker = nullptr);
    // The current worker; null before the first start and once it has ended or been given up.
    TScraper* Worker() const { return m_worker; }
    // Whether there is a current worker whose thread has not finished.
    bool HasLiveWorker() const;
    // The run is given up without its result and its log, and kept in the journal for the next start
    // of its address. The worker frees itself (now or, if a request will not let go, when it ends) and
    // can no longer reach the view. Does nothing without a current worker.
    void AbandonRun(int waitMs = kAbandonWaitMs);

    // The end of a front end's main() once its event loop is over: returns `status`, unless a run given
    // up still holds its thread; then the process leaves at once with `status`, without running any
    // destructor under that thread.
    static int ProgramEnd(int status);

    // The timer that ends an error pause: single-shot, never early. The front end connects its tick.
    QTimer& ResumeTimer() { return m_resumeTimer; }
    // Arms the timer for an error pause of pauseMs. Arming it again while it runs keeps its count, as
    // a desktop timer does: the pause under way ends when it was due.
    void ArmErrorPause(int pauseMs);
    // The timer's tick: disarms it, and ends the current worker's error pause, if that is what holds
    // it. A pause the user or a soft block started waits for the pause button.
    void EndErrorPause();

private:
    TRunView& m_view;
    TScraper* m_worker = nullptr;
    QTimer m_resumeTimer;
    // Expires with this object, so that a replaced worker ending later finds no front end to call.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
