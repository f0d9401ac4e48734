#pragma once

#include "cookies/CookieMan.h"
#include "platform/FileLocations.h"
#include "platform/HttpCli.h"
#include "platform/SslContext.h"
#include "platform/Thread.h"
#include "scraper/RunEstimate.h"
#include "scraper/RunFailure.h"
#include "scraper/RunJournal.h"
#include "scraper/RunLog.h"
#include "scraper/RunSummary.h"
#include "scraper/RunView.h"
#include "site/CardExtraction.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One scrape run on its own thread. It never shows anything from its thread: every change of what
// the user sees is one of the parameterless procedures below, handed to the main thread while the
// worker waits, and those tell the run's view. So the fields they read need no lock.
class TScraper : public TThread {
public:
    // `output` is where the result and log files go unless the front end sets LogDirectory itself.
    explicit TScraper(const TOutputDirectory& output = ProgramOutputDirectory());
    ~TScraper() override;

    // Called on the main thread when the front end goes away mid-run: a request in progress must give
    // up at once so the thread can end.
    virtual void AbortRequests();
    // The front end goes away mid-run (a window closed, a command line ended by a signal): the run is
    // kept in the journal for the next start of its address, a request in progress gives up, and the
    // thread is abandoned, waiting up to waitMs for it. The object must not be used afterwards.
    void AbandonRun(int waitMs);

    // --- the user's commands, on the main thread while the run lives ---
    // Holds the worker at its next safe point (the pause button, and the run itself when the site
    // seems to hold it back).
    void PauseRun();
    // Lets a paused worker go on, whatever paused it (the pause button's second press).
    void ResumeRun();
    // Whether the worker sits in the pause after a failure, which a front end's timer ends.
    bool InErrorPause() const;
    // The timer's end of an error pause: resumes the worker only when that is what holds it. A pause
    // the user or a soft block started waits for the pause button, however long it takes.
    void EndErrorPause();
    // Asks the run to end without a result file; a paused worker is let go to notice it.
    void StopRun();

    // Who shows the run; set before the thread starts and never changed afterwards.
    TRunView* View = nullptr;
    // Where the run's result and log files go: the program's directory, or the user's documents folder
    // when the program's directory cannot be written.
    QString LogDirectory;
    // Seconds without progress before a request is given up; a silent server costs this much per
    // attempt, so tests shorten it.
    int RequestTimeout = 120;
    // The least time between the end of one card request and the start of the next, and the pause
    // after a failed attempt. Tests shorten them; the program keeps these.
    int CardPaceMs = 1000;
    int ErrorPauseMs = 30000;
    // The journal file that keeps every collected row for a resume; empty: TJournal::DefaultPath().
    QString JournalPath;
    // Whether a run of this address that was interrupted goes on where it stopped instead of starting
    // over (a front end's "start afresh" clears it).
    bool ResumeInterrupted = true;
    // How long one second of a site's Retry-After lasts, for the error pauses it lengthens; tests
    // shorten it like the error pause.
    int RetryAfterSecondMs = 1000;
    // Whether three cards without values in a row pause the run until the user lets it go on. A front
    // end with nobody to press pause (an unattended command line) turns it off and keeps the warnings.
    bool PauseOnSoftBlock = true;

    // Every line of the run's log so far, in order; main thread only.
    const QStringList& LogLines() const { return m_logLines; }
    // The cards collected so far. The worker adds to them on its own thread, so this is read on the
    // main thread only inside a hand-over, that is from one of the view's methods.
    qsizetype CollectedCards() const { return Data_CardUrl.size(); }

protected:
    void Execute() override;

    // The crawl over the list pages. It returns at its natural end, and also as soon as it notices a
    // stop request (Terminated stays set, so Execute can tell the two apart).
    virtual void Crawl();
    // Writes the collected rows and hands them to the view; runs on the main thread inside
    // ReportResult.
    virtual void ExportResults();
    bool StopRequested() const { return Terminated(); }

    // --- hand-over procedures: main thread only ---
    void UpdateRunState();
    void AddLogLine();
    void UpdateProgressBar();
    void UpdateStagesProgressBar();
    void ReportResult();
    void StartResumeTimer();
    // Shows the cards done and the time left (CardsDone, TotalVacancies).
    void UpdateRunProgress();
    // Says that the site seems to hold the run back (at SoftBlockCardUrl) and pauses it for the user.
    void ReportSoftBlock();

    // Adds one time-stamped line to the run's log and shows it; main thread only. The text brings its
    // own ": ".
    void AddLine(const QString& text);

