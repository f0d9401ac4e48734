#pragma once

#include "cookies/CookieMan.h"
#include "platform/FileLocations.h"
#include "platform/HttpCli.h"
#include "platform/SslContext.h"
#include "platform/Thread.h"
#include "scraper/Crawl.h"
#include "scraper/ErrorPause.h"
#include "scraper/Fetcher.h"
#include "scraper/RunClient.h"
#include "scraper/RunExport.h"
#include "scraper/RunFailure.h"
#include "scraper/RunJournal.h"
#include "scraper/RunRecord.h"
#include "scraper/RunSettings.h"
#include "scraper/RunView.h"

#include <QBuffer>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// One scrape run on its own thread. It never shows anything from its thread: every change of what
// the user sees is one of the parameterless procedures below, handed to the main thread while the
// worker waits, and those tell the run's view. So the fields they read need no lock.
//
// The worker keeps the run's client, its reports and its record of vacancies; the parts it owns do
// the rest: the client's set-up and events, the fetcher (requests, attempts, pace), the crawl (the
// steps over the list pages), the run's record (tally, estimate, soft-block watch, what only-new
// left out), the error pause, the journal session, and the export with the team's share.
class TScraper : public TThread, private TFetchWorker, private TCrawlReports, private TClientEvents {
public:
    // `output` is where the result and log files go unless the settings name a directory.
    explicit TScraper(const TRunTimings& timings = {}, const TOutputDirectory& output = ProgramOutputDirectory(),
                      const TRunSettings& settings = {});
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
    // What the front end gives the run, set before the thread starts and never changed afterwards. Its
    // directory is the output directory unless the front end named one.
    TRunSettings Settings;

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
    bool StopRequested() const override { return Terminated(); }
    // The list address, as the view gave it when the run began.
    const QString& ListAddress() const { return m_record.listAddress; }

    // --- hand-over procedures: main thread only ---
    void UpdateRunState();
    void AddLogLine();
    void UpdateProgressBar();
    void UpdateStagesProgressBar();
    void ReportResult();
    void StartResumeTimer();
    // Shows the cards done and the time left.
    void UpdateRunProgress();
    // Says that the site seems to hold the run back and pauses it for the user.
    void ReportSoftBlock();

    // --- the worker's side of them: sets what the procedure reads and hands it over ---
    void Log(const QString& text) override;
    void ShowPageBar(qint32 max, qint32 position) override;
    void ShowStagesBar(qint32 max, qint32 position) override;
    // A failure, as `result`; ReportResult's error branch reports it and may pause the worker.
    void ReportFailure(const TRunFailure& failure) override;
    // One row of the record: appended to all eight columns at once.
    void AppendRow(const VacancyRow& row);

    // --- the run's client and what hangs on it: they live from the set-up to the teardown ---
    std::unique_ptr<TSslHttpCli> localhttp;
    std::unique_ptr<TSslContext> sslcontext;
    std::unique_ptr<TCookieMan> CookieMan;
    std::unique_ptr<QBuffer> RcvdStream;
    QString result;
    QString resulttype;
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

    // --- the client's event handlers ---
    void HttpCookie(THttpCli& Sender, const QString& Data, bool& Accept) override;
    void HttpRequestHeaderBegin(THttpCli& Sender) override;
    void HttpBeforeHeaderSend(THttpCli& Sender, const QString& Method, QStringList& Headers) override;

private:
    // --- what the fetcher asks of the worker ---
    void HoldWhilePaused() override;
    void PaceUntil(std::chrono::steady_clock::time_point deadline) override;
    void Get(const QString& address, bool keepHeaders) override;
    const QByteArray& Body() const override;
    QString Host() const override;
    void SavePending(const TPendingRequest& pending) override;

    // --- what the crawl reports besides the log and the bars ---
    void ListPageStarted(qint32 number) override;
    void VacancyCountRead(qint32 count) override;
    void ListPageSeen(const TSeenListPage& page) override;
    void PositionReached(const TCrawlPosition& position) override;
    void CardCollected(const CardFromBody& card, const TCrawlPosition& next) override;
    void CardGivenUp(const TCrawlPosition& next) override;
    void CardDone(const QString& link, bool collected, bool blank) override;
    bool SkipsCard(const QString& link) override;
    void CardsSkipped(qint32 count) override;

    // The stages; true when the crawl came to its end and its report was made.
    bool RunStages();
    // Worker: the run's lease says the search is no longer its own; it ends as a stopped run does.
    void GiveUpSearch();
    void Teardown();
    // Adds one time-stamped line to the run's log and shows it; main thread only. The text brings its
    // own ": ".
    void AddLine(const QString& text, const QDateTime& at = QDateTime::currentDateTime());
    // The same from whichever thread meets what the line tells (a journal or team failure).
    void AddLineFromAnyThread(const QString& text);
    // Starts an error pause of `seconds` (main thread): the line, the front end's timer, the hold.
    void StartErrorPause(int seconds);
    // Notes a pause or its end in the estimate and shows it; main thread only.
    void NotePause(bool paused);
    VacancyRow RowAt(qsizetype i) const;
    QList<VacancyRow> Rows() const;
    // Each row's status against what earlier runs of the search delivered, counted in the tally.
    void CountStatuses();
    TRunView& Shown() const;

    // Worker: opens the journal and takes up what the address left behind.
    void TakeUpJournal();
    // Main thread, inside a hand-over: the broken-off part's log file, the run's lines so far into
    // the journal, and the line that tells the user what is taken up.
    void AttachJournal();

    // Guards localhttp against the front end aborting it while the worker creates or frees it.
    std::mutex m_clientLock;
    QStringList m_logLines;
    TRunClient m_client;
    TErrorPause m_errorPause;
    TFetcher m_fetcher;
    TRunRecord m_record;
    TRunJournal m_journal;
    TRunExport m_export;
};
