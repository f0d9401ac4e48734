#include "scraper/Scraper.h"

#include "platform/TickCount.h"
#include "site/VelmoraSite.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <exception>
#include <utility>

namespace {

// Stands in for a view that was never set, so a worker started bare runs without showing anything.
class TNoRunView final : public TRunView {
public:
    void RunStarted() override {}
    QString ListAddress() override { return {}; }
    void LogLineAdded(const QString&) override {}
    void ShowProgress(qint32, qint32) override {}
    void ShowStagesProgress(qint32, qint32) override {}
    void ErrorPauseStarted(int) override {}
    void ShowRunProgress(const TRunProgress&) override {}
    void ResultFileWritten(const QString&) override {}
    bool OpensResultFile() const override { return false; }
    void OpenResultFile(const QString&) override {}
    void RunEnded() override {}
};

} // namespace

TScraper::TScraper(const TOutputDirectory& output)
    : LogDirectory(output.path), m_fallbackDirectory(output.fallback ? output.path : QString()),
      // A journal failure is one log line from whichever thread meets it; on the main thread the
      // hand-over runs at once.
      m_journal([this](const QString& text) { Synchronize([this, text] { AddLine(text); }); }) {
    FreeOnTerminate = true;
    // Running from the start, so that a pause before the run's first step has a clock to note it on.
    m_runClock.start();
}

TScraper::~TScraper() = default;

TRunView& TScraper::Shown() const {
    static TNoRunView none;
    return View != nullptr ? *View : none;
}

void TScraper::AbortRequests() {
    // Only a front end going away aborts: the run is kept for the next start of its address, whether
    // the front end came here through AbandonRun or on its own.
    m_journal.Release();
    const std::lock_guard lock(m_clientLock);
    if (localhttp)
        localhttp->Abort();
}

void TScraper::AbandonRun(int waitMs) {
    // Before the abort, which a derived worker may replace: the worker, cut off, must find nothing of
    // the run left to remove.
    m_journal.Release();
    AbortRequests();
    Abandon(waitMs);
}

void TScraper::SetUpClient() {
    auto http = std::make_unique<TSslHttpCli>();
    http->MultiThreaded = true;
    RcvdStream = std::make_unique<QBuffer>();
    RcvdStream->open(QIODevice::ReadWrite);
    http->RcvdStream = RcvdStream.get();
    http->Accept = QStringLiteral("text/html, */*");
    http->Timeout = RequestTimeout;
    http->Agent = QString::fromLatin1(velmora_site::kUserAgent);

    sslcontext = std::make_unique<TSslContext>();
    // Started from the menu, the working directory is the user's home: an installed program finds its
    // own pair in its data directory.
    const TCredentialFiles credentials =
        FindCredentialFiles(QString::fromLatin1(velmora_site::kClientCertificateFile),
                            QString::fromLatin1(velmora_site::kClientKeyFile), ProgramDataDirectories());
    sslcontext->SslCertFile = credentials.certificate;
    sslcontext->SslPrivKeyFile = credentials.key;
    sslcontext->SslVerifyPeer = false;
    sslcontext->SslVersionMethod = TSslVersionMethod::sslV23_CLIENT;
    sslcontext->SslPassPhrase = QString::fromLatin1(velmora_site::kClientKeyPassPhrase);
    http->SslContext = sslcontext.get();

    CookieMan = std::make_unique<TCookieMan>();

    http->OnCookie = [this](THttpCli& sender, const QString& data, bool& accept) { HttpCookie(sender, data, accept); };
    http->OnRequestHeaderBegin = [this](THttpCli& sender) { HttpRequestHeaderBegin(sender); };
    http->OnBeforeHeaderSend = [this](THttpCli& sender, const QString& method, QStringList& headers) {
        HttpBeforeHeaderSend(sender, method, headers);
    };

    const std::lock_guard lock(m_clientLock);
    localhttp = std::move(http);
}

void TScraper::FreeClient() {
    CookieMan.reset();
    std::unique_ptr<TSslHttpCli> http;
    {
        const std::lock_guard lock(m_clientLock);
        http = std::move(localhttp);
    }
    if (http)
        http->RcvdStream = nullptr;
    RcvdStream.reset();
    http.reset();
    sslcontext.reset();
}

void TScraper::Execute() {
    PolitenessInterval = CardPaceMs;
    LastCardTick = 0;

    CursorHourGlass = true;
    Synchronize([this] { UpdateRunState(); });

    SetUpClient();

    Links.clear();

    // Whatever way the stages are left, the teardown runs; an error it does not handle itself goes on
    // to end the thread afterwards.
    std::exception_ptr escaped;
    try {
        RunStages();
    } catch (...) {
        escaped = std::current_exception();
    }
    EndJournal(escaped != nullptr);
    Teardown();
    if (escaped)
        std::rethrow_exception(escaped);
}

