// Whole runs of the engine with no window: the real worker and HTTPS client with the build's client
// certificate against the local fixture site, watched by a recording view. The pace and the error
// pause are shortened; the window's tests keep the real ones.
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/StandardRun.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

const QString kListLine = QStringLiteral(": Загружаем страницу списка: ");
const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
constexpr int kPaceMs = 50;
constexpr int kPauseMs = 150;

class EngineRunTest : public TEngineRunFixture {
protected:
    void Start(const QString& address) {
        auto w = std::make_unique<TScraper>(
            TRunTimings{.cardPaceMs = paceMs, .errorPauseMs = pauseMs, .retryAfterSecondMs = retryAfterSecondMs});
        w->Settings.logDirectory = logDirectory.isEmpty() ? logDir.path() : logDirectory;
        w->Settings.pauseOnSoftBlock = pauseOnSoftBlock;
        StartWorker(std::move(w), address);
    }
    QStringList Files(const QString& pattern) const {
        return QDir(logDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // The worker's settings, for a test that needs others.
    int paceMs = kPaceMs;
    int pauseMs = kPauseMs;
    int retryAfterSecondMs = 1000;
    bool pauseOnSoftBlock = true;
    QString logDirectory;
};

TEST_F(EngineRunTest, CollectsBothListPagesAndTellsTheViewEverything) {
    TFixtureSite site;
    const TStandardRun standard = ServeStandardRun(site);
    const QByteArray& firstTarget = standard.firstTarget;

    Start(QStringLiteral(" ") + site.Url(QString::fromLatin1(firstTarget)) + QStringLiteral("\t"));
    ASSERT_TRUE(WaitEnded());

    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    EXPECT_EQ(ReadAll(csvPath), Cp1251(StandardRunCsv(site))) << FromCp1251(ReadAll(csvPath)).toStdString();

    EXPECT_EQ(Lines(WithRunTimeMasked(view.Texts())), Lines(StandardRunLog(site, standard, results.first(), true)));

    EXPECT_EQ(view.events,
              (QStringList{QStringLiteral("started"), QStringLiteral("pause %1").arg(kPauseMs),
                           QStringLiteral("written ") + csvPath, QStringLiteral("written ") + XlsxPathOf(csvPath),
                           QStringLiteral("open ") + XlsxPathOf(csvPath), QStringLiteral("ended")}));
    // After the natural end both bars are reset to 0; the maxima stay: the last page's links and the
    // vacancy count.
    EXPECT_EQ(view.progress, std::make_pair(1, 0));
    EXPECT_EQ(view.stages, std::make_pair(3, 0));

    // The log file holds the run's lines, each ended by CR LF.
    const QStringList logs = Files(QStringLiteral("log-*.txt"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(ReadAll(QDir(logDir.path()).filePath(logs.first())),
              (view.lines.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());

    // The similar vacancy is never asked for, and the cookie of the first page goes back to the site.
    const QList<QByteArray> targets = site.Targets();
    EXPECT_FALSE(targets.contains("/vacancy/999/"));
    EXPECT_EQ(targets.count("/vacancy/3/"), 5);
    for (const TRecordedRequest& r : site.Requests()) {
        if (r.target != firstTarget) {
            EXPECT_TRUE(r.raw.contains("\r\nCookie: sid=s1\r\n")) << r.raw.toStdString();
        }
    }
}

// A front end that never opens files (the command line) gets the written file and no line about
// opening it.
TEST_F(EngineRunTest, AViewThatOpensNothingIsOnlyToldOfTheFile) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QStringLiteral("/vacancy/7/")), QStringLiteral("Повар")}};
    site.Serve("/vacancy/?q=cook", OkResponse(ListPageHtml(list)));
    site.Serve("/vacancy/7/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Повар"), QStringLiteral("1")))));
    view.opensResultFile = false;

    Start(site.Url(QStringLiteral("/vacancy/?q=cook")));
    ASSERT_TRUE(WaitEnded());

    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(view.Texts().contains(QStringLiteral(": Открываем файл с результатами")));
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    EXPECT_EQ(view.events, (QStringList{QStringLiteral("started"), QStringLiteral("written ") + csvPath,
                                        QStringLiteral("written ") + XlsxPathOf(csvPath), QStringLiteral("ended")}));
}

