#include "scraper/Scraper.h"

#include "cookies/CookieHooks.h"
#include "platform/TickCount.h"
#include "scraper/RunLog.h"
#include "scraper/RunStop.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <exception>
#include <optional>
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

TScraper::TScraper(const TRunTimings& timings, const TOutputDirectory& output, const TRunSettings& settings)
    : Settings(settings), m_client({localhttp, m_clientLock, sslcontext, CookieMan, RcvdStream, CustomHeaders}, *this,
                                   timings.requestTimeoutSeconds),
      m_errorPause(timings), m_fetcher(*this, timings, [this](const QString& text) { AddLineFromAnyThread(text); }),
      m_journal([this](const QString& text) { AddLineFromAnyThread(text); }),
      m_export(
          m_journal, [this](const QString& text) { AddLine(text); },
          [this](const QString& text) { AddLineFromAnyThread(text); }, output) {
    FreeOnTerminate = true;
    if (Settings.logDirectory.isEmpty())
        Settings.logDirectory = output.path;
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
    m_client.Abort();
}

void TScraper::AbandonRun(int waitMs) {
    // Before the abort, which a derived worker may replace: the worker, cut off, must find nothing of
    // the run left to remove.
    m_journal.Release();
    AbortRequests();
    Abandon(waitMs);
}

// --- the run ---

void TScraper::Execute() {
    m_fetcher.Start();

    CursorHourGlass = true;
    Synchronize([this] { UpdateRunState(); });

    m_client.SetUp();

    // Whatever way the stages are left, the teardown runs; an error it does not handle itself goes on
    // to end the thread afterwards.
    std::exception_ptr escaped;
    bool reachedEnd = false;
    try {
        reachedEnd = RunStages();
    } catch (...) {
        escaped = std::current_exception();
    }
    // An error that ended the crawl leaves what it collected for the next start, like a front end
    // going away; a stopped run and one that came to its end are over.
    m_journal.End(!escaped && !Abandoned() && (StopRequested() || reachedEnd));
    Teardown();
    if (escaped)
        std::rethrow_exception(escaped);
}

bool TScraper::RunStages() {
    StagesProgressBarPosition = 0;
    TakeUpJournal();
    if (StopRequested())
        return false;

    bool reachedEnd = false;
    try {
        // A run whose crawl ended before goes straight to writing its rows: the site hears nothing.
        const std::optional<TTakenRun>& taken = m_journal.Taken();
        if (!taken || taken->kind == TTakenRun::TKind::Crawl)
            Crawl();
        if (StopRequested())
            return false; // a stopped run skips the final report and the progress reset
        // A search another program has taken over is that program's to deliver.
        if (Settings.lease && !Settings.lease->HoldsForDelivery()) {
            GiveUpSearch();
            return false;
        }
        result = QStringLiteral("ok");
        resulttype = QStringLiteral("jobdone");
        Synchronize([this] { ReportResult(); });
        reachedEnd = true;
        // Out of the hand-over: the server may take its time, and the window must not wait for it.
        m_export.PushToTeam();
    } catch (const std::exception& e) {
        ReportFailure(FailureOf(e));
    }

    ProgressBarPosition = 0;
    Synchronize([this] { UpdateProgressBar(); });
    StagesProgressBarPosition = 0;
    Synchronize([this] { UpdateStagesProgressBar(); });
    return reachedEnd;
}

void TScraper::Crawl() {
    const std::optional<TTakenRun>& taken = m_journal.Taken();
    std::optional<TCrawlPosition> resumeAt;
    if (taken && !taken->position.listPageUrl.isEmpty())
        resumeAt = taken->position;
    TCrawl crawl(m_fetcher, *this);
    try {
        crawl.Run(text::Trim(ListAddress()), resumeAt);
    } catch (const TRunStopped&) {
        // Terminated stays set: the run goes straight to its teardown.
    }
    m_record.listPageFailed = crawl.ListPageFailed();
}

void TScraper::Teardown() {
    m_fetcher.EndTeamPace();
    m_client.Free();
    CursorHourGlass = false;
    Synchronize([this] { UpdateRunState(); });
}

// --- the user's commands ---

void TScraper::PauseRun() {
    Suspend();
    m_errorPause.Release();
    NotePause(true);
    AddLine(QStringLiteral(": Включаем паузу"));
}

void TScraper::ResumeRun() {
    Resume();
    m_errorPause.Release();
    m_journal.SavePause(0);
    NotePause(false);
    AddLine(QStringLiteral(": Отключаем паузу, продолжаем работу"));
    if (std::exchange(m_record.softBlockHolds, false))
        Shown().SoftBlockHeld(false);
}

