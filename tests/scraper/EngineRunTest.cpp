// Whole runs of the engine with no window: the real worker and HTTPS client with the build's client
// certificate against the local fixture site, watched by a recording view. The pace and the error
// pause are shortened; the window's tests keep the real ones.
#include "scraper/RecordingRunView.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kListLine = QStringLiteral(": Загружаем страницу списка: ");
const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
constexpr int kPaceMs = 50;
constexpr int kPauseMs = 150;

TCardPage Card(const QString& title, const QString& phone) {
    TCardPage card;
    card.title = title;
    card.company = QStringLiteral("ООО Завод");
    card.salary = QStringLiteral("от 40&nbsp;000 руб.");
    card.duties = QStringLiteral("=Работа на станках");
    card.contact = TContactPerson{QStringLiteral("Анна"), phone, QStringLiteral("a@b.ru")};
    return card;
}

class EngineRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(logDir.isValid());
        const QString certDir = qEnvironmentVariable("VELMORA_CERT_DIR");
        ASSERT_FALSE(certDir.isEmpty()) << "VELMORA_CERT_DIR names the build directory with 01cert.pem";
        for (const char* name : {"01cert.pem", "01key.pem"})
            ASSERT_TRUE(QFile::copy(QDir(certDir).filePath(QLatin1String(name)),
                                    QDir(workDir.path()).filePath(QLatin1String(name))));
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    }
    void TearDown() override {
        if (worker != nullptr) {
            worker->StopRun();
            EXPECT_TRUE(WaitUntil([this] { return worker == nullptr; }, 20000));
        }
        QDir::setCurrent(previousDir);
    }

    void Start(const QString& address) {
        auto w = std::make_unique<TScraper>();
        w->View = &view;
        w->LogDirectory = logDir.path();
        w->CardPaceMs = kPaceMs;
        w->ErrorPauseMs = kPauseMs;
        w->OnTerminate = [this](TThread*) {
            worker = nullptr;
            view.run = nullptr;
        };
        view.address = address;
        worker = w.release();
        view.run = worker;
        worker->Resume();
    }
    bool WaitEnded(int ms = 20000) {
        return WaitUntil([this] { return worker == nullptr; }, ms);
    }
    QStringList Files(const QString& pattern) const {
        return QDir(logDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    QTemporaryDir workDir;
    QTemporaryDir logDir;
    QString previousDir;
    TRecordingRunView view;
    TScraper* worker = nullptr;
};

TEST_F(EngineRunTest, CollectsBothListPagesAndTellsTheViewEverything) {
    TFixtureSite site;
    const QByteArray firstTarget = "/vacancy/?query=turner";
    const QByteArray secondTarget = "/vacancy/?query=turner&amp;page=2";
    TListPage first;
    first.vacancyCount = QStringLiteral("3");
    first.items = {{site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Токарь")},
                   {site.Url(QStringLiteral("/vacancy/2/")), QStringLiteral("Сварщик")}};
    first.similar = {{site.Url(QStringLiteral("/vacancy/999/")), QStringLiteral("Похожая")}};
    first.nextHref = site.Url(QString::fromLatin1(secondTarget));
    site.Serve(firstTarget, OkResponse(ListPageHtml(first), {"Set-Cookie: sid=s1; path=/"}));
    TListPage second;
    second.vacancyCount = QStringLiteral("3");
    second.items = {{site.Url(QStringLiteral("/vacancy/3/")), QStringLiteral("Пекарь")}};
    site.Serve(secondTarget, OkResponse(ListPageHtml(second)));
    site.Serve("/vacancy/1/", OkResponse(CardPageHtml(Card(QStringLiteral("Токарь"), QStringLiteral("+7 900 1")))));
    site.FaultsThen("/vacancy/2/", {StatusResponse("HTTP/1.1 503 Service Unavailable")},
                    OkResponse(CardPageHtml(Card(QStringLiteral("Сварщик"), QStringLiteral("8 800")))));
    site.Serve("/vacancy/3/", StatusResponse("HTTP/1.1 404 Not Found"));

    Start(QStringLiteral(" ") + site.Url(QString::fromLatin1(firstTarget)) + QStringLiteral("\t"));
    ASSERT_TRUE(WaitEnded());

    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    const QString row =
        QStringLiteral("\"%1\";\"%2\";\"ООО Завод\";\"'=Работа на станках\";\"от 40 000 руб.\";\"Анна\";"
                       "\"'%3\";\"a@b.ru\"\r\n");
    const QString csv =
        QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. обязанности\";"
                       "\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n") +
        row.arg(site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Токарь"), QStringLiteral("+79001")) +
        row.arg(site.Url(QStringLiteral("/vacancy/2/")), QStringLiteral("Сварщик"), QStringLiteral("8800"));
    EXPECT_EQ(ReadAll(csvPath), Cp1251(csv)) << FromCp1251(ReadAll(csvPath)).toStdString();

    QStringList expected = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        kListLine + site.Url(QString::fromLatin1(firstTarget)),
        QStringLiteral(": Найдено вакансий: 3"),
        kCardLine + site.Url(QStringLiteral("/vacancy/1/")),
        kCardLine + site.Url(QStringLiteral("/vacancy/2/")),
        QStringLiteral(": Ошибка: ERROR_Service Unavailable"),
        QStringLiteral(": Включаем паузу на 30 секунд"),
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        kListLine + site.Url(QString::fromLatin1(secondTarget)),
        kCardLine + site.Url(QStringLiteral("/vacancy/3/")),
    };
    for (int i = 0; i < 5; ++i)
        expected.append(QStringLiteral(": Ошибка: ERROR_Not Found")); // asked again at once, no pause
    expected.append(QStringLiteral(": Сбор данных завершен"));
    expected += ExportLines(results.first());
    expected.append(QStringLiteral(": Работа завершена"));
    EXPECT_EQ(Lines(view.Texts()), Lines(expected));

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
    site.Serve("/vacancy/7/", OkResponse(CardPageHtml(Card(QStringLiteral("Повар"), QStringLiteral("1")))));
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
    site.Serve("/vacancy/8/", OkResponse(CardPageHtml(Card(QStringLiteral("Повар"), QStringLiteral("1")))));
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
    QStringList texts = view.Texts();
    const qsizetype error = texts.indexOf(QRegularExpression(QStringLiteral("^: Ошибка: .*\\.xlsx.*")));
    ASSERT_GE(error, 0) << Lines(texts);
    texts[error] = QStringLiteral("<workbook error>");
    QStringList tail = ExportLines(results.first(), false);
    tail += {QStringLiteral("<workbook error>"), QStringLiteral(": Открываем файл с результатами"),
             QStringLiteral(": Работа завершена")};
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
        TCardPage card = Card(QStringLiteral("Токарь"), QStringLiteral("1"));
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
        site.Serve(path, OkResponse(CardPageHtml(Card(QStringLiteral("Токарь"), QStringLiteral("1")))));
    }
    site.Serve("/vacancy/?q=p", OkResponse(ListPageHtml(list)));

    Start(site.Url(QStringLiteral("/vacancy/?q=p")));
    ASSERT_TRUE(WaitUntil([&site] { return site.Targets().contains("/vacancy/1/"); }));
    worker->PauseRun();
    // The card in flight may still finish; after that the paused run is silent.
    PumpFor(3 * kPaceMs);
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

} // namespace