// A workbook that cannot be written costs one line: the CSV stands and is the file opened, and the
// run ends as usual, without the error pause.
TEST_F(EngineRunTest, AWorkbookThatCannotBeWrittenLeavesTheCsvAndOpensIt) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QStringLiteral("/vacancy/8/")), QStringLiteral("Повар")}};
    site.Serve("/vacancy/?q=x", OkResponse(ListPageHtml(list)));
    site.Serve("/vacancy/8/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Повар"), QStringLiteral("1")))));
    // A directory stands wherever the workbook of a run started in the next minute would go.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 60; ++s)
        ASSERT_TRUE(
            QDir(logDir.path()).mkdir(now.addSecs(s).toString(QStringLiteral("'results-'yyyyMMddhhmmss'.xlsx'"))));

    Start(site.Url(QStringLiteral("/vacancy/?q=x")));
    ASSERT_TRUE(WaitEnded());

    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    EXPECT_TRUE(ReadAll(csvPath).contains(Cp1251(QStringLiteral("\"Повар\""))));
    QStringList texts = WithRunTimeMasked(view.Texts());
    const qsizetype error = texts.indexOf(QRegularExpression(QStringLiteral("^: Ошибка: .*\\.xlsx.*")));
    ASSERT_GE(error, 0) << Lines(texts);
    texts[error] = QStringLiteral("<workbook error>");
    QStringList tail = ExportLines(results.first(), false);
    tail += {QStringLiteral("<workbook error>"), QStringLiteral(": Открываем файл с результатами"),
             ExpectedSummary(1, 0, 0, 0), QStringLiteral(": Работа завершена")};
    EXPECT_EQ(Lines(texts.mid(texts.size() - tail.size())), Lines(tail));
    EXPECT_FALSE(view.events.join(u' ').contains(QStringLiteral("pause")));
    EXPECT_EQ(view.events, (QStringList{QStringLiteral("started"), QStringLiteral("written ") + csvPath,
                                        QStringLiteral("open ") + csvPath, QStringLiteral("ended")}));
}

// A value longer than a cell can hold is cut in the workbook (the CSV keeps it whole), and the log
// says so once for the run.
TEST_F(EngineRunTest, ValuesTooLongForACellAreCutInTheWorkbookAndLoggedOnce) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("2");
    for (const char* path : {"/vacancy/1/", "/vacancy/2/"}) {
        list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Токарь")});
        TCardPage card = FullCard(QStringLiteral("Токарь"), QStringLiteral("1"));
        card.duties = QString(40000, u'я');
        site.Serve(path, OkResponse(CardPageHtml(card)));
    }
    site.Serve("/vacancy/?q=long", OkResponse(ListPageHtml(list)));

    Start(site.Url(QStringLiteral("/vacancy/?q=long")));
    ASSERT_TRUE(WaitEnded());

    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(ReadAll(QDir(logDir.path()).filePath(results.first())).contains(QByteArray(40000, char(0xFF))));
    const QStringList cut =
        view.Texts().filter(QStringLiteral(": Внимание: в файле Excel обрезаны значения длиннее 32767 знаков: 2"));
    EXPECT_EQ(cut.size(), 1) << Lines(view.Texts());
}