bool TScraper::InErrorPause() const {
    return m_errorPause.Holds() && Suspended();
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
        m_errorPause.Release();
        NotePause(false);
    }
    AddLine(QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена"));
}

void TScraper::GiveUpSearch() {
    // A stop the user asked for first has said its own line already.
    if (!StopRequested())
        AddLineFromAnyThread(QStringLiteral(": Этот поиск уже собирает другой компьютер команды"));
    // As a stopped run: nothing is delivered, and the journal does not keep the run.
    Terminate();
}

// --- hand-over procedures ---

void TScraper::AddLine(const QString& text, const QDateTime& at) {
    const QString line = LogLine(text, at);
    m_logLines.append(line);
    m_journal.AppendLog(line);
    Shown().LogLineAdded(line);
}

void TScraper::UpdateRunState() {
    TRunView& view = Shown();
    if (CursorHourGlass) {
        m_record.Start(QDateTime::currentDateTime(), view.ListAddress());
        m_logLines.clear();
        view.RunStarted();
        // The journal keeps the same moment as the run's start, which its first line shows.
        AddLine(QStringLiteral(": Начинаем работу."), m_record.startedAt);
        return;
    }
    // A run that wrote no result (stopped, or ended by an error) still tells how its rows stand.
    if (!m_record.statusesCounted && !Data_CardUrl.isEmpty())
        CountStatuses();
    const TRunTally counted = m_record.Counted(qint32(Data_CardUrl.size()));
    if (m_record.nothingNew) {
        AddLine(QStringLiteral(": Новых вакансий нет"));
        view.NothingNew();
    }
    view.RunCounted(counted);
    AddLine(m_record.Summary(counted));
    AddLine(QStringLiteral(": Работа завершена"));
    // A log that cannot be written must not lock the front end: say why and let the user start again.
    try {
        WriteLogFile(QDir(Settings.logDirectory).filePath(LogFileName(GetTickCount())), m_logLines);
    } catch (const ERunFailure& e) {
        AddLine(FailureLine(TFailureCost::File, e));
    }
    view.RunEnded();
}

void TScraper::AddLineFromAnyThread(const QString& text) {
    // On the main thread the hand-over runs at once.
    Synchronize([this, text] { AddLine(text); });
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
    if (result.contains(QStringLiteral("ERROR"))) {
        const QString error = QStringLiteral("Ошибка: ") + result;
        AddLine(QStringLiteral(": ") + error);
        if (std::exchange(m_record.exportFailing, false))
            Shown().ExportFailed(error);
        if (const std::optional<int> seconds = m_errorPause.SecondsAfterFailure())
            StartErrorPause(*seconds);
        return;
    }

    // A stop pressed while this report waited for the main thread (queued, or held by a pause) comes
    // after the worker's last check; the user was told nothing would be saved, so nothing is.
    if (StopRequested())
        return;
    AddLine(QStringLiteral(": Сбор данных завершен"));
    if (resulttype != QStringLiteral("jobdone"))
        return;
    if (Data_CardUrl.isEmpty()) {
        if (!m_record.NothingNewFound())
            return;
        // Closed cards are news too: a run that found no new card writes them when there are some.
        m_export.JudgeClosed(m_record);
        if (m_record.closed->cards.isEmpty()) {
            m_record.nothingNew = true;
            m_export.RecordNothingNew(m_record);
            return;
        }
    }
    try {
        ExportResults();
    } catch (const std::exception&) {
        // Marked at once: the error pause that follows may end with the window closed.
        m_journal.MarkExportFailed();
        m_record.exportFailing = true;
        throw;
    }
}

void TScraper::StartErrorPause(int seconds) {
    m_errorPause.Arm(seconds);
    // Kept before the line shows: a break during the pause must wait out the rest of it when resumed,
    // and whoever has seen the line may already be breaking the run off.
    m_journal.SavePause(seconds);
    AddLine(QStringLiteral(": Включаем паузу на %1 секунд").arg(seconds));
    StartResumeTimer();
    // Takes hold before the worker leaves this hand-over.
    Suspend();
    m_errorPause.Hold();
    NotePause(true);
}

void TScraper::StartResumeTimer() {
    Shown().ErrorPauseStarted(m_errorPause.PauseMs());
}

void TScraper::UpdateRunProgress() {
    Shown().ShowRunProgress(m_record.Progress());
}

