// Whole runs as a user makes them: the address typed into the real window, the real worker and
// HTTPS client with the build's client certificate, and a local copy of the job site. Only the
// worker's log directory and the desktop's "open" are redirected into the test.
#include "app/MainForm.h"
#include "app/WindowRunTest.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/GradientProgressBar.h"
#include "app/controls/ShellOpen.h"
#include "journal/Journal.h"
#include "platform/FileLocations.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

const QString kItemMarker = QStringLiteral("itemtype=\"http://schema.org/JobPosting\"");
const QString kErrorPause = QStringLiteral(": Включаем паузу на 30 секунд");
const QString kNoContacts = QStringLiteral(": На странице вакансии нет контактов");
const QString kNoData =
    QStringLiteral(": Внимание: на странице вакансии нет данных, возможно, сайт показал проверку вместо вакансии");
const QString kAgent = QStringLiteral("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                      "Chrome/74.0.3729.131 Safari/537.36");

// First arrivals of each of `cards`, in the order they came.
std::vector<std::pair<QByteArray, Clock::time_point>> FirstAttempts(const std::vector<TRecordedRequest>& requests,
                                                                    const QList<QByteArray>& cards) {
    std::vector<std::pair<QByteArray, Clock::time_point>> firsts;
    QList<QByteArray> seen;
    for (const TRecordedRequest& r : requests) {
        if (!cards.contains(r.target) || seen.contains(r.target))
            continue;
        seen.append(r.target);
        firsts.emplace_back(r.target, r.arrival);
    }
    return firsts;
}

long long MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Where a run is when the user stops it.
enum class Moment { Pace, PausedInPace, ErrorPause };

class RunTest : public TWindowRunTest {
protected:
    // Where the worker writes its result and log files, when not the test's own directory.
    void ConfigureWorker(TScraper& worker) override {
        if (!programDir.isEmpty())
            worker.Settings.logDirectory = programDir;
    }
    QString programDir;

    // Starts a run over three cards and stops it at `moment`; then checks that it ended at once,
    // without a result file and without asking the site for anything more.
    void StopMidRun(Moment moment) {
        const QString stopLine = QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена");
        const QString cardLine = QStringLiteral(": Загружаем вакансию: ");
        opened.clear();
        TFixtureSite site;
        const QByteArray listTarget = "/vacancy/?query=cook";
        TListPage list;
        list.vacancyCount = QStringLiteral("3");
        for (const char* id : {"201", "202", "203"})
            list.items.append(
                {site.Url(QStringLiteral("/vacancy/%1/").arg(QLatin1String(id))), QStringLiteral("Повар")});
        site.Serve(listTarget, OkResponse(ListPageHtml(list)));
        TCardPage cook;
        cook.title = QStringLiteral("Повар");
        cook.contactsHeading = false; // its log line shows that the card has been taken in
        for (const char* id : {"/vacancy/201/", "/vacancy/202/", "/vacancy/203/"})
            site.Serve(id, OkResponse(CardPageHtml(cook)));
        if (moment == Moment::ErrorPause)
            site.Serve("/vacancy/201/", StatusResponse("HTTP/1.1 500 Internal Server Error"));

        form->UrlEdit->setText(site.Url(QString::fromLatin1(listTarget)));
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        ASSERT_NE(Scraper, nullptr);
        const QString reached = moment == Moment::ErrorPause ? kErrorPause : kNoContacts;
        ASSERT_TRUE(WaitUntil([&] { return HasText(reached) || Scraper == nullptr; }, 20000));
        ASSERT_NE(Scraper, nullptr);
        // The page bar moves on to the next card right before its pace begins: only then is the worker
        // sure to be waiting in it, however slowly a loaded machine lets it finish the card before.
        if (moment != Moment::ErrorPause) {
            ASSERT_TRUE(WaitUntil([&] { return form->ProgressBar->Position() == 2; }, 20000));
        }
        // Well inside the pace before the next card (or the error pause).
        PumpFor(200);
        if (moment == Moment::PausedInPace) {
            QTest::mouseClick(form->PauseButton, Qt::LeftButton);
            // Longer than the pace: a paused run must still not ask for the next card.
            PumpFor(1200);
            EXPECT_EQ(site.Requests().size(), 2u);
        }
        QTest::mouseClick(form->StopButton, Qt::LeftButton);
        ASSERT_TRUE(WaitRunEnded(5000)) << form->LogsMemo->toPlainText().toStdString();

        EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*.csv")).isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        QStringList expectedLog = {
            QStringLiteral(": Начинаем работу."),
            QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
            QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(listTarget)),
            QStringLiteral(": Найдено вакансий: 3"),
            cardLine + site.Url(QStringLiteral("/vacancy/201/")),
        };
        switch (moment) {
        case Moment::Pace:
            // The wait ends at once; the next card's line is still written, but the card is not fetched.
            expectedLog += {kNoContacts, stopLine, cardLine + site.Url(QStringLiteral("/vacancy/202/"))};
            break;
        case Moment::PausedInPace:
            expectedLog += {kNoContacts, QStringLiteral(": Включаем паузу"), stopLine,
                            cardLine + site.Url(QStringLiteral("/vacancy/202/"))};
            break;
        case Moment::ErrorPause:
            // The failed card is not asked for again.
            expectedLog += {QStringLiteral(": Ошибка: ERROR_Internal Server Error"), kErrorPause, stopLine};
            break;
        }
        // The card taken in before the stop is counted; the failed one was never given up.
        expectedLog += {moment == Moment::ErrorPause ? ExpectedSummary(0, 0, 0, 0) : ExpectedSummary(1, 1, 0, 0),
                        QStringLiteral(": Работа завершена")};
        EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines(expectedLog));
        ExpectLogFileIsTheMemo();
        EXPECT_EQ(site.Targets(), (QList<QByteArray>{listTarget, "/vacancy/201/"}));
        // The stop resets the bars; a stopped run leaves them alone after that.
        EXPECT_EQ(form->ProgressBar->Position(), 0);
        EXPECT_EQ(form->ProgressBar->Max(), 3);
        EXPECT_EQ(form->StagesProgressBar->Position(), 0);
        // Nor does the worker's own reset run: the hint still says where the run stood.
        EXPECT_EQ(form->ProgressBar->Hint(), moment == Moment::ErrorPause ? QStringLiteral("1 из 3, осталось 2")
                                                                          : QStringLiteral("2 из 3, осталось 1"));
        EXPECT_TRUE(form->StartButton->isEnabled());
        EXPECT_TRUE(form->UrlEdit->isEnabled());

        for (const QString& name : QDir(logDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(logDir.path()).filePath(name));
    }
};

