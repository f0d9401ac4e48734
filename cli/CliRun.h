#pragma once

#include "cli/CliOptions.h"
#include "cli/CliRunView.h"
#include "cli/SignalPipe.h"
#include "desktop/DesktopRunView.h"
#include "scraper/RunFrontEnd.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

class TScraper;

// One command's searches on the main thread's event loop, one run after another: starts each run's
// worker, waits out its error pauses and the card pace between two runs, answers the signals and,
// when the last run is over, ends the event loop with the exit status.
class TCliRun {
public:
    // `timings`: the program keeps the engine's own; tests shorten them.
    TCliRun(const TCliOptions& options, const TRunTimings& timings, std::FILE* err, std::FILE* out);
    ~TCliRun();
    TCliRun(const TCliRun&) = delete;
    TCliRun& operator=(const TCliRun&) = delete;

    void Start();

private:
    // The next search's run, at once.
    void StartSearch();
    void OnSignal(int signal);
    // Ctrl-C: the stop button; a second one quits at once.
    void Interrupt();
    // SIGTERM and SIGHUP: as closing the window, the run is given up at once.
    void Terminate(int status);
    // Ctrl-Z: the pause button, then the process stops for the shell until `fg`.
    void StopForShell();
    void ErrorPauseOver();
    void WorkerEnded(TScraper& worker);
    // Whether the current search's run has had its result written.
    bool SearchWroteResult() const;
    void Quit(int status);

    TCliRunView m_view;
    // With --notify, what the engine is shown: the view above, and the desktop told of the run's end.
    std::unique_ptr<TDesktopRunView> m_desktopView;
    // Its worker is the running one; none before the start and once it has ended or been given up.
    TRunFrontEnd m_run;
    TSignalPipe m_signals;
    // The searches still to run, in order; the current one is already taken off.
    QStringList m_searches;
    // The result names this command's runs have written, so that a fast search never takes the name
    // of the one before it.
    QSet<QString> m_resultNames;
    // Holds the next search back for the card pace after the last request of the one before.
    QTimer m_paceTimer;
    // How many result files the view had listed when the current search's run began.
    qsizetype m_filesBefore = 0;
    // A search ended without a result file, and not for want of anything new.
    bool m_anyFailed = false;
    // Ctrl-C has stopped the run.
    bool m_interrupted = false;
    int m_ctrlCs = 0;
    // The exit status is decided; the event loop is on its way out.
    bool m_quitting = false;
};