// Pause holds the worker before its next request and adds no line of its own making; stop then ends
// the run without a result file and without asking the site for anything more.
TEST_F(EngineRunTest, APausedRunSendsNothingAndAStoppedOneWritesNoResult) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("3");
    for (const char* path : {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/"}) {
        list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Токарь")});
        site.Serve(path, OkResponse(CardPageHtml(FullCard(QStringLiteral("Токарь"), QStringLiteral("1")))));
    }
    site.Serve("/vacancy/?q=p", OkResponse(ListPageHtml(list)));

    Start(site.Url(QStringLiteral("/vacancy/?q=p")));
    ASSERT_TRUE(WaitUntil([&site] { return site.Targets().contains("/vacancy/1/"); }));
    worker->PauseRun();
    // The card in flight may still finish; after that the paused run is silent.
    SettleFor(3 * kPaceMs);
    const std::size_t requests = site.Requests().size();
    const qsizetype lines = view.lines.size();
    PumpFor(8 * kPaceMs);
    EXPECT_EQ(site.Requests().size(), requests);
    EXPECT_EQ(view.lines.size(), lines);
    EXPECT_EQ(view.lines.last().mid(view.lines.last().indexOf(QStringLiteral(": "))),
              QStringLiteral(": Включаем паузу"));

    worker->StopRun();
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(site.Requests().size(), requests);
    EXPECT_TRUE(Files(QStringLiteral("results-*.csv")).isEmpty());
    // The worker may still log the card it was about to fetch: the stop is noticed at the request.
    const QStringList texts = view.Texts();
    EXPECT_TRUE(texts.contains(QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена"))) << Lines(texts);
    EXPECT_FALSE(texts.contains(QStringLiteral(": Сбор данных завершен"))) << Lines(texts);
    EXPECT_EQ(texts.last(), QStringLiteral(": Работа завершена"));
    EXPECT_EQ(Files(QStringLiteral("log-*.txt")).size(), 1);
}

// A site that holds a client back often answers "200 OK" with a check page instead of the vacancy.
// Every card without any value is pointed out; three in a row pause the run the way the pause
// button does, and only the pause button ends that pause. Here an error pause that the user ended
// early leaves its timer running into the soft block's pause, as it would in the window.
TEST_F(EngineRunTest, ThreeCheckPagesInARowPauseTheRunUntilThePauseButton) {
    pauseMs = 1000; // long enough for the soft block to come before this pause's timer runs out
    TFixtureSite site;
    const QByteArray checkPage = OkResponse("<html><body>Проверяем ваш браузер&hellip;</body></html>");
    const char* const paths[] = {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/", "/vacancy/4/",
                                 "/vacancy/5/", "/vacancy/6/", "/vacancy/7/"};
    QStringList cards;
    TListPage list;
    list.vacancyCount = QStringLiteral("7");
    for (const char* path : paths) {
        cards.append(site.Url(QString::fromLatin1(path)));
        list.items.append({cards.last(), QStringLiteral("Вакансия")});
    }
    site.Serve("/vacancy/?q=check", OkResponse(ListPageHtml(list)));
    // A check page, a real card (the count starts again), then three check pages in a row, the
    // first of them after a failure, a real card and one that is not there.
    site.Serve("/vacancy/1/", checkPage);
    site.Serve("/vacancy/2/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Токарь"), QStringLiteral("1")))));
    site.FaultsThen("/vacancy/3/", {StatusResponse("HTTP/1.1 503 Service Unavailable")}, checkPage);
    site.Serve("/vacancy/4/", checkPage);
    site.Serve("/vacancy/5/", checkPage);
    site.Serve("/vacancy/6/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Пекарь"), QStringLiteral("2")))));
    site.Serve("/vacancy/7/", StatusResponse("HTTP/1.1 404 Not Found"));

    Start(site.Url(QStringLiteral("/vacancy/?q=check")));
    const QString errorPause = QStringLiteral(": Включаем паузу на 30 секунд");
    ASSERT_TRUE(WaitUntil([&] { return view.Texts().contains(errorPause) || worker == nullptr; }, 20000));
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(worker->InErrorPause());
    worker->ResumeRun(); // the pause button, long before the error pause's timer

    const QString limited = QStringLiteral(": Сайт, похоже, ограничил доступ. Откройте в браузере ") + cards[4] +
                            QStringLiteral(", проверьте сайт и нажмите «пауза», чтобы продолжить");
    ASSERT_TRUE(WaitUntil([&] { return view.Texts().contains(limited) || worker == nullptr; }, 20000));
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->Suspended());
    EXPECT_FALSE(worker->InErrorPause());
    EXPECT_EQ(view.runProgress.last(), QStringLiteral("пауза"));

    // The error pause's timer runs out, and a front end's timer may call again: the run stays paused
    // and silent.
    ASSERT_TRUE(WaitUntil([&] { return view.timerTicks == 1; }, 5000));
    worker->EndErrorPause();
    const qsizetype lines = view.lines.size();
    const std::size_t requests = site.Requests().size();
    PumpFor(300);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->Suspended());
    EXPECT_EQ(view.lines.size(), lines);
    EXPECT_EQ(site.Requests().size(), requests);

    worker->ResumeRun(); // the pause button
    ASSERT_TRUE(WaitEnded());

    const QString noContacts = QStringLiteral(": На странице вакансии нет контактов");
    const QString noData =
        QStringLiteral(": Внимание: на странице вакансии нет данных, возможно, сайт показал проверку вместо вакансии");
    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    QStringList expected = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        kListLine + site.Url(QStringLiteral("/vacancy/?q=check")),
        QStringLiteral(": Найдено вакансий: 7"),
        kCardLine + cards[0],
        noContacts,
        noData,
        kCardLine + cards[1],
        kCardLine + cards[2],
        QStringLiteral(": Ошибка: ERROR_Service Unavailable"),
        errorPause,
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        noContacts,
        noData,
        kCardLine + cards[3],
        noContacts,
        noData,
        kCardLine + cards[4],
        noContacts,
        noData,
        limited,
        QStringLiteral(": Включаем паузу"),
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        kCardLine + cards[5],
        kCardLine + cards[6],
    };
    for (int i = 0; i < 5; ++i)
        expected.append(QStringLiteral(": Ошибка: ERROR_Not Found"));
    expected.append(QStringLiteral(": Сбор данных завершен"));
    expected += ExportLines(results.first());
    expected += {ExpectedSummary(6, 4, 4, 1), QStringLiteral(": Работа завершена")};
    EXPECT_EQ(Lines(WithRunTimeMasked(view.Texts())), Lines(expected));

    // The check pages are still rows: the address and nothing else.
    const QString csv = FromCp1251(ReadAll(QDir(logDir.path()).filePath(results.first())));
    for (int i : {0, 2, 3, 4}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(csv.contains(QStringLiteral("\"%1\";\"\";\"\";\"\";\"\";\"\";\"'\";\"\"\r\n").arg(cards[i])))
            << csv.toStdString();
    }
    EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 7); // the header and six rows
}