// Two list pages, four collected cards, a card that is not there, a failing card that succeeds after
// the error pause, a redirected card and cookies along the way.
TEST_F(RunTest, CollectsEveryCardOfBothListPagesIntoTheResultFile) {
    TFixtureSite site;
    const QString u = site.Url(QString());
    const QByteArray firstTarget = "/vacancy/?query=director&region=295";
    // The crawl requests the next link exactly as the page writes it, reference and all.
    const QByteArray secondTarget = "/vacancy/?query=director&amp;page=2";

    TListPage first;
    first.vacancyCount = QStringLiteral("5");
    first.items = {{u + QStringLiteral("/vacancy/101/?from=list&amp;pos=1"), QStringLiteral("Водитель")},
                   {u + QStringLiteral("/vacancy/102/"), QStringLiteral("Кладовщик")},
                   {u + QStringLiteral("/vacancy/103/?utm_source=list"), QStringLiteral("Менеджер")}};
    first.similar = {{u + QStringLiteral("/vacancy/999/"), QStringLiteral("Похожая вакансия")}};
    first.nextHref = u + QString::fromLatin1(secondTarget);
    const QByteArray firstBody = ListPageHtml(first);
    site.Serve(firstTarget, OkResponse(firstBody, {"Set-Cookie: sid=abc123; path=/; HttpOnly",
                                                   "Set-Cookie: ab=B; domain=ads.example.net; path=/"}));

    TListPage second;
    second.vacancyCount = QStringLiteral("5");
    second.items = {{u + QStringLiteral("/vacancy/104/"), QStringLiteral("Закрытая")},
                    {u + QStringLiteral("/vacancy/105/"), QStringLiteral("Снятая")}};
    site.Serve(secondTarget, OkResponse(ListPageHtml(second), {"Set-Cookie: viewed=; path=/"}));

    TCardPage driver;
    driver.title = QStringLiteral("Водитель &quot;Газели&quot; <span>кат.&nbsp;C</span> (вахта)");
    driver.company = QStringLiteral("ООО \\\"Ромашка\\\"");
    driver.salary = QStringLiteral("от 50&nbsp;000 &quot;на руки&quot;");
    driver.duties = QStringLiteral("Перевозка грузов по городу\\u002Fобласти, &laquo;аккуратная&raquo; езда");
    driver.contact = TContactPerson{QStringLiteral("Иванова Анна"), QStringLiteral("+7 (900) 123-45-67"),
                                    QStringLiteral("hr@romashka.ru")};
    site.Serve("/vacancy/101/", OkResponse(CardPageHtml(driver)));

    TCardPage storekeeper;
    storekeeper.title = QStringLiteral("Кладовщик");
    storekeeper.company = QStringLiteral("Склад-Сервис");
    storekeeper.salary = QStringLiteral("45&nbsp;000 руб.");
    storekeeper.duties = QStringLiteral("- приёмка товара\\u002Fотгрузка<br>- учёт");
    storekeeper.contact = TContactPerson{QStringLiteral("Пётр"), QStringLiteral("8 800 555 35 35"), QString()};
    storekeeper.contactsHeading = false;
    site.FaultsThen("/vacancy/102/", {StatusResponse("HTTP/1.1 500 Internal Server Error")},
                    OkResponse(CardPageHtml(storekeeper)));

    site.Serve("/vacancy/103/",
               RedirectResponse("/vacancy/203/", {"Set-Cookie: viewed=103; path=/", "Set-Cookie: sid=xyz789; path=/"}));
    TCardPage manager;
    manager.title = QStringLiteral("Менеджер &amp; продавец");
    manager.salary = QStringLiteral("по договорённости 中");
    manager.duties = QStringLiteral("=выезд на объекты");
    manager.contact =
        TContactPerson{QStringLiteral("Отдел кадров; ресепшн"), QString(), QStringLiteral("jobs@example.ru")};
    site.Serve("/vacancy/203/", OkResponse(CardPageHtml(manager)));

    TCardPage closed; // none of the markers
    closed.contactsHeading = false;
    site.Serve("/vacancy/104/", OkResponse(CardPageHtml(closed)));
    site.Serve("/vacancy/105/", StatusResponse("HTTP/1.1 404 Not Found"));

    // Blanks around the address are the user's; the run trims them.
    TypeAddressAndPressEnter(QStringLiteral("  ") + site.Url(QString::fromLatin1(firstTarget)) + QStringLiteral(" "));

    // The failed card pauses the run for 30 seconds; the user ends the pause with the pause button.
    ASSERT_TRUE(WaitUntil([this] { return HasText(kErrorPause) || Scraper == nullptr; }, 20000));
    ASSERT_NE(Scraper, nullptr) << "the run ended without the error pause";
    EXPECT_TRUE(Scraper->Suspended());
    EXPECT_TRUE(form->ResumeTimer->isActive());
    EXPECT_EQ(form->ResumeTimer->interval(), 30000);
    const std::size_t requestsWhenPaused = site.Requests().size();
    PumpFor(200);
    EXPECT_EQ(site.Requests().size(), requestsWhenPaused) << "a paused run sent a request";
    const Clock::time_point resumedAt = Clock::now();
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);

    ASSERT_TRUE(WaitRunEnded(60000));

    // --- the result file, and the desktop asked to open it by its full path ---
    const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1) << results.join(u' ').toStdString();
    const QString csvName = results.first();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^results-\\d{14}\\.csv$")).match(csvName).hasMatch());
    const QString csvPath = QDir(logDir.path()).filePath(csvName);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(QFileInfo(opened.first()).isAbsolute()) << opened.first().toStdString();
    EXPECT_EQ(QFileInfo(opened.first()).absoluteFilePath(), QFileInfo(XlsxPathOf(csvPath)).absoluteFilePath());

    // Card addresses are the links as requested (the redirect's target is not recorded). Quotes in a
    // value are doubled and a value a spreadsheet would take for a formula opens with an apostrophe,
    // so that the file reads back as written; a character the code page lacks becomes "?".
    const QString csv =
        QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. обязанности\";"
                       "\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n") +
        QStringLiteral("\"%1/vacancy/101/\";\"Водитель Газели кат. C\";\"ООО 'Ромашка'\";"
                       "\"Перевозка грузов по городу/области, «аккуратная» езда\";\"от 50 000 \"\"на руки\"\"\";"
                       "\"Иванова Анна\";\"'+7(900)123-45-67\";\"hr@romashka.ru\"\r\n")
            .arg(u) +
        QStringLiteral("\"%1/vacancy/102/\";\"Кладовщик\";\"Склад-Сервис\";\"'- приёмка товара/отгрузка - учёт\";"
                       "\"45 000 руб.\";\"Пётр\";\"'88005553535\";\"\"\r\n")
            .arg(u) +
        QStringLiteral("\"%1/vacancy/103/\";\"Менеджер & продавец\";\"\";\"'=выезд на объекты\";"
                       "\"по договорённости ?\";\"Отдел кадров; ресепшн\";\"'\";\"jobs@example.ru\"\r\n")
            .arg(u) +
        QStringLiteral("\"%1/vacancy/104/\";\"\";\"\";\"\";\"\";\"\";\"'\";\"\"\r\n").arg(u);
    const QByteArray written = ReadAll(csvPath);
    EXPECT_EQ(FromCp1251(written).toStdString(), csv.toStdString());
    EXPECT_EQ(written, Cp1251(csv));

    // --- the log, in the memo and in the log file ---
    const QString listLine = QStringLiteral(": Загружаем страницу списка: ");
    const QString cardLine = QStringLiteral(": Загружаем вакансию: ") + u;
    QStringList expectedLog = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        listLine + site.Url(QString::fromLatin1(firstTarget)),
        QStringLiteral(": Найдено вакансий: 5"),
        cardLine + QStringLiteral("/vacancy/101/"),
        cardLine + QStringLiteral("/vacancy/102/"),
        QStringLiteral(": Ошибка: ERROR_Internal Server Error"),
        kErrorPause,
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        kNoContacts,
        cardLine + QStringLiteral("/vacancy/103/"),
        listLine + site.Url(QString::fromLatin1(secondTarget)),
        cardLine + QStringLiteral("/vacancy/104/"),
        kNoContacts,
        kNoData,
        cardLine + QStringLiteral("/vacancy/105/"),
    };
    for (int i = 0; i < 5; ++i)
        expectedLog.append(QStringLiteral(": Ошибка: ERROR_Not Found"));
    expectedLog.append(QStringLiteral(": Сбор данных завершен"));
    expectedLog += ExportLines(csvName);
    expectedLog += {ExpectedSummary(4, 2, 1, 1), QStringLiteral(": Работа завершена")};
    EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines(expectedLog));
    ExpectLogFileIsTheMemo();

    // --- the first list page's raw body, in the working directory ---
    EXPECT_EQ(ReadAll(QDir(workDir.path()).filePath(QStringLiteral("response.html"))), firstBody);

    // --- what the site saw: the requests in order, each with its Cookie line ---
    const std::vector<TRecordedRequest> requests = site.Requests();
    const QByteArray sid1 = "sid=abc123";
    const QByteArray both = "sid=xyz789; viewed=103";
    const QByteArray sid2 = "sid=xyz789";
    const std::vector<std::pair<QByteArray, QByteArray>> expectedRequests = {
        {firstTarget, ""},       {"/vacancy/101/", sid1}, {"/vacancy/102/", sid1}, {"/vacancy/102/", sid1},
        {"/vacancy/103/", sid1}, {"/vacancy/203/", both}, {secondTarget, both},    {"/vacancy/104/", sid2},
        {"/vacancy/105/", sid2}, {"/vacancy/105/", sid2}, {"/vacancy/105/", sid2}, {"/vacancy/105/", sid2},
        {"/vacancy/105/", sid2},
    };
    std::vector<std::pair<std::string, std::string>> seen;
    for (const TRecordedRequest& r : requests) {
        const QList<QByteArray> cookies = HeaderValues(r.raw, "Cookie");
        EXPECT_LE(cookies.size(), 1) << r.raw.toStdString();
        seen.emplace_back(r.target.toStdString(), cookies.isEmpty() ? std::string() : cookies.first().toStdString());
        EXPECT_TRUE(r.clientCertificate) << r.target.toStdString();
        EXPECT_EQ(r.clientCertificateSubject, QByteArray("/CN=ParserVelmora"));
    }
    std::vector<std::pair<std::string, std::string>> expectedSeen;
    for (const auto& [target, cookie] : expectedRequests)
        expectedSeen.emplace_back(target.toStdString(), cookie.toStdString());
    EXPECT_EQ(seen, expectedSeen);

    // Two requests byte for byte: the first (no cookie yet) and the redirected one.
    ASSERT_EQ(requests.size(), expectedRequests.size());
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(site.Server().Port()) + "\r\n";
    const QByteArray head = "Accept: text/html, */*\r\nUser-Agent: " + kAgent.toLatin1() + "\r\n" + host;
    EXPECT_EQ(requests[0].raw, "GET " + firstTarget + " HTTP/1.0\r\n" + head + "\r\n");
    EXPECT_EQ(requests[5].raw, "GET /vacancy/203/ HTTP/1.0\r\n" + head + "Cookie: " + both + "\r\n\r\n");

    // The retry of the failed card waited for the user's resume.
    EXPECT_GE(requests[3].arrival, resumedAt);

    // --- the pace: a new card is asked for no sooner than a second after the one before ---
    const auto firsts =
        FirstAttempts(requests, {"/vacancy/101/", "/vacancy/102/", "/vacancy/103/", "/vacancy/104/", "/vacancy/105/"});
    ASSERT_EQ(firsts.size(), 5u);
    for (std::size_t i = 1; i < firsts.size(); ++i) {
        SCOPED_TRACE(firsts[i].first.toStdString());
        EXPECT_GE(MsBetween(firsts[i - 1].second, firsts[i].second), 1000);
    }
    // ...while the attempts at a card that is not there follow each other at once (a slower build tree
    // may take longer over each, support/TestTime.h).
    for (std::size_t i = 9; i < requests.size(); ++i)
        EXPECT_LT(MsBetween(requests[i - 1].arrival, requests[i].arrival), ScaledMs(1000)) << "attempt " << i - 7;

    // --- the window after a natural end ---
    EXPECT_TRUE(form->UrlEdit->isEnabled());
    EXPECT_EQ(form->ProgressBar->Position(), 0);
    EXPECT_EQ(form->ProgressBar->Max(), 2); // the last list page's links
    EXPECT_EQ(form->StagesProgressBar->Position(), 0);
    EXPECT_EQ(form->StagesProgressBar->Max(), 5);
}