    // --- the run's client and what hangs on it: they live from the set-up to the teardown ---
    std::unique_ptr<TSslHttpCli> localhttp;
    std::unique_ptr<TSslContext> sslcontext;
    std::unique_ptr<TCookieMan> CookieMan;
    std::unique_ptr<QBuffer> RcvdStream;
    QString result;
    QString resulttype;
    // The failure that `result` reports; empty once the crawl has come to its end.
    std::optional<TRunFailure> failure;
    QString LogMessageText;
    QString StatsMessageText;
    bool CursorHourGlass = false;
    qint32 ProgressBarPosition = 0;
    qint32 ProgressBarMax = 0;
    qint32 StagesProgressBarPosition = 0;
    qint32 StagesProgressBarMax = 0;
    QStringList Data_CardUrl;
    QStringList Data_VacName;
    QStringList Data_FirmName;
    QStringList Data_Duty;
    QStringList Data_Salary;
    QStringList Data_FIO;
    QStringList Data_Phone;
    QStringList Data_Site;
    QStringList CustomHeaders;

    // How the run goes, for the progress and the closing summary: written by the worker, read by the
    // hand-overs while it waits.
    TRunTally Tally;
    qint32 CardsDone = 0;
    qint32 TotalVacancies = 0;
    // Cards in a row that came without any value, and the last of them.
    int BlankCardsInRow = 0;
    QString SoftBlockCardUrl;
    // The length of the error pause that ReportResult starts.
    int PauseMs = 0;

    // Run state of the fetch step: the card pace and when the last card request completed.
    int PolitenessInterval = 0;
    quint32 LastCardTick = 0;
    // The card links of the list page in hand.
    QStringList Links;
    // The list address, taken from the view on the main thread when the run starts.
    QString UrlText;

    // --- the client's event handlers ---
    void HttpCookie(THttpCli& Sender, const QString& Data, bool& Accept);
    void HttpRequestHeaderBegin(THttpCli& Sender);
    void HttpBeforeHeaderSend(THttpCli& Sender, const QString& Method, QStringList& Headers);

    // --- fetching: one request, the attempts at one page, the pace between cards ---
    void FetchPage();
    // Runs attempt until it succeeds, at most five times, reporting each failure; true when one
    // attempt succeeded.
    // `used` counts attempts that a run broken off had already made at the same page.
    bool Attempts(const std::function<void()>& attempt, int used = 0);
    void PolitenessWait();
    int AttemptCounter = 0;

private:
    void SetUpClient();
    void FreeClient();
    // The crawl's steps; a stop noticed at one of the check points leaves them by TStopCrawl.
    void CrawlPages();
    void StopCheck() const;
    void Log(const QString& text);
    // Hands a failure over to ReportResult, whose error branch reports it and may pause the worker.
    void ReportFailure(const TRunFailure& f);
    QString BodyAnsiText() const;
    // The response body decoded as UTF-8, both conversion steps in one.
    QString BodyText() const;
    void SaveRawBody() const;
    // Appends the card's row; true when the row holds no value besides the address.
    bool ExtractCardInto(const QString& cardUrl, QByteArrayView body);
    // One row of the record: appended to all eight columns at once, and read back from them.
    void AppendRow(const VacancyRow& row);
    VacancyRow RowAt(qsizetype i) const;
    // After a collected card: warns of a card without values, and pauses after a few in a row.
    void WatchForSoftBlock(const QString& cardUrl, bool blank);
    // Notes a pause or its end in the estimate and shows it; main thread only.
    void NotePause(bool paused);
    // A list page after the first one, or the one a resumed run was on; empty when every attempt failed.
    QString FetchListPage(const QString& address);
    TRunView& Shown() const;

    // Guards localhttp against the front end aborting it while the worker creates or frees it.
    std::mutex m_clientLock;
    QStringList m_logLines;
    // The documents folder when the default output went there instead of beside the program.
    QString m_fallbackDirectory;
    // Main thread only: what holds the worker, and the run's clock and estimate.
    bool m_errorPause = false;
    QElapsedTimer m_runClock;
    TRunEstimate m_estimate;

    void RunStages();
    void Teardown();

    // --- the journal: every collected row kept on disk, so a broken-off run can be taken up ---
    // Worker: opens the journal and takes up what the address left behind.
    void TakeUpJournal();
    // Main thread, inside a hand-over: the broken-off part's log file, the run's lines so far into
    // the journal, and the line that tells the user what is taken up.
    void AttachJournal();
    void StartBreakPause();
    // Worker, at the run's end: what the journal keeps of it.
    void EndJournal(bool escaped);
    // The attempts a broken-off run had made at `target`, once, for the first request after the break.
    int CarriedAttempts(const QString& target, bool card);

    TRunJournal m_journal;
    std::optional<TTakenRun> m_taken;
    TBreakPoint m_breakPoint;
    bool m_reachedEnd = false;
    bool m_exportFailed = false;
};