// A site that answers 429 or 503 may say how long to wait; a wait longer than the usual pause is
// kept, up to 15 minutes. Each second of it is shortened here to a few milliseconds.
TEST_F(EngineRunTest, ARetryAfterLongerThanThePauseLengthensIt) {
    constexpr int kSecondMs = 3;
    retryAfterSecondMs = kSecondMs;
    const QByteArray inTwoHours =
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(2 * 3600), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
            .toLatin1() +
        " GMT";
    struct Case {
        const char* name;
        QByteArray answer;
        const char* error;
        int seconds;
        int pauseMs;
    };
    const Case cases[] = {
        {"429 with seconds", StatusResponse("HTTP/1.1 429 Too Many Requests", {"Retry-After: 120"}),
         "Too Many Requests", 120, 120 * kSecondMs},
        {"503 with a date, beyond the longest pause",
         StatusResponse("HTTP/1.1 503 Service Unavailable", {"Retry-After: " + inTwoHours}), "Service Unavailable", 900,
         900 * kSecondMs},
        {"503 asking for less than the usual pause",
         StatusResponse("HTTP/1.1 503 Service Unavailable", {"Retry-After: 10"}), "Service Unavailable", 30, kPauseMs},
        {"500 is not asked to wait", StatusResponse("HTTP/1.1 500 Internal Server Error", {"Retry-After: 120"}),
         "Internal Server Error", 30, kPauseMs},
        {"503 with a garbled value", StatusResponse("HTTP/1.1 503 Service Unavailable", {"Retry-After: soon"}),
         "Service Unavailable", 30, kPauseMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.events.clear();
        TFixtureSite site;
        TListPage list;
        list.vacancyCount = QStringLiteral("1");
        list.items = {{site.Url(QStringLiteral("/vacancy/8/")), QStringLiteral("Повар")}};
        site.Serve("/vacancy/?q=wait", OkResponse(ListPageHtml(list)));
        site.FaultsThen("/vacancy/8/", {c.answer},
                        OkResponse(CardPageHtml(FullCard(QStringLiteral("Повар"), QStringLiteral("1")))));

        Start(site.Url(QStringLiteral("/vacancy/?q=wait")));
        ASSERT_TRUE(WaitEnded());

        const QStringList texts = view.Texts();
        const QString errorLine = QStringLiteral(": Ошибка: ERROR_") + QLatin1String(c.error);
        const qsizetype at = texts.indexOf(errorLine);
        ASSERT_GE(at, 0) << Lines(texts);
        ASSERT_LT(at + 1, texts.size());
        EXPECT_EQ(texts[at + 1], QStringLiteral(": Включаем паузу на %1 секунд").arg(c.seconds));
        EXPECT_TRUE(view.events.contains(QStringLiteral("pause %1").arg(c.pauseMs))) << Lines(view.events);

        // The card is asked for again once the pause is over, and not much later.
        std::vector<TRecordedRequest> cardRequests;
        for (const TRecordedRequest& r : site.Requests()) {
            if (r.target == "/vacancy/8/")
                cardRequests.push_back(r);
        }
        ASSERT_EQ(cardRequests.size(), 2u);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(cardRequests[1].arrival - cardRequests[0].arrival)
                .count();
        EXPECT_GE(waited, c.pauseMs);
        EXPECT_LT(waited, c.pauseMs + ScaledMs(1500));
        for (const QString& name : QDir(logDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(logDir.path()).filePath(name));
    }
}

// The summary closes every run: after a stop, and after an export that failed (here the result and
// the log both go to a directory that cannot exist, below a plain file).
TEST_F(EngineRunTest, TheSummaryClosesAStoppedRunAndOneWhoseExportFailed) {
    QTemporaryFile plainFile;
    ASSERT_TRUE(plainFile.open());
    struct Case {
        const char* name;
        bool stop;
    };
    for (const Case& c : {Case{"stopped in the pace before the third card", true}, Case{"export failed", false}}) {
        SCOPED_TRACE(c.name);
        view.lines.clear();
        // A long pace gives the stop a sure place to land: the wait before the third card.
        paceMs = c.stop ? 3000 : kPaceMs;
        logDirectory = c.stop ? QString() : plainFile.fileName() + QStringLiteral("/results");
        TFixtureSite site;
        TListPage list;
        list.vacancyCount = QStringLiteral("3");
        for (const char* path : {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/"})
            list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Токарь")});
        site.Serve("/vacancy/?q=sum", OkResponse(ListPageHtml(list)));
        TCardPage noContacts = FullCard(QStringLiteral("Токарь"), QStringLiteral("1"));
        noContacts.contactsHeading = false;
        site.Serve("/vacancy/1/", OkResponse(CardPageHtml(noContacts)));
        site.Serve("/vacancy/2/", OkResponse("<html><body>Проверка</body></html>"));
        site.Serve("/vacancy/3/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Токарь"), QStringLiteral("3")))));

        Start(site.Url(QStringLiteral("/vacancy/?q=sum")));
        if (c.stop) {
            ASSERT_TRUE(
                WaitUntil([this] { return view.Texts().filter(QStringLiteral("нет данных")).size() == 1; }, 20000));
            worker->StopRun();
        }
        ASSERT_TRUE(WaitEnded());

        QStringList texts = WithRunTimeMasked(view.Texts());
        // The log file cannot be written either; that line comes after the end.
        if (!c.stop && texts.last().startsWith(QStringLiteral(": Ошибка: ")))
            texts.removeLast();
        ASSERT_GE(texts.size(), 2);
        EXPECT_EQ(texts.last(), QStringLiteral(": Работа завершена"));
        EXPECT_EQ(texts[texts.size() - 2].toStdString(),
                  (c.stop ? ExpectedSummary(2, 2, 1, 0) : ExpectedSummary(3, 2, 1, 0)).toStdString())
            << Lines(texts);
        if (!c.stop) {
            EXPECT_TRUE(texts.contains(QStringLiteral(": Включаем паузу на 30 секунд"))) << Lines(texts);
        }
        EXPECT_TRUE(Files(QStringLiteral("results-*.csv")).isEmpty());
    }
}