// The user stops a run in the middle: while it waits out the pace before the second card, or after
// pausing it there.
TEST_F(RunTest, StopInTheMiddleEndsTheRunWithoutAResultFile) {
    const struct {
        const char* name;
        Moment moment;
    } cases[] = {
        {"stop in the pace", Moment::Pace},
        {"pause in the pace, then stop", Moment::PausedInPace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopMidRun(c.moment);
    }
}

// Stop during the error pause of a failed card: the worker must not be let go before the stop flag
// is up, or it passes the check at the start of its next attempt, asks for the card again and, when
// that fails too, sits in a new 30-second pause after the stop line.
TEST_F(RunTest, StopInTheErrorPauseSendsNoFurtherRequest) {
    StopMidRun(Moment::ErrorPause);
}

// A first list page that holds no vacancy list is logged and processed all the same: nothing to
// collect, so the run reports its end and writes no file.
TEST_F(RunTest, FirstPageWithoutVacanciesEndsWithoutAResultFile) {
    struct Case {
        const char* name;
        QByteArray statusLine;
        QByteArray body;
    };
    TListPage nothingFound;
    nothingFound.vacancyCount = QStringLiteral("ноль");
    const Case cases[] = {
        {"a page without items", "HTTP/1.1 200 OK", ListPageHtml(nothingFound)},
        {"an empty body", "HTTP/1.1 200 OK", QByteArray()},
        {"an access page answered with 401", "HTTP/1.1 401 Unauthorized", "<html><body>Войдите</body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        TFixtureSite site;
        const QByteArray target = "/vacancy/?query=none";
        site.Serve(target, MakeResponse(c.statusLine, c.body));
        const QString address = site.Url(QString::fromLatin1(target));

        TypeAddressAndPressEnter(address);
        ASSERT_TRUE(WaitRunEnded(20000));

        const QStringList expectedLog = {
            QStringLiteral(": Начинаем работу."),
            QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
            QStringLiteral(": Загружаем страницу списка: ") + address,
            QStringLiteral(": ОШИБКА - на странице ") + address + QStringLiteral(" нет списка вакансий: ") +
                kItemMarker,
            QStringLiteral(": Найдено вакансий: 0"),
            QStringLiteral(": Сбор данных завершен"),
            ExpectedSummary(0, 0, 0, 0),
            QStringLiteral(": Работа завершена"),
        };
        EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines(expectedLog));
        EXPECT_EQ(site.Targets(), QList<QByteArray>{target});
        EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*.csv")).isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        const QString saved = QDir(workDir.path()).filePath(QStringLiteral("response.html"));
        EXPECT_TRUE(QFileInfo::exists(saved));
        EXPECT_EQ(ReadAll(saved), c.body);
    }
}

// The window takes the team database from the settings file at each start. One that cannot be reached
// costs one line, never the password the file holds, and the delivery is kept for a later push.
TEST_F(RunTest, ATeamDatabaseOutOfReachCostsOneLineAndKeepsTheDelivery) {
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=team";
    TListPage page;
    page.vacancyCount = QStringLiteral("1");
    page.items = {{site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Повар")}};
    site.Serve(target, OkResponse(ListPageHtml(page)));
    TCardPage card;
    card.title = QStringLiteral("Повар");
    site.Serve("/vacancy/1/", OkResponse(CardPageHtml(card)));

    const QString secret = QStringLiteral("Hidden-Pass-9");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFilePath()).absolutePath()));
    QFile settings(SettingsFilePath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // Nothing listens on port 1 of this machine: the connection is refused at once.
    settings.write(("[window]\nsize=@Size(600 400)\n\n[team]\nteam_database = host=127.0.0.1 port=1 "
                    "dbname=velmora user=velmora_team password=" +
                    secret + "\n")
                       .toUtf8());
    settings.close();

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(target)));
    RunToTheEnd(30000);
    const QStringList away =
        Texts().filter(QStringLiteral(": Общая база недоступна, сравниваем с собственными выгрузками: "));
    EXPECT_EQ(away.size(), 1) << form->LogsMemo->toPlainText().toStdString();
    EXPECT_FALSE(form->LogsMemo->toPlainText().contains(secret));
    EXPECT_EQ(LogDirFiles(QStringLiteral("results-*.csv")).size(), 1u);
    const QStringList logs = LogDirFiles(QStringLiteral("log-*.txt"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(ReadAll(QDir(logDir.path()).filePath(logs.first())).contains(secret.toUtf8()));
    EXPECT_EQ(TJournal::Open(TJournal::DefaultPath())->TeamDeliveryCount(), 1);
}

// A journal that cannot be opened, because a file stands where the data folder belongs, costs the run
// one line, in the log's language like every other, in the window and in the log file; the result is
// written all the same.
TEST_F(RunTest, AJournalThatCannotBeOpenedCostsOneLineInTheLogsLanguage) {
    const QString journalPath = TJournal::DefaultPath();
    const QString dataDir = QFileInfo(journalPath).absolutePath();
    // The window has made the folder by now.
    ASSERT_TRUE(QDir(dataDir).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dataDir).absolutePath()));
    QFile notADir(dataDir);
    ASSERT_TRUE(notADir.open(QIODevice::WriteOnly));
    notADir.close();
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=baker";
    TListPage page;
    page.vacancyCount = QStringLiteral("1");
    page.items = {{site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Пекарь")}};
    site.Serve(target, OkResponse(ListPageHtml(page)));
    TCardPage card;
    card.title = QStringLiteral("Пекарь");
    site.Serve("/vacancy/1/", OkResponse(CardPageHtml(card)));

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(target)));
    ASSERT_TRUE(WaitRunEnded(20000));

    const QString expected = QStringLiteral(": Журнал сбора недоступен, работаем без него: Не удалось открыть журнал "
                                            "сбора \"%1\". Не удалось создать папку \"%2\".")
                                 .arg(QDir::toNativeSeparators(journalPath), QDir::toNativeSeparators(dataDir));
    const QStringList texts = Texts();
    EXPECT_EQ(Lines(texts.filter(QStringLiteral("журнал"), Qt::CaseInsensitive)), Lines({expected}));
    EXPECT_EQ(texts.indexOf(expected), 1) << Lines(texts);
    EXPECT_EQ(LogDirFiles(QStringLiteral("results-*.csv")).size(), 1u);
    ExpectLogFileIsTheMemo();
}

