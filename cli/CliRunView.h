#pragma once

#include "cli/StatusLine.h"
#include "scraper/RunView.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>

class TScraper;

// A run as the command line shows it: each log line on standard error as the window shows it, the
// path of each result file on standard output for a script to pick up, and on a terminal one status
// line kept below the log. A pipe or a file never gets the status line.
class TCliRunView : public TRunView {
public:
    // err and out stay open for the view's life; `statusLine` says whether err is a terminal that
    // can take the line; `quiet` leaves only the failures of the log.
    TCliRunView(std::FILE* err, std::FILE* out, bool statusLine, bool quiet);
    ~TCliRunView() override;
    TCliRunView(const TCliRunView&) = delete;
    TCliRunView& operator=(const TCliRunView&) = delete;

    // The run whose collected cards the status line counts; set before the run starts.
    TScraper* Run = nullptr;
    // The address of the search under way, as the command line gave it.
    QString Address;
    // Arms the wait at the end of which the error pause is over.
    std::function<void(int pauseMs)> OnErrorPause;

    void RunStarted() override;
    QString ListAddress() override;
    void LogLineAdded(const QString& line) override;
    void ShowProgress(qint32 max, qint32 position) override;
    void ShowStagesProgress(qint32 max, qint32 position) override;
    void ListPageStarted(qint32 number) override;
    void ErrorPauseStarted(int pauseMs) override;
    void ShowRunProgress(const TRunProgress& progress) override;
    void ResultFileWritten(const QString& path) override;
    bool OpensResultFile() const override;
    void OpenResultFile(const QString& path) override;
    void RunEnded() override;
    void NothingNew() override;

    // Every result file of the command's runs so far, in the order they were written.
    const QStringList& ResultFiles() const { return m_resultFiles; }
    // The next search's run is about to start.
    void NewSearch() { m_nothingNew = false; }
    // The current search's run ended with nothing new to deliver: no result file, and no failure.
    bool NothingNewInRun() const { return m_nothingNew; }

    // A message of the command line's own (not a log line), shown even when quiet.
    void Notice(const QString& text);
    // The process is about to stop for the shell's job control, or has just gone on: the status line
    // steps aside, and the time stopped does not count as the run's time.
    void Stopping();
    void Continued();
    // Takes the status line off the terminal for good; the program is about to end.
    void EraseStatus();

private:
    // A line above the status line, which is drawn again below it.
    void WriteLine(const QString& line);
    void WriteErr(const QByteArray& bytes);
    void Redraw();
    QByteArray StatusBytes() const;
    qint64 RunTimeMs() const;

    std::FILE* m_err;
    std::FILE* m_out;
    bool m_statusLine;
    bool m_quiet;
    bool m_statusShown = false;
    bool m_running = false;
    bool m_nothingNew = false;

    QStringList m_resultFiles;
    TRunStatus m_status;
    QElapsedTimer m_clock;
    QElapsedTimer m_stoppedSince;
    qint64 m_stoppedMs = 0;
    // Moves the elapsed time on while nothing else happens (an error pause, a slow page).
    QTimer m_tick;
};

// A log line as a terminal or a log reader should get it: each line break starts a new line, and the
// other control characters, which a page or a server may slip into a line, are replaced so that they
// cannot move the cursor or change the terminal. UTF-8, ending with a line feed.
QByteArray LogLineBytes(const QString& line);
