#pragma once

#include "cli/CliOptions.h"
#include "cli/CliRunView.h"
#include "cli/SignalPipe.h"
#include "desktop/DesktopRunView.h"
#include "scraper/RunFrontEnd.h"

#include <cstdio>
#include <memory>

class TScraper;

// One run of the command line on the main thread's event loop: starts the worker, waits out its
// error pauses, answers the signals and, when the run is over, ends the event loop with the exit
// status.
class TCliRun {
public:
    // `timings`: the program keeps the engine's own; tests shorten them.
    TCliRun(const TCliOptions& options, const TRunTimings& timings, std::FILE* err, std::FILE* out);
    ~TCliRun();
    TCliRun(const TCliRun&) = delete;
    TCliRun& operator=(const TCliRun&) = delete;

    void Start();

private:
    void OnSignal(int signal);
    // Ctrl-C: the stop button; a second one quits at once.
    void Interrupt();
    // SIGTERM and SIGHUP: as closing the window, the run is given up at once.
    void Terminate(int status);
    // Ctrl-Z: the pause button, then the process stops for the shell until `fg`.
    void StopForShell();
    void ErrorPauseOver();
    void WorkerEnded(TScraper& worker);
    void Quit(int status);

    TCliRunView m_view;
    // With --notify, what the engine is shown: the view above, and the desktop told of the run's end.
    std::unique_ptr<TDesktopRunView> m_desktopView;
    // Its worker is the running one; none before the start and once it has ended or been given up.
    TRunFrontEnd m_run;
    TSignalPipe m_signals;
    // Ctrl-C has stopped the run.
    bool m_interrupted = false;
    int m_ctrlCs = 0;
    // The exit status is decided; the event loop is on its way out.
    bool m_quitting = false;
};
