#pragma once

#include "cookies/CookieMan.h"
#include "platform/HttpCli.h"
#include "platform/SslContext.h"
#include "platform/Thread.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TJvGradientProgressBar;

// The time stamp that opens every log line: the locale's short date, a blank and its long time
// without a time zone; at midnight to the second the date stands alone.
QString LogTimeStamp(const QDateTime& at, const QLocale& locale);
// The time stamp of now in the user's locale, directly followed by text (which brings its own ": ").
QString LogLine(const QString& text);
// "log-%d.txt" with the tick count printed as a signed 32-bit number.
QString LogFileName(quint32 tickCount);

// One scrape run on its own thread. It never changes a control from its thread: every change of the
// window is one of the parameterless procedures below, handed to the main thread while the worker
// waits, so the fields they read need no lock.
class TScraper : public TThread {
public:
    TScraper();
    ~TScraper() override;

    // Called on the main thread when the window goes away mid-run: a request in progress must give up
    // at once so the thread can end.
    virtual void AbortRequests();

    // Where the run's log file goes: the program's directory.
    QString LogDirectory;
    // Seconds without progress before a request is given up; a silent server costs this much per
    // attempt, so tests shorten it.
    int RequestTimeout = 120;

    // The window's controls; the window owns them.
    TJvGradientProgressBar* ProgressBar = nullptr;
    TJvGradientProgressBar* StagesProgressBar = nullptr;
    QPushButton* StartButton = nullptr;
    QPlainTextEdit* LogsMemo = nullptr;
    QTimer* ResumeTimer = nullptr;
    QLineEdit* UrlEdit = nullptr;

protected:
    void Execute() override;

    // The crawl over the list pages. It returns at its natural end, and also as soon as it notices a
    // stop request (Terminated stays set, so Execute can tell the two apart).
    virtual void Crawl();
    // Writes the collected rows and opens them; runs on the main thread inside ReportResult.
    virtual void ExportResults();
    bool StopRequested() const { return Terminated(); }

    // --- hand-over procedures: main thread only ---
    void UpdateRunState();
    void AddLogLine();
    void UpdateProgressBar();
    void UpdateStagesProgressBar();
    void ReportResult();
    void StartResumeTimer();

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

    // Run state of the fetch step: the card pace and when the last card request completed.
    int PolitenessInterval = 0;
    quint32 LastCardTick = 0;
    // The card links of the list page in hand.
    QStringList Links;
    // The address field's text, taken on the main thread when the run starts: the field stays
    // disabled for the whole run, and a widget must not be read from the worker's thread.
    QString UrlText;

    // --- the client's event handlers ---
    void HttpCookie(THttpCli& Sender, const QString& Data, bool& Accept);
    void HttpRequestHeaderBegin(THttpCli& Sender);
    void HttpBeforeHeaderSend(THttpCli& Sender, const QString& Method, QStringList& Headers);

    // --- fetching: one request, the attempts at one page, the pace between cards ---
    void FetchPage();
    void Attempts(const std::function<void()>& attempt);
    void PolitenessWait();
    int AttemptCounter = 0;

private:
    void SetUpClient();
    void FreeClient();
    // The crawl's steps; a stop noticed at one of the check points leaves them by TStopCrawl.
    void CrawlPages();
    void StopCheck() const;
    void Log(const QString& text);
    QString BodyAnsiText() const;
    // The response body decoded as UTF-8, both conversion steps in one.
    QString BodyText() const;
    void SaveRawBody() const;
    void ExtractCardInto(const QString& cardUrl, const QString& page);

    // Guards localhttp against the window aborting it while the worker creates or frees it.
    std::mutex m_clientLock;

    void RunStages();
    void Teardown();
    void AddMemoLine(const QString& text);
    bool SaveLogFile(QString& error);
};