void TScraper::ReportSoftBlock() {
    AddLine(QStringLiteral(": Сайт, похоже, ограничил доступ. Откройте в браузере ") + m_record.softBlockCardUrl +
            QStringLiteral(", проверьте сайт и нажмите «пауза», чтобы продолжить"));
    // A run that is being stopped goes on to its end instead of waiting for the pause button.
    if (StopRequested())
        return;
    PauseRun();
    m_record.softBlockHolds = true;
    Shown().SoftBlockHeld(true);
}

void TScraper::NotePause(bool paused) {
    Shown().ShowRunProgress(m_record.NotePause(paused));
}

// --- the worker's side of the hand-overs ---

void TScraper::Log(const QString& text) {
    LogMessageText = text;
    Synchronize([this] { AddLogLine(); });
}

void TScraper::ShowPageBar(qint32 max, qint32 position) {
    ProgressBarMax = max;
    ProgressBarPosition = position;
    Synchronize([this] { UpdateProgressBar(); });
}

void TScraper::ShowStagesBar(qint32 max, qint32 position) {
    StagesProgressBarMax = max;
    StagesProgressBarPosition = position;
    Synchronize([this] { UpdateStagesProgressBar(); });
}

void TScraper::ReportFailure(const TRunFailure& failure) {
    m_errorPause.Failed(failure);
    result = QStringLiteral("ERROR_") + failure.message;
    Synchronize([this] { ReportResult(); });
}

void TScraper::AppendRow(const VacancyRow& row) {
    // All eight together, so the columns never drift apart.
    Data_CardUrl.append(row.CardUrl);
    Data_VacName.append(row.VacName);
    Data_FirmName.append(row.FirmName);
    Data_Duty.append(row.Duty);
    Data_Salary.append(row.Salary);
    Data_FIO.append(row.FIO);
    Data_Phone.append(row.Phone);
    Data_Site.append(row.Site);
}

VacancyRow TScraper::RowAt(qsizetype i) const {
    return {Data_CardUrl.at(i), Data_VacName.at(i), Data_FirmName.at(i), Data_Duty.at(i),
            Data_Salary.at(i),  Data_FIO.at(i),     Data_Phone.at(i),    Data_Site.at(i)};
}

QList<VacancyRow> TScraper::Rows() const {
    QList<VacancyRow> rows;
    const qsizetype count = Data_CardUrl.size();
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        rows.append(RowAt(i));
    return rows;
}

void TScraper::CountStatuses() {
    m_record.CountStatuses(m_export.StatusesOf(Rows()));
}

// --- what the crawl reports ---

void TScraper::ListPageStarted(qint32 number) {
    Synchronize([this, number] { Shown().ListPageStarted(number); });
}

void TScraper::VacancyCountRead(qint32 count) {
    m_record.totalVacancies = count;
    Synchronize([this] { UpdateRunProgress(); });
}

void TScraper::ListPageSeen(const TSeenListPage& page) {
    m_record.seen.Add(page);
    m_journal.KeepListPage(page);
}

void TScraper::PositionReached(const TCrawlPosition& position) {
    m_journal.SavePosition(position);
}

void TScraper::CardCollected(const CardFromBody& card, const TCrawlPosition& next) {
    if (!card.hasContacts)
        ++m_record.tally.noContacts;
    AppendRow(card.row);
    m_journal.CommitCard(card.row, next);
}

void TScraper::CardGivenUp(const TCrawlPosition& next) {
    ++m_record.tally.failed;
    m_journal.SavePosition(next);
}

bool TScraper::SkipsCard(const QString& link) {
    return m_record.onlyNew && m_export.WasDelivered(link);
}

void TScraper::CardsSkipped(qint32 count) {
    m_record.skippedCards += count;
    m_record.cardsDone += count;
    Synchronize([this] { UpdateRunProgress(); });
}

void TScraper::CardDone(const QString& link, bool collected, bool blank) {
    ++m_record.cardsDone;
    Synchronize([this] { UpdateRunProgress(); });
    // After the card's attempts: a card already in the record must never be asked for again.
    if (!collected)
        return;
    const TSoftBlockWatch::TVerdict verdict = m_record.softBlock.After(blank, Settings.pauseOnSoftBlock);
    if (verdict == TSoftBlockWatch::TVerdict::Fine)
        return;
    ++m_record.tally.blank;
    Log(QStringLiteral("Внимание: на странице вакансии нет данных, возможно, сайт показал проверку вместо вакансии"));
    if (verdict != TSoftBlockWatch::TVerdict::Pause)
        return;
    m_record.softBlockCardUrl = link;
    Synchronize([this] { ReportSoftBlock(); });
}

