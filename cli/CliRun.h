#pragma once

#include "cli/CliOptions.h"
#include "cli/CliRunView.h"
#include "cli/SignalPipe.h"
#include "desktop/DesktopRunView.h"

#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

class TScraper;
class TThread;

// One run of the command line on the main thread's event loop: starts the worker, waits out its
// error pauses, answers the signals and, when the run is over, ends the event loop with the exit
// status.
class TCliRun {
public:
    // Card pace and error pause: the program keeps the engine's own; tests shorten them.
    struct TTimings {
        std::optional<int> cardPaceMs;
        std::optional<int> errorPauseMs;
    };

    TCliRun(const TCliOptions& options, const TTimings& timings, std::FILE* err, std::FILE* out);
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
    void WorkerEnded(TThread* sender);
    bool HasLiveWorker() const;
    void Quit(int status);

    TCliOptions m_options;
    TTimings m_timings;
    TCliRunView m_view;
    // With --notify, what the engine is shown: the view above, and the desktop told of the run's end.
    std::unique_ptr<TDesktopRunView> m_desktopView;
    QTimer m_resumeTimer;
    TSignalPipe m_signals;
    // The running worker; null before the start and once it has ended or been given up.
    TScraper* m_worker = nullptr;
    // Ctrl-C has stopped the run.
    bool m_interrupted = false;
    int m_ctrlCs = 0;
    // The exit status is decided; the event loop is on its way out.
    bool m_quitting = false;
};
