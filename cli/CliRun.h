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
#include <optional>

class TScraper;

// Where a command's searches come from, one at a time: the addresses it was given, or the team's due
// searches as --team-daily claims them. Main thread, between two runs.
class TCliSearchSource {
public:
    virtual ~TCliSearchSource() = default;
    // The next search to run, with what its run needs beyond the command's own settings set in
    // `settings`; none when there are no more.
    virtual std::optional<QString> Next(TRunSettings& settings) = 0;
    // The search Next gave last is over, or given up; `failed`: it ended without its result, and not for
    // want of anything new. Whether that counts as a failure of the command.
    virtual bool Ended(bool failed) = 0;
    // No more searches are wanted (a signal): what Next gave and is still under way is given up.
    virtual void Drop() = 0;
    // Whether a search may follow the one Next gave last.
    virtual bool MayHaveMore() const = 0;
    // Whether the source itself failed to say what to run, which the command's exit status counts.
    virtual bool Failed() const { return false; }
    // When Next gave none: how long to wait before asking it again, in milliseconds; 0: there are no more.
    virtual int WaitMs() const { return 0; }
};

// One command's searches on the main thread's event loop, one run after another: starts each run's
// worker, waits out its error pauses and the card pace between two runs, answers the signals and,
// when the last run is over, ends the event loop with the exit status.
class TCliRun {
public:
    // `timings`: the program keeps the engine's own; tests shorten them. The searches are the options'
    // addresses, or `source`'s when given (it must outlive the run).
    TCliRun(const TCliOptions& options, const TRunTimings& timings, std::FILE* err, std::FILE* out,
            TCliSearchSource* source = nullptr);
    ~TCliRun();
    TCliRun(const TCliRun&) = delete;
    TCliRun& operator=(const TCliRun&) = delete;

    void Start();

private:
    // The next search's run, at once.
    void StartSearch();
    // The source is asked again after its wait: the next search's run, another wait, or the end.
    void AskAgain();
    // What follows a Next that gave none: the source's wait, or the end with `status`.
    void WaitOrQuit(int status);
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
    // The options' addresses, when they are the searches.
    std::unique_ptr<TCliSearchSource> m_addresses;
    TCliSearchSource& m_source;
    // The search to run after the card pace; none when the current one is the last.
    std::optional<QString> m_next;
    // The result names this command's runs have written, so that a fast search never takes the name
    // of the one before it.
    QSet<QString> m_resultNames;
    // Holds the next search back for the card pace after the last request of the one before.
    QTimer m_paceTimer;
    // The source's wait before it is asked again; the event loop answers the signals meanwhile.
    QTimer m_waitTimer;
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