void TScraper::RunStages() {
    StagesProgressBarPosition = 0;
    TakeUpJournal();
    if (StopRequested())
        return;

    try {
        // A run whose crawl ended before goes straight to writing its rows: the site hears nothing.
        if (!m_taken || m_taken->kind == TTakenRun::TKind::Crawl)
            Crawl();
        if (StopRequested())
            return; // a stopped run skips the final report and the progress reset
        failure.reset();
        result = QStringLiteral("ok");
        resulttype = QStringLiteral("jobdone");
        Synchronize([this] { ReportResult(); });
        m_reachedEnd = true;
    } catch (const std::exception& e) {
        ReportFailure(FailureOf(e));
    }

    ProgressBarPosition = 0;
    Synchronize([this] { UpdateProgressBar(); });
    StagesProgressBarPosition = 0;
    Synchronize([this] { UpdateStagesProgressBar(); });
}

void TScraper::ReportFailure(const TRunFailure& f) {
    failure = f;
    result = QStringLiteral("ERROR_") + f.message;
    Synchronize([this] { ReportResult(); });
}

void TScraper::Teardown() {
    FreeClient();

    CursorHourGlass = false;
    try {
        Synchronize([this] { UpdateRunState(); });
    } catch (...) {
        Links.clear();
        throw;
    }
    Links.clear();
}

// --- the user's commands ---

void TScraper::PauseRun() {
    Suspend();
    m_errorPause = false;
    NotePause(true);
    AddLine(QStringLiteral(": Включаем паузу"));
}

void TScraper::ResumeRun() {
    Resume();
    m_errorPause = false;
    NotePause(false);
    AddLine(QStringLiteral(": Отключаем паузу, продолжаем работу"));
}

bool TScraper::InErrorPause() const {
    return m_errorPause && Suspended();
}

void TScraper::EndErrorPause() {
    if (InErrorPause())
        ResumeRun();
}