// A first list page that fails once is asked for again; only a refusal that is not "Not Found"
// pauses the run, and here the pause ends as the timer's tick would end it.
TEST_F(RunTest, FirstListPageThatFailsOnceIsFetchedAgain) {
    struct Case {
        QByteArray statusLine;
        const char* message;
        bool paused;
    };
    const Case cases[] = {
        {"HTTP/1.1 500 Internal Server Error", "ERROR_Internal Server Error", true},
        {"HTTP/1.1 404 Not Found", "ERROR_Not Found", false},
        {"HTTP/1.1 404", "ERROR_", true}, // no reason phrase, nothing that says "Not Found"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine.toStdString());
        opened.clear();
        QFile::remove(QDir(workDir.path()).filePath(QStringLiteral("response.html")));
        TFixtureSite site;
        const QByteArray target = "/vacancy/?query=baker";
        TListPage list;
        list.vacancyCount = QStringLiteral("1");
        list.items = {{site.Url(QStringLiteral("/vacancy/301/")), QStringLiteral("Пекарь")}};
        const QByteArray listBody = ListPageHtml(list);
        site.FaultsThen(target, {StatusResponse(c.statusLine)}, OkResponse(listBody));
        TCardPage baker;
        baker.title = QStringLiteral("Пекарь");
        baker.contact = TContactPerson{QStringLiteral("Олег"), QStringLiteral("+7 900 1"), QStringLiteral("o@b.ru")};
        site.Serve("/vacancy/301/", OkResponse(CardPageHtml(baker)));
        const QString address = site.Url(QString::fromLatin1(target));

        TypeAddressAndPressEnter(address);
        if (c.paused) {
            ASSERT_TRUE(WaitUntil([this] { return HasText(kErrorPause) || Scraper == nullptr; }, 20000));
            ASSERT_NE(Scraper, nullptr);
            EXPECT_TRUE(Scraper->Suspended());
            ASSERT_TRUE(form->ResumeTimer->isActive());
            form->ResumeTimerTimer(form->ResumeTimer);
            EXPECT_FALSE(form->ResumeTimer->isActive()); // one tick per arming
        }
        ASSERT_TRUE(WaitRunEnded(20000));

        const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
        ASSERT_EQ(results.size(), 1);
        QStringList expectedLog = {
            QStringLiteral(": Начинаем работу."),
            QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
            QStringLiteral(": Загружаем страницу списка: ") + address,
            QStringLiteral(": Ошибка: ") + QLatin1String(c.message),
        };
        if (c.paused)
            expectedLog += {kErrorPause, QStringLiteral(": Отключаем паузу, продолжаем работу")};
        expectedLog += {
            QStringLiteral(": Загружаем страницу списка: ") + address,
            QStringLiteral(": Найдено вакансий: 1"),
            QStringLiteral(": Загружаем вакансию: ") + site.Url(QStringLiteral("/vacancy/301/")),
            QStringLiteral(": Сбор данных завершен"),
        };
        expectedLog += ExportLines(results.first());
        expectedLog += {ExpectedSummary(1, 0, 0, 0), QStringLiteral(": Работа завершена")};
        EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines(expectedLog));
        EXPECT_EQ(site.Targets(), (QList<QByteArray>{target, target, "/vacancy/301/"}));
        // Only the page that came through is saved.
        EXPECT_EQ(ReadAll(QDir(workDir.path()).filePath(QStringLiteral("response.html"))), listBody);
        const QString row = QStringLiteral("\"%1\";\"Пекарь\";\"\";\"\";\"\";\"Олег\";\"'+79001\";\"o@b.ru\"\r\n")
                                .arg(site.Url(QStringLiteral("/vacancy/301/")));
        const QString csvPath = QDir(logDir.path()).filePath(results.first());
        const QByteArray written = ReadAll(csvPath);
        EXPECT_EQ(written.mid(written.indexOf("\r\n") + 2), Cp1251(row)); // the header is checked elsewhere
        EXPECT_EQ(opened, QStringList{XlsxPathOf(csvPath)});

        // The next row's run starts with an empty directory.
        for (const QString& name : QDir(logDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(logDir.path()).filePath(name));
    }
}