// --- what the fetcher asks of the worker ---

void TScraper::HoldWhilePaused() {
    CheckSuspended();
}

void TScraper::PaceUntil(std::chrono::steady_clock::time_point deadline) {
    SleepUntil(deadline);
}

void TScraper::Get(const QString& address, bool keepHeaders) {
    // Asked here, after every wait the fetcher made, so that nothing more goes out once the search is
    // another program's.
    if (Settings.lease && !Settings.lease->Holds()) {
        GiveUpSearch();
        throw TRunStopped{};
    }
    m_client.Get(address, keepHeaders);
}

const QByteArray& TScraper::Body() const {
    return m_client.Body();
}

QString TScraper::Host() const {
    return m_client.Host();
}

void TScraper::SavePending(const TPendingRequest& pending) {
    m_journal.SavePending(pending);
}

// --- the client's event handlers ---

void TScraper::HttpCookie(THttpCli& Sender, const QString& Data, bool& Accept) {
    ::HttpCookie(*CookieMan, Sender, Data, Accept);
}

void TScraper::HttpRequestHeaderBegin(THttpCli& Sender) {
    ::HttpRequestHeaderBegin(*CookieMan, Sender);
}

void TScraper::HttpBeforeHeaderSend(THttpCli& /*Sender*/, const QString& /*Method*/, QStringList& Headers) {
    Headers.append(CustomHeaders);
}

// --- the journal ---

void TScraper::TakeUpJournal() {
    const QString path = Settings.journalPath.isEmpty() ? TJournal::DefaultPath() : Settings.journalPath;
    const QString search = text::Trim(ListAddress());
    const std::optional<TTakenRun>& taken = m_journal.Start(
        path, search, m_record.startedAt, Settings.resumeInterrupted, Settings.onlyNew, Settings.dropInterrupted);
    m_record.onlyNew = taken ? taken->onlyNew : Settings.onlyNew;
    // Skipping delivered cards must not turn the list pages into a burst.
    m_fetcher.PaceEveryRequest(m_record.onlyNew);
    Synchronize([this] {
        AttachJournal();
        Shown().RunModeKnown(m_record.onlyNew);
    });
    m_export.StartTeam(Settings.teamDatabase, path, search, Settings.lease ? Settings.lease->Token() : 0);
    m_fetcher.StartTeamPace(Settings.sharedPace ? Settings.teamDatabase : QString());
    if (!taken)
        return;

    for (const VacancyRow& row : taken->rows)
        AppendRow(row);
    // What it saw before the break counts as seen by this run.
    for (const TSeenListPage& page : taken->listPages)
        m_record.seen.Add(page);
    if (taken->kind != TTakenRun::TKind::Crawl)
        return;
    // The site was promised a pace between cards and a pause after a failure; a break must not cut
    // either short. A pause that was under way is waited out whole.
    m_fetcher.CarryOver(taken->pending);
    if (taken->pending.pauseSeconds > 0)
        Synchronize([this, seconds = taken->pending.pauseSeconds] { StartErrorPause(seconds); });
}

void TScraper::AttachJournal() {
    const std::optional<TTakenRun>& taken = m_journal.Taken();
    if (taken) {
        const QString interruptedLog =
            QDir(Settings.logDirectory).filePath(InterruptedLogFileName(taken->startedAt, m_journal.RunId()));
        try {
            WriteLogFile(interruptedLog, taken->logLines);
        } catch (const ERunFailure& e) {
            AddLine(FailureLine(TFailureCost::File, e));
        }
    }
    m_journal.AttachLog(m_logLines);
    if (!taken)
        return;
    const QString startedAt = LogTimeStamp(taken->startedAt, QLocale::system());
    const QString count = QString::number(taken->rows.size());
    if (taken->kind == TTakenRun::TKind::Crawl)
        AddLine(QStringLiteral(": Продолжаем прерванный сбор от ") + startedAt +
                QStringLiteral(", уже собрано вакансий: ") + count);
    else
        AddLine(QStringLiteral(": Сохраняем ранее не сохранённую выгрузку сбора от ") + startedAt +
                QStringLiteral(", собрано вакансий: ") + count);
}

// --- the result file ---

void TScraper::ExportResults() {
    m_export.Export(Rows(), Settings, m_record, Shown());
}
