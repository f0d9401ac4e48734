#include "scraper/Scraper.h"

#include "platform/GradientProgressBar.h"
#include "platform/TickCount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <exception>

namespace {

constexpr int kErrorPauseMs = 30000;

// The locale's long time format minus its time zone field: the log shows wall-clock time only, and
// a zone name would make every line longer for nothing.
QString LongTimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            // Drop the blank that separated the zone from the time, or the one after a leading zone.
            if (!out.isEmpty()) {
                while (!out.isEmpty() && out.back().isSpace())
                    out.chop(1);
            } else {
                while (i + 1 < format.size() && format.at(i + 1).isSpace())
                    ++i;
            }
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QString MessageOf(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

QString LogTimeStamp(const QDateTime& at, const QLocale& locale) {
    QString stamp = locale.toString(at.date(), QLocale::ShortFormat);
    const QTime t = at.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        stamp += u' ' + locale.toString(t, LongTimeFormatWithoutZone(locale));
    return stamp;
}

QString LogLine(const QString& text) {
    return LogTimeStamp(QDateTime::currentDateTime(), QLocale::system()) + text;
}

QString LogFileName(quint32 tickCount) {
    return QString::asprintf("log-%d.txt", qint32(tickCount));
}

TScraper::TScraper() : LogDirectory(QCoreApplication::applicationDirPath()) {
    FreeOnTerminate = true;
}

TScraper::~TScraper() = default;

void TScraper::AbortRequests() {
    const std::lock_guard lock(m_clientLock);
    if (localhttp)
        localhttp->Abort();
}

void TScraper::SetUpClient() {
    auto http = std::make_unique<TSslHttpCli>();
    http->MultiThreaded = true;
    RcvdStream = std::make_unique<QBuffer>();
    RcvdStream->open(QIODevice::ReadWrite);
    http->RcvdStream = RcvdStream.get();
    http->Accept = QStringLiteral("text/html, */*");
    http->Timeout = RequestTimeout;
    http->Agent = QStringLiteral("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                 "Chrome/74.0.3729.131 Safari/537.36");

    sslcontext = std::make_unique<TSslContext>();
    sslcontext->SslCertFile = QStringLiteral("01cert.pem");
    sslcontext->SslPrivKeyFile = QStringLiteral("01key.pem");
    sslcontext->SslVerifyPeer = false;
    sslcontext->SslVersionMethod = TSslVersionMethod::sslV23_CLIENT;
    sslcontext->SslPassPhrase = QStringLiteral("tulipfox");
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
    PolitenessInterval = 1000;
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
    Teardown();
    if (escaped)
        std::rethrow_exception(escaped);
}

void TScraper::RunStages() {
    StagesProgressBarPosition = 0;
    if (StopRequested())
        return;

    try {
        Crawl();
        if (StopRequested())
            return; // a stopped run skips the final report and the progress reset
        result = QStringLiteral("ok");
        resulttype = QStringLiteral("jobdone");
        Synchronize([this] { ReportResult(); });
    } catch (const std::exception& e) {
        result = QStringLiteral("ERROR_") + MessageOf(e);
        Synchronize([this] { ReportResult(); });
    }

    ProgressBarPosition = 0;
    Synchronize([this] { UpdateProgressBar(); });
    StagesProgressBarPosition = 0;
    Synchronize([this] { UpdateStagesProgressBar(); });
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

void TScraper::AddMemoLine(const QString& text) {
    LogsMemo->appendPlainText(text);
}

bool TScraper::SaveLogFile(QString& error) {
    const QString path = QDir(LogDirectory).filePath(LogFileName(GetTickCount()));
    // One line per memo line, each ended by CR LF, the last one too. Read block by block: the memo's
    // plain-text view would turn a no-break space (a pasted address may end in one) into a blank.
    QByteArray bytes;
    const QTextDocument* memo = LogsMemo->document();
    if (!memo->isEmpty()) {
        for (QTextBlock line = memo->begin(); line.isValid(); line = line.next()) {
            bytes += line.text().toUtf8();
            bytes += "\r\n";
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("Не удалось записать файл журнала \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return true;
}

void TScraper::UpdateRunState() {
    if (CursorHourGlass) {
        UrlText = UrlEdit->text();
        LogsMemo->clear();
        AddMemoLine(LogLine(QStringLiteral(": Начинаем работу.")));
        UrlEdit->setEnabled(false);
        StartButton->setEnabled(false);
        return;
    }
    AddMemoLine(LogLine(QStringLiteral(": Работа завершена")));
    QString error;
    // A log that cannot be written must not lock the window: say why and let the user start again.
    if (!SaveLogFile(error))
        AddMemoLine(LogLine(QStringLiteral(": Ошибка: ") + error));
    UrlEdit->setEnabled(true);
    StartButton->setEnabled(true);
}

void TScraper::AddLogLine() {
    AddMemoLine(LogLine(QStringLiteral(": ") + LogMessageText));
}

namespace {

void ShowOnBar(TJvGradientProgressBar* bar, int max, int position) {
    bar->SetMax(max);
    bar->SetPosition(position);
    // Read back what the bar holds, so the hint never shows a position beyond the maximum.
    const int p = bar->Position();
    const int m = bar->Max();
    bar->SetHint(QStringLiteral("%1 из %2, осталось %3").arg(p).arg(m).arg(m - p));
    bar->SetShowHint(true);
}

} // namespace

void TScraper::UpdateProgressBar() {
    ShowOnBar(ProgressBar, ProgressBarMax, ProgressBarPosition);
    // The per-page bar moves once per card: the moment to let repaints and clicks on pause and stop
    // through while the worker waits.
    QCoreApplication::processEvents();
}

void TScraper::UpdateStagesProgressBar() {
    ShowOnBar(StagesProgressBar, StagesProgressBarMax, StagesProgressBarPosition);
}

void TScraper::ReportResult() {
    if (result.contains(QStringLiteral("ERROR"))) {
        AddMemoLine(LogLine(QStringLiteral(": Ошибка: ") + result));
        // The site's "Not Found" will not change in 30 seconds: retry at once.
        if (result.contains(QStringLiteral("Not Found")))
            return;
        AddMemoLine(LogLine(QStringLiteral(": Включаем паузу на 30 секунд")));
        StartResumeTimer();
        // Takes hold before the worker leaves this hand-over.
        Suspend();
        return;
    }

    AddMemoLine(LogLine(QStringLiteral(": Сбор данных завершен")));
    if (resulttype != QStringLiteral("jobdone") || Data_CardUrl.isEmpty())
        return;
    ExportResults();
}

void TScraper::StartResumeTimer() {
    // Like the desktop timer: arming a timer that already runs with the same interval keeps its count.
    if (ResumeTimer->interval() != kErrorPauseMs)
        ResumeTimer->setInterval(kErrorPauseMs);
    if (!ResumeTimer->isActive())
        ResumeTimer->start();
}