// A result file that cannot be created ends the export with an error report and the 30-second pause:
// nothing is opened, and the run then ends as usual.
TEST_F(RunTest, AResultFileThatCannotBeCreatedIsReportedAndNothingIsOpened) {
    QTemporaryFile notADirectory;
    ASSERT_TRUE(notADirectory.open());
    programDir = notADirectory.fileName() + QStringLiteral("/program");
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=driver";
    const QString card = site.Url(QStringLiteral("/vacancy/501/"));
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{card, QStringLiteral("Водитель")}};
    site.Serve(target, OkResponse(ListPageHtml(list)));
    TCardPage driver;
    driver.title = QStringLiteral("Водитель");
    site.Serve("/vacancy/501/", OkResponse(CardPageHtml(driver)));

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(target)));
    EXPECT_EQ(RunToTheEnd(20000), 1);

    QStringList seen = WithRunTimeMasked(Texts());
    const QRegularExpression saving(QStringLiteral("^: Сохраняем данные в файл Excel: (results-\\d{14}\\.csv)$"));
    const auto savingLine =
        std::find_if(seen.begin(), seen.end(), [&](const QString& line) { return saving.match(line).hasMatch(); });
    ASSERT_NE(savingLine, seen.end()) << Lines(seen);
    const QString fullPath = programDir + u'/' + saving.match(*savingLine).captured(1);
    // The reasons are the system's words; what must be there is the full path of each file.
    for (QString& line : seen) {
        if (line.startsWith(QStringLiteral(": Ошибка: ERROR_")) && line.contains(u'"' + fullPath + u'"'))
            line = QStringLiteral("<export error>");
        else if (line.startsWith(QStringLiteral(": Ошибка: ")) && line.contains(programDir + QStringLiteral("/log-")))
            line = QStringLiteral("<log error>");
    }
    const QStringList expectedLog = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(target)),
        QStringLiteral(": Найдено вакансий: 1"),
        QStringLiteral(": Загружаем вакансию: ") + card,
        QStringLiteral(": Сбор данных завершен"),
        *savingLine,
        QStringLiteral("<export error>"),
        kErrorPause,
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        ExpectedSummary(1, 0, 0, 0), // the row collected, though it could not be saved
        QStringLiteral(": Работа завершена"),
        QStringLiteral("<log error>"),
    };
    EXPECT_EQ(Lines(seen), Lines(expectedLog));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(form->StartButton->isEnabled());
    EXPECT_TRUE(form->UrlEdit->isEnabled());
}