void TScraper::StopRun() {
    // The stop flag goes up before a paused worker is let go: woken first, it would pass its next
    // stop check and send one more request.
    const bool paused = Suspended();
    Terminate();
    if (paused) {
        Resume();
        m_errorPause = false;
        NotePause(false);
    }
    AddLine(QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена"));
}

// --- hand-over procedures ---

void TScraper::AddLine(const QString& text) {
    const QString line = LogLine(text);
    m_logLines.append(line);
    m_journal.AppendLog(line);
    Shown().LogLineAdded(line);
}

void TScraper::UpdateRunState() {
    TRunView& view = Shown();
    if (CursorHourGlass) {
        UrlText = view.ListAddress();
        m_logLines.clear();
        m_runClock.start();
        m_estimate.Start(0);
        view.RunStarted();
        AddLine(QStringLiteral(": Начинаем работу."));
        return;
    }
    TRunTally tally = Tally;
    tally.rows = qint32(Data_CardUrl.size());
    AddLine(SummaryText(tally, m_runClock.elapsed()));
    AddLine(QStringLiteral(": Работа завершена"));
    QString error;
    // A log that cannot be written must not lock the front end: say why and let the user start again.
    if (!WriteLogFile(QDir(LogDirectory).filePath(LogFileName(GetTickCount())), m_logLines, error))
        AddLine(QStringLiteral(": Ошибка: ") + error);
    view.RunEnded();
}

void TScraper::AddLogLine() {
    AddLine(QStringLiteral(": ") + LogMessageText);
}

void TScraper::UpdateProgressBar() {
    Shown().ShowProgress(ProgressBarMax, ProgressBarPosition);
    // The per-page bar moves once per card: the moment to let repaints and clicks on pause and stop
    // through while the worker waits.
    QCoreApplication::processEvents();
}

void TScraper::UpdateStagesProgressBar() {
    Shown().ShowStagesProgress(StagesProgressBarMax, StagesProgressBarPosition);
}

void TScraper::ReportResult() {
    if (failure) {
        AddLine(QStringLiteral(": Ошибка: ") + result);
        if (failure->IsNotFound())
            return;
        // Tests shorten the usual pause and each second of a longer one the site asked for.
        const int seconds = failure->PauseSeconds();
        PauseMs = seconds == kErrorPauseSeconds ? ErrorPauseMs : seconds * RetryAfterSecondMs;
        AddLine(QStringLiteral(": Включаем паузу на %1 секунд").arg(seconds));
        StartResumeTimer();
        // Takes hold before the worker leaves this hand-over.
        Suspend();
        m_errorPause = true;
        NotePause(true);
        return;
    }

    // A stop pressed while this report waited for the main thread (queued, or held by a pause) comes
    // after the worker's last check; the user was told nothing would be saved, so nothing is.
    if (StopRequested())
        return;
    AddLine(QStringLiteral(": Сбор данных завершен"));
    if (resulttype != QStringLiteral("jobdone") || Data_CardUrl.isEmpty())
        return;
    try {
        ExportResults();
    } catch (const std::exception&) {
        // Marked at once: the error pause that follows may end with the window closed.
        m_exportFailed = true;
        m_journal.MarkExportFailed();
        throw;
    }
}

void TScraper::StartResumeTimer() {
    Shown().ErrorPauseStarted(PauseMs);
}

void TScraper::UpdateRunProgress() {
    m_estimate.Update(CardsDone, TotalVacancies, m_runClock.elapsed());
    Shown().ShowRunProgress(m_estimate.Progress());
}

void TScraper::ReportSoftBlock() {
    AddLine(QStringLiteral(": Сайт, похоже, ограничил доступ. Откройте в браузере ") + SoftBlockCardUrl +
            QStringLiteral(", проверьте сайт и нажмите «пауза», чтобы продолжить"));
    // A run that is being stopped goes on to its end instead of waiting for the pause button.
    if (!StopRequested())
        PauseRun();
}

void TScraper::NotePause(bool paused) {
    const qint64 now = m_runClock.elapsed();
    if (paused)
        m_estimate.Pause(now);
    else
        m_estimate.Resume(now);
    Shown().ShowRunProgress(m_estimate.Progress());
}

// --- the journal ---

void TScraper::TakeUpJournal() {
    const QString path = JournalPath.isEmpty() ? TJournal::DefaultPath() : JournalPath;
    m_taken = m_journal.Start(path, text::Trim(UrlText), ResumeInterrupted);
    Synchronize([this] { AttachJournal(); });
    if (!m_taken)
        return;

    for (const VacancyRow& row : m_taken->rows)
        AppendRow(row);
    if (m_taken->kind != TTakenRun::TKind::Crawl)
        return;
    // The site was promised a pace between cards and a pause after a failure; a break must not cut
    // either short. When the last card request was made is unknown, so the first one waits a whole
    // pace, and a pause that was under way is waited out whole.
    LastCardTick = GetTickCount();
    m_breakPoint = BreakPointOf(m_taken->logLines);
    if (m_breakPoint.pauseSeconds > 0)
        Synchronize([this] { StartBreakPause(); });
}

void TScraper::AttachJournal() {
    QString interruptedLog;
    if (m_taken) {
        interruptedLog = QDir(LogDirectory).filePath(InterruptedLogFileName(m_taken->startedAt, m_journal.RunId()));
        QString error;
        if (!WriteLogFile(interruptedLog, m_taken->logLines, error))
            AddLine(QStringLiteral(": Ошибка: ") + error);
    }
    m_journal.AttachLog(m_logLines);
    if (!m_taken)
        return;
    const QString startedAt = LogTimeStamp(m_taken->startedAt, QLocale::system());
    const QString count = QString::number(m_taken->rows.size());
    if (m_taken->kind == TTakenRun::TKind::Crawl)
        AddLine(QStringLiteral(": Продолжаем прерванный сбор от ") + startedAt +
                QStringLiteral(", уже собрано вакансий: ") + count);
    else
        AddLine(QStringLiteral(": Сохраняем ранее не сохранённую выгрузку сбора от ") + startedAt +
                QStringLiteral(", собрано вакансий: ") + count);
}

void TScraper::StartBreakPause() {
    const int seconds = m_breakPoint.pauseSeconds;
    PauseMs = seconds == kErrorPauseSeconds ? ErrorPauseMs : seconds * RetryAfterSecondMs;
    AddLine(QStringLiteral(": Включаем паузу на %1 секунд").arg(seconds));
    StartResumeTimer();
    Suspend();
    m_errorPause = true;
    NotePause(true);
}

void TScraper::EndJournal(bool escaped) {
    if (m_exportFailed || escaped || Abandoned())
        m_journal.Release();
    else if (StopRequested() || m_reachedEnd)
        m_journal.Remove();
    else
        m_journal.Release(); // an error ended the crawl: what it collected waits for the next start
}

int TScraper::CarriedAttempts(const QString& target, bool card) {
    // A break at a card outlasts the list page fetched again before it.
    if (m_breakPoint.card != card)
        return 0;
    const TBreakPoint at = std::exchange(m_breakPoint, TBreakPoint{});
    return at.target == target ? at.failedAttempts : 0;
}