// What a front end shows of the run's progress: the vacancy count once it is known, every card done
// (a card given up included), and the pauses.
TEST_F(EngineRunTest, TheProgressCountsEveryCardAndEveryPause) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("40");
    for (const char* path : {"/vacancy/1/", "/vacancy/2/"})
        list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Токарь")});
    site.Serve("/vacancy/?q=progress", OkResponse(ListPageHtml(list)));
    site.FaultsThen("/vacancy/1/", {StatusResponse("HTTP/1.1 500 Internal Server Error")},
                    OkResponse(CardPageHtml(FullCard(QStringLiteral("Токарь"), QStringLiteral("1")))));
    site.Serve("/vacancy/2/", StatusResponse("HTTP/1.1 404 Not Found"));

    Start(site.Url(QStringLiteral("/vacancy/?q=progress")));
    ASSERT_TRUE(WaitEnded());

    // Each card took well under half a minute: 38 cards left make about a minute at most.
    ASSERT_EQ(view.runProgress.size(), 5) << Lines(view.runProgress);
    EXPECT_EQ(view.runProgress[0], QStringLiteral("0 из 40"));
    EXPECT_EQ(view.runProgress[1], QStringLiteral("пауза"));
    EXPECT_EQ(view.runProgress[2], QStringLiteral("0 из 40"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^1 из 40, осталось ≈ [1-9] мин$")).match(view.runProgress[3]).hasMatch())
        << view.runProgress[3].toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^2 из 40, осталось ≈ [1-9] мин$")).match(view.runProgress[4]).hasMatch())
        << view.runProgress[4].toStdString();
}

// A front end with nobody to press pause turns the soft block's pause off: the warnings stay, and the
// run goes on to its end instead of waiting for ever.
TEST_F(EngineRunTest, WithoutTheSoftBlockPauseThreeCheckPagesOnlyWarn) {
    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("3");
    for (const char* path : {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/"}) {
        list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Вакансия")});
        site.Serve(path, OkResponse("<html><body>Проверка</body></html>"));
    }
    site.Serve("/vacancy/?q=unattended", OkResponse(ListPageHtml(list)));
    pauseOnSoftBlock = false;

    Start(site.Url(QStringLiteral("/vacancy/?q=unattended")));
    ASSERT_TRUE(WaitEnded());

    const QStringList texts = WithRunTimeMasked(view.Texts());
    EXPECT_EQ(texts.filter(QStringLiteral(": Внимание: на странице вакансии нет данных")).size(), 3) << Lines(texts);
    EXPECT_TRUE(texts.filter(QStringLiteral("ограничил доступ")).isEmpty()) << Lines(texts);
    EXPECT_FALSE(texts.contains(QStringLiteral(": Включаем паузу"))) << Lines(texts);
    EXPECT_EQ(texts[texts.size() - 2].toStdString(), ExpectedSummary(3, 3, 3, 0).toStdString());
}

} // namespace