// A list page that redirects to another host: its relative card links are completed with the host it
// came from in the end, not the one typed, and lose their query. (The rule writes no port, so the
// card is looked for on the standard one, where this machine has no site: it fails every attempt.)
TEST_F(RunTest, RelativeCardLinksTakeTheHostTheListPageWasRedirectedTo) {
    TFixtureSite site;
    const QByteArray typed = "/vacancy/?query=moved";
    const QByteArray moved = "/vacancy/?query=moved&page=1";
    site.Serve(typed,
               RedirectResponse(site.Server().Url(QString::fromLatin1(moved), QStringLiteral("localhost")).toLatin1()));
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{QStringLiteral("/vacancy/601/?from=list"), QStringLiteral("Курьер")}};
    site.Serve(moved, OkResponse(ListPageHtml(list)));

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(typed)));
    EXPECT_EQ(RunToTheEnd(20000), 5); // every attempt at the card fails and pauses

    EXPECT_TRUE(HasText(QStringLiteral(": Загружаем вакансию: https://localhost/vacancy/601/")))
        << form->LogsMemo->toPlainText().toStdString();
    EXPECT_EQ(site.Targets(), (QList<QByteArray>{typed, moved}));
    EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*.csv")).isEmpty());
}

// The taskbar shows the window's title: while a run goes on it tells how far the run is and about
// how long the rest takes, "пауза" while the run is paused (which the resume timer does not end),
// and the program's name alone once the run is over.
TEST_F(RunTest, TheTitleShowsTheRunsProgressItsPauseAndItsEnd) {
    QStringList titles;
    QObject::connect(form.get(), &QWidget::windowTitleChanged, form.get(),
                     [&titles](const QString& title) { titles.append(title); });
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=title";
    TListPage list;
    list.vacancyCount = QStringLiteral("6"); // more than the three listed: the estimate never runs out
    for (const char* id : {"701", "702", "703"}) {
        const QString path = QStringLiteral("/vacancy/%1/").arg(QLatin1String(id));
        list.items.append({site.Url(path), QStringLiteral("Повар")});
        TCardPage cook;
        cook.title = QStringLiteral("Повар");
        site.Serve(path.toLatin1(), OkResponse(CardPageHtml(cook)));
    }
    site.Serve(target, OkResponse(ListPageHtml(list)));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora"));

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(target)));
    // A card takes about the one-second pace, so the five left make about a minute at most.
    const QString afterFirst = QStringLiteral("Парсер Velmora — 1 из 6, осталось ≈ 1 мин");
    ASSERT_TRUE(WaitUntil([&] { return form->windowTitle() == afterFirst || Scraper == nullptr; }, 20000))
        << form->windowTitle().toStdString();
    ASSERT_NE(Scraper, nullptr);

    // Within the pace before the second card.
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora — пауза"));
    form->ResumeTimerTimer(form->ResumeTimer);
    EXPECT_TRUE(Scraper->Suspended());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora — пауза"));
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    EXPECT_EQ(form->windowTitle(), afterFirst);

    ASSERT_TRUE(WaitRunEnded(20000));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora"));
    EXPECT_EQ(Lines(titles), Lines({
                                 QStringLiteral("Парсер Velmora — 0 из 6"),
                                 afterFirst,
                                 QStringLiteral("Парсер Velmora — пауза"),
                                 afterFirst,
                                 QStringLiteral("Парсер Velmora — 2 из 6, осталось ≈ 1 мин"),
                                 QStringLiteral("Парсер Velmora — 3 из 6, осталось ≈ 1 мин"),
                                 QStringLiteral("Парсер Velmora"),
                             }));
}

} // namespace
