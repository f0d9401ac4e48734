#include "scraper/Scraper.h"

#include "cookies/CookieHooks.h"
#include "platform/BodyText.h"
#include "platform/TickCount.h"
#include "results/ResultFile.h"
#include "results/XlsxFile.h"
#include "site/CardExtraction.h"
#include "site/LinkHarvest.h"
#include "site/VelmoraSite.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

constexpr int MaxAttempts = 5;
constexpr int kPaceStepMs = 100;
// How far the overall bar moves for each list page: a full page's vacancies, since the bar's maximum
// is the search's vacancy count.
constexpr qint32 kStagesPerListPage = velmora_site::kCardsPerListPage;
// Cards without any value in a row before the run takes the site for holding it back. One such card
// is a closed vacancy; three in a row are a check page shown instead of each of them.
constexpr int kBlankCardsBeforePause = 3;

// Leaves the crawl for the teardown when a stop is noticed at a check point. Deliberately not a
// std::exception, so that no attempt's error handler can take it for a failed request.
struct TStopCrawl {};

// A failure of the crawl's own making, reported like a failed request.
class ECrawlError : public std::runtime_error {
public:
    explicit ECrawlError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace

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

// --- fetching ---

void TScraper::FetchPage() {
    RcvdStream->buffer().clear();
    RcvdStream->seek(0);
    ++AttemptCounter;
    // A paused worker sends nothing.
    CheckSuspended();
    localhttp->Get();
}

bool TScraper::Attempts(const std::function<void()>& attempt, int used) {
    // FetchPage counts the attempts, so only an attempt that reached the site uses one up.
    AttemptCounter = used;
    while (AttemptCounter < MaxAttempts) {
        try {
            attempt();
            return true;
        } catch (const std::exception& e) {
            // Anything that is not a std::exception (a stop, the window going away) passes through.
            ReportFailure(FailureOf(e));
        }
    }
    return false;
}

void TScraper::PolitenessWait() {
    // Polled in short steps rather than one long sleep, so that a stop ends the wait at once.
    while (quint32(GetTickCount() - LastCardTick) < quint32(PolitenessInterval)) {
        if (StopRequested())
            return;
        SleepChecked(kPaceStepMs);
    }
}

// --- the crawl ---

void TScraper::StopCheck() const {
    if (StopRequested())
        throw TStopCrawl{};
}

void TScraper::Log(const QString& text) {
    LogMessageText = text;
    Synchronize([this] { AddLogLine(); });
}

QString TScraper::BodyAnsiText() const {
    return StreamToString(RcvdStream.get(), qint32(qMin<qint64>(RcvdStream->size(), INT_MAX)));
}

QString TScraper::BodyText() const {
    return DecodeBodyBytes(RcvdStream->buffer());
}

void TScraper::SaveRawBody() const {
    QFile file(QStringLiteral("response.html"));
    const QByteArray& raw = RcvdStream->buffer();
    const auto save = [&file, &raw] {
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(raw) == raw.size() && file.flush();
    };
    bool saved = save();
    // Started from a directory that is not the user's, the page goes where the results go, instead of
    // failing the first list page five times over.
    if (!saved && !CanCreateFilesIn(QDir::currentPath())) {
        file.close();
        file.setFileName(QDir(DocumentsFallbackDirectory()).filePath(QStringLiteral("response.html")));
        saved = save();
    }
    if (!saved)
        throw ECrawlError(QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(QDir::current().absoluteFilePath(file.fileName()), file.errorString()));
}

bool TScraper::ExtractCardInto(const QString& cardUrl, QByteArrayView body) {
    // Read from the bytes: a card's values are a few small pieces of a large page, so the page is
    // never decoded as a whole.
    const CardFromBody card = ExtractCard(cardUrl, body);
    if (!card.hasContacts) {
        ++Tally.noContacts;
        Log(QStringLiteral("На странице вакансии нет контактов"));
    }
    const VacancyRow& row = card.row;
    AppendRow(row);
    return row.VacName.isEmpty() && row.FirmName.isEmpty() && row.Duty.isEmpty() && row.Salary.isEmpty() &&
           row.FIO.isEmpty() && row.Phone.isEmpty() && row.Site.isEmpty();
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

void TScraper::WatchForSoftBlock(const QString& cardUrl, bool blank) {
    if (!blank) {
        BlankCardsInRow = 0;
        return;
    }
    ++Tally.blank;
    Log(QStringLiteral("Внимание: на странице вакансии нет данных, возможно, сайт показал проверку вместо вакансии"));
    if (!PauseOnSoftBlock || ++BlankCardsInRow < kBlankCardsBeforePause)
        return;
    // Counted afresh after the pause: once the user has looked at the site, three more in a row
    // mean it holds the run back again.
    BlankCardsInRow = 0;
    SoftBlockCardUrl = cardUrl;
    Synchronize([this] { ReportSoftBlock(); });
}

void TScraper::Crawl() {
    try {
        CrawlPages();
    } catch (const TStopCrawl&) {
        // Terminated stays set: the run goes straight to its teardown.
    }
}

void TScraper::CrawlPages() {
    QString page;
    qint32 vacancyCount = 0;
    qint32 stage = 0;
    // The address of the list page in hand, and how many of its cards a broken-off run collected.
    QString pageUrl = text::Trim(UrlText);
    qint32 firstCard = 0;

    Log(QStringLiteral("Запускаем поиск ссылок на карточки вакансий"));
    if (m_taken && !m_taken->position.listPageUrl.isEmpty()) {
        // Taken up after a break: the list page it was on is fetched again for its links.
        const TCrawlPosition& at = m_taken->position;
        pageUrl = at.listPageUrl;
        firstCard = at.nextCardIndex;
        stage = at.stage;
        vacancyCount = at.vacancyCount;
        page = FetchListPage(pageUrl);
    } else {
        Attempts(
            [&] {
                StopCheck();
                const QString address = text::Trim(UrlText);
                localhttp->URL = address;
                Log(QStringLiteral("Загружаем страницу списка: ") + address);
                FetchPage();
                StopCheck();
                // The raw body is saved between the two steps of the conversion, so a failed save
                // leaves the page text at the first step.
                page = BodyAnsiText();
                SaveRawBody();
                page.clear(); // saved: the first step's text is no longer needed, and a big page is held once
                page = BodyText();
                if (!page.contains(velmora_site::VacancyItemMarker()))
                    Log(QStringLiteral("ОШИБКА - на странице ") + address + QStringLiteral(" нет списка вакансий: ") +
                        velmora_site::VacancyItemMarker());
                vacancyCount = VacancyCount(page);
                Log(QStringLiteral("Найдено вакансий: ") + QString::number(vacancyCount));
            },
            CarriedAttempts(pageUrl, false));
        m_journal.SavePosition({pageUrl, 0, stage, vacancyCount});
    }
    TotalVacancies = vacancyCount;
    Synchronize([this] { UpdateRunProgress(); });

    StagesProgressBarMax = vacancyCount;
    for (;;) {
        const QString pageCopy = page;
        Links.clear();
        StagesProgressBarPosition = stage;
        Synchronize([this] { UpdateStagesProgressBar(); });

        Links = HarvestCardLinks(CutBeforeSimilarVacancies(page), localhttp->Hostname());
        const QStringList links = Links;
        // Cards collected before a break are in the record already: no request goes out for them.
        const qint32 collectedBefore = qMin(firstCard, qint32(links.size()));
        firstCard = 0;
        ProgressBarPosition = collectedBefore;
        ProgressBarMax = qint32(links.size());
        Synchronize([this] { UpdateProgressBar(); });

        for (qint32 index = collectedBefore; index < links.size(); ++index) {
            const QString& link = links.at(index);
            ++ProgressBarPosition;
            Synchronize([this] { UpdateProgressBar(); });
            PolitenessWait();
            Log(QStringLiteral("Загружаем вакансию: ") + link);
            const TCrawlPosition next{pageUrl, index + 1, stage, vacancyCount};
            bool blank = false;
            const bool collected = Attempts(
                [&] {
                    StopCheck();
                    CustomHeaders.clear();
                    localhttp->URL = link;
                    FetchPage();
                    LastCardTick = GetTickCount();
                    StopCheck();
                    blank = ExtractCardInto(link, QByteArrayView(RcvdStream->buffer()));
                    // The row and the step past it are kept together before the crawl moves on.
                    m_journal.CommitCard(RowAt(Data_CardUrl.size() - 1), next);
                },
                CarriedAttempts(link, true));
            if (!collected) {
                ++Tally.failed;
                m_journal.SavePosition(next);
            }
            ++CardsDone;
            Synchronize([this] { UpdateRunProgress(); });
            // Outside the attempt: a card already in the record must never be asked for again.
            if (collected)
                WatchForSoftBlock(link, blank);
        }

        stage += kStagesPerListPage;
        page = pageCopy;
        const QString next = NextPageLink(page);
        if (next.isEmpty())
            return; // the natural end; the caller looks at the stop request once more

        m_journal.SavePosition({next, 0, stage, vacancyCount});
        pageUrl = next;
        page = FetchListPage(next);
    }
}

QString TScraper::FetchListPage(const QString& address) {
    Log(QStringLiteral("Загружаем страницу списка: ") + address);
    QString page;
    Attempts(
        [&] {
            StopCheck();
            CustomHeaders.clear();
            localhttp->URL = address;
            FetchPage();
            StopCheck();
            page = BodyText();
            if (page.isEmpty())
                throw ECrawlError(QStringLiteral("Пустой список"));
        },
        CarriedAttempts(address, false));
    return page;
}

// --- the result file ---

void TScraper::ExportResults() {
    const QString name = ResultFileName(QDateTime::currentDateTime());
    const QString path = QDir(LogDirectory).filePath(name);
    // Nobody looks in the documents folder for a file that belongs beside the program: say where it is.
    const bool elsewhere = !m_fallbackDirectory.isEmpty() && LogDirectory == m_fallbackDirectory;
    AddLine(QStringLiteral(": Сохраняем данные в файл Excel: ") + (elsewhere ? path : name));

    QList<VacancyRow> rows;
    const qsizetype count = Data_CardUrl.size();
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        rows.append(RowAt(i));
    WriteResultFile(path, rows);
    // The rows stand in the file now; the journal need not keep them.
    m_journal.Remove();
    TRunView& view = Shown();
    view.ResultFileWritten(path);

    // The workbook is the file a desktop opens without an import dialog and without losing a
    // character; the CSV already stands, so a workbook that fails costs the user nothing but a line,
    // and the CSV is opened instead.
    QString opened = path;
    const QString xlsxName = XlsxFileName(name);
    const QString xlsxPath = QDir(LogDirectory).filePath(xlsxName);
    AddLine(QStringLiteral(": Сохраняем данные в файл Excel: ") + (elsewhere ? xlsxPath : xlsxName));
    try {
        const TXlsxReport report = WriteXlsxFile(xlsxPath, rows);
        if (report.CutValues > 0)
            AddLine(QStringLiteral(": Внимание: в файле Excel обрезаны значения длиннее %1 знаков: %2")
                        .arg(kXlsxCellMaxChars)
                        .arg(report.CutValues));
        view.ResultFileWritten(xlsxPath);
        opened = xlsxPath;
    } catch (const EResultFileError& e) {
        AddLine(QStringLiteral(": Ошибка: ") + e.Message());
    }

    if (view.OpensResultFile()) {
        AddLine(QStringLiteral(": Открываем файл с результатами"));
        view.OpenResultFile(opened);
    }
}
