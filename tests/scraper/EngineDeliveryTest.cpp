// A search run again: what earlier runs delivered marks each row new, changed or the same, only-new
// runs ask the site for the new cards alone, and a run that delivered nothing (stopped, unsaved)
// counts for nothing. The real worker against the local fixture site, with a journal of its own.
#include "journal/Journal.h"
#include "results/ResultFile.h"
#include "results/XlsxFile.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kPaceMs = 50;
constexpr int kPauseMs = 150;
const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
const QString kSkipLine = QStringLiteral(": Пропускаем уже собранные вакансии: ");
const QString kNothingNewLine = QStringLiteral(": Новых вакансий нет");
const QByteArray kList1 = "/vacancy/?q=daily";
const QByteArray kList2 = "/vacancy/?q=daily&amp;page=2";

// The ninth column of the workbook's rows after the header, read back from the sheet's XML: the
// writer keeps strings inline, so the sheet alone holds them.
QStringList StatusColumn(const QString& path) {
    int error = 0;
    zip_t* raw = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (raw == nullptr) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    const std::unique_ptr<zip_t, decltype(&zip_discard)> zip(raw, &zip_discard);
    zip_stat_t stat;
    if (zip_stat(zip.get(), "xl/worksheets/sheet1.xml", 0, &stat) != 0) {
        ADD_FAILURE() << "no sheet in " << path.toStdString();
        return {};
    }
    QByteArray sheet(qsizetype(stat.size), '\0');
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(zip.get(), "xl/worksheets/sheet1.xml", 0),
                                                                  &zip_fclose);
    EXPECT_EQ(zip_fread(file.get(), sheet.data(), stat.size), zip_int64_t(stat.size));

    QStringList statuses;
    QXmlStreamReader xml(sheet);
    int row = 0;
    QString ref;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"row") {
            if (++row > 1)
                statuses.append(QString());
        } else if (xml.name() == u"c") {
            ref = xml.attributes().value(QLatin1String("r")).toString();
        } else if (xml.name() == u"t" && row > 1 && ref.startsWith(u'I')) {
            statuses.last() += xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return statuses;
}

class EngineDeliveryTest : public TEngineRunFixture {
protected:
    void SetUp() override {
        TEngineRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dataDir.isValid());
        journalPath = QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite"));
    }

    static QByteArray CardTarget(int n) { return QStringLiteral("/vacancy/%1/").arg(n).toLatin1(); }
    QString CardUrl(int n) const { return site.Url(QString::fromLatin1(CardTarget(n))); }
    QString Address() const { return site.Url(QString::fromLatin1(kList1)); }
    QString ListLine(const QByteArray& target) const {
        return QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(target));
    }

    // Two list pages holding the cards given, each card's page with its salary.
    void ServeSite(const QList<int>& page1, const QList<int>& page2) {
        TListPage first;
        first.vacancyCount = QString::number(page1.size() + page2.size());
        for (const int n : page1)
            first.items.append({CardUrl(n), QStringLiteral("Повар %1").arg(n)});
        first.nextHref = site.Url(QString::fromLatin1(kList2));
        TListPage second;
        second.vacancyCount = first.vacancyCount;
        for (const int n : page2)
            second.items.append({CardUrl(n), QStringLiteral("Повар %1").arg(n)});
        site.Serve(kList1, OkResponse(ListPageHtml(first)));
        site.Serve(kList2, OkResponse(ListPageHtml(second)));
        for (const int n : page1 + page2)
            ServeCard(n, QStringLiteral("от %1 000 руб.").arg(30 + n));
    }
    void ServeCard(int n, const QString& salary) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = salary;
        card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("%1").arg(n), QString()};
        site.Serve(CardTarget(n), OkResponse(CardPageHtml(card)));
    }

    void Start(bool onlyNew, const QString& logDirectory = {}, bool resume = true, int paceMs = kPaceMs) {
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = paceMs, .errorPauseMs = kPauseMs});
        w->Settings.logDirectory = logDirectory.isEmpty() ? logDir.path() : logDirectory;
        w->Settings.journalPath = journalPath;
        w->Settings.resumeInterrupted = resume;
        w->Settings.onlyNew = onlyNew;
        w->Settings.resultNamesTaken = namesTaken;
        view.events.clear();
        view.tally = {};
        StartWorker(std::move(w), Address());
    }
    // One whole run; the result files it wrote.
    QStringList Run(bool onlyNew) {
        const QStringList before = Files(QStringLiteral("results-*.csv"));
        Start(onlyNew);
        EXPECT_TRUE(WaitEnded());
        QStringList written = Files(QStringLiteral("results-*.csv"));
        for (const QString& name : before)
            written.removeAll(name);
        return written;
    }
    QStringList Files(const QString& pattern) const {
        return QDir(logDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }
    QString LogPath(const QString& name) const { return QDir(logDir.path()).filePath(name); }
    // The CSV as today's program writes it: the eight columns, nothing about statuses.
    QByteArray Csv(const QList<std::pair<int, QString>>& cards) const {
        QString csv = QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. "
                                     "обязанности\";\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n");
        for (const auto& [n, salary] : cards)
            csv += QStringLiteral("\"%1\";\"Повар %2\";\"\";\"\";\"%3\";\"Анна\";\"'%2\";\"\"\r\n")
                       .arg(CardUrl(n))
                       .arg(n)
                       .arg(salary);
        return Cp1251(csv);
    }
    static QString Salary(int n) { return QStringLiteral("от %1 000 руб.").arg(30 + n); }
    QList<TDeliveredRun> History() const { return TJournal::Open(journalPath)->DeliveredRuns(Address()); }
    QList<QByteArray> TargetsSince(qsizetype from) const { return site.Targets().mid(from); }

    TFixtureSite site;
    QTemporaryDir dataDir;
    QString journalPath;
    // Runs of one test follow each other within a second: like the runs of one command, each gets a
    // name of its own.
    QSet<QString> commandNames;
    QSet<QString>* namesTaken = &commandNames;
};

// The first run delivers cards 1 to 4; before the second, card 3 is gone, 5 and 6 are new and
// card 2's salary has changed.
class EngineSecondRunTest : public EngineDeliveryTest {
protected:
    void SetUp() override {
        EngineDeliveryTest::SetUp();
        if (HasFatalFailure())
            return;
        ServeSite({1, 2, 3}, {4});
        const QStringList first = Run(false);
        ASSERT_EQ(first.size(), 1);
        EXPECT_EQ(StatusColumn(LogPath(XlsxFileName(first.first()))), QStringList(4, QStringLiteral("новая")))
            << "a search's first run finds every row new";
        EXPECT_EQ(view.tally.newRows, 4);
        ServeSite({5, 1, 2}, {4, 6});
        ServeCard(2, kChangedSalary);
        targetsBefore = site.Targets().size();
    }
    inline static const QString kChangedSalary = QStringLiteral("по договорённости");
    qsizetype targetsBefore = 0;
};

TEST_F(EngineSecondRunTest, EveryRowIsMarkedAgainstWhatTheFirstRunDelivered) {
    const QStringList written = Run(false);
    ASSERT_EQ(written.size(), 1);
    const QString csvPath = LogPath(written.first());
    EXPECT_EQ(ReadAll(csvPath),
              Csv({{5, Salary(5)}, {1, Salary(1)}, {2, kChangedSalary}, {4, Salary(4)}, {6, Salary(6)}}));
    EXPECT_EQ(StatusColumn(LogPath(XlsxFileName(written.first()))),
              (QStringList{"новая", "", "изменилась", "", "новая"}));
    EXPECT_TRUE(WithRunTimeMasked(view.Texts()).contains(ExpectedSummary(5, 0, 0, 0, 2, 1))) << Lines(view.Texts());
    EXPECT_EQ(view.tally.newRows, 2);
    EXPECT_EQ(view.tally.changedRows, 1);

    const QList<TDeliveredRun> history = History();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].csvPath, QFileInfo(csvPath).absoluteFilePath());
    EXPECT_EQ(std::tuple(history[0].rows, history[0].newRows, history[0].changedRows), std::tuple(5, 2, 1));
    EXPECT_EQ(std::tuple(history[1].rows, history[1].newRows, history[1].changedRows), std::tuple(4, 4, 0));
    EXPECT_LE(history[0].startedAt, history[0].deliveredAt);
    EXPECT_LE(history[1].deliveredAt, history[0].startedAt);

    // Delivered once more, the same rows are the same.
    ASSERT_EQ(Run(false).size(), 1);
    EXPECT_EQ(view.tally.newRows, 0);
    EXPECT_EQ(view.tally.changedRows, 0);
}

TEST_F(EngineSecondRunTest, OnlyNewAsksForTheListPagesAndTheNewCardsAlone) {
    const QStringList written = Run(true);
    EXPECT_EQ(TargetsSince(targetsBefore), (QList<QByteArray>{kList1, CardTarget(5), kList2, CardTarget(6)}));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(ReadAll(LogPath(written.first())), Csv({{5, Salary(5)}, {6, Salary(6)}}));
    EXPECT_EQ(StatusColumn(LogPath(XlsxFileName(written.first()))), (QStringList{"новая", "новая"}));

    // One line per list page, right before the page's first card is fetched.
    QStringList expected = {QStringLiteral(": Начинаем работу."),
                            QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
                            ListLine(kList1),
                            QStringLiteral(": Найдено вакансий: 5"),
                            kSkipLine + u'2',
                            kCardLine + CardUrl(5),
                            ListLine(kList2),
                            kSkipLine + u'1',
                            kCardLine + CardUrl(6),
                            QStringLiteral(": Сбор данных завершен")};
    expected += ExportLines(written.first());
    expected.append(ExpectedSummary(2, 0, 0, 0, 2, 0));
    expected.append(QStringLiteral(": Работа завершена"));
    EXPECT_EQ(Lines(WithRunTimeMasked(view.Texts())), Lines(expected));
    // Left-out cards count as done: every card of the search is done at the end.
    EXPECT_EQ(view.runProgress.last().left(6), QStringLiteral("5 из 5")) << view.runProgress.join(u'|').toStdString();

    // Card 3, gone from the search since the first run, has now been missing from two complete runs
    // in a row: closed, it is the next run's only news.
    const QStringList closing = Run(true);
    ASSERT_EQ(closing.size(), 1);
    EXPECT_TRUE(WithRunTimeMasked(view.Texts()).contains(ExpectedSummary(0, 0, 0, 0, 0, 0, 1))) << Lines(view.Texts());

    // Nothing new since: the list pages alone, no file, and no failure.
    targetsBefore = site.Targets().size();
    EXPECT_TRUE(Run(true).isEmpty());
    EXPECT_EQ(TargetsSince(targetsBefore), (QList<QByteArray>{kList1, kList2}));
    const QStringList texts = WithRunTimeMasked(view.Texts());
    EXPECT_TRUE(texts.filter(QStringLiteral("Сохраняем")).isEmpty()) << Lines(texts);
    const qsizetype summary = texts.indexOf(ExpectedSummary(0, 0, 0, 0));
    ASSERT_GE(summary, 1) << Lines(texts);
    EXPECT_EQ(texts.at(summary - 1), kNothingNewLine);
    EXPECT_TRUE(view.events.contains(QStringLiteral("nothing new")));
    EXPECT_EQ(History().size(), 3) << "a run with nothing new delivers nothing";
    EXPECT_FALSE(TJournal::Open(journalPath)->TakeResumable(Address()).has_value());
}

// Without only-new the same search collects everything, and a failure is no "nothing new".
TEST_F(EngineSecondRunTest, NothingNewNeedsEveryListPageAndEveryNewCard) {
    ASSERT_EQ(Run(true).size(), 1); // cards 5 and 6 delivered
    const struct {
        const char* name;
        bool listPageFails; // else a new card on the second page fails
    } cases[] = {{"a list page fails", true}, {"a new card fails", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeSite({5, 1, 2}, {4, 6, 7});
        site.Serve(c.listPageFails ? kList2 : CardTarget(7), StatusResponse("HTTP/1.1 404 Not Found"));
        if (c.listPageFails)
            ServeCard(7, Salary(7)); // never asked for
        EXPECT_TRUE(Run(true).isEmpty());
        EXPECT_FALSE(view.events.contains(QStringLiteral("nothing new")));
        EXPECT_FALSE(view.Texts().contains(kNothingNewLine)) << Lines(view.Texts());
    }
}

// A stopped run and one whose result could not be written deliver nothing: a later run finds every
// row new, as if they had never been.
TEST_F(EngineDeliveryTest, StoppedAndUnsavedRunsDeliverNothing) {
    ServeSite({1, 2}, {3});
    Start(false, {}, true, 1500);
    ASSERT_TRUE(WaitUntil([this] { return site.Targets().contains(CardTarget(1)); }, 20000));
    PumpFor(200); // card 1 is in the record; the pace before card 2 is under way
    worker->StopRun();
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(Files(QStringLiteral("results-*")).isEmpty());

    QTemporaryFile notADir;
    ASSERT_TRUE(notADir.open());
    Start(false, notADir.fileName() + QStringLiteral("/logs"), false);
    ASSERT_TRUE(WaitEnded());
    EXPECT_FALSE(view.Texts().filter(QRegularExpression(QStringLiteral("^: Ошибка: ERROR_.*results-"))).isEmpty())
        << Lines(view.Texts());
    EXPECT_TRUE(History().isEmpty());

    // Started afresh, not from the unsaved export.
    Start(false, {}, false);
    ASSERT_TRUE(WaitEnded());
    const QStringList written = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(StatusColumn(LogPath(XlsxFileName(written.first()))), QStringList(3, QStringLiteral("новая")));
    EXPECT_TRUE(WithRunTimeMasked(view.Texts()).contains(ExpectedSummary(3, 0, 0, 0, 3, 0)));
    EXPECT_EQ(History().size(), 1);
}

// An only-new run keeps the card pace between any two requests it sends, as the site sees them: three
// list pages whose cards were all delivered before, and the same with a new card on the second page
// that the site answers "Not Found" once, whose repeated attempt is paced too. At the real pace.
TEST_F(EngineDeliveryTest, AnOnlyNewRunSendsNoTwoRequestsCloserThanTheCardPace) {
    const QByteArray list3 = "/vacancy/?q=daily&amp;page=3";
    {
        QList<VacancyRow> rows;
        for (int n = 1; n <= 6; ++n) {
            VacancyRow row;
            row.CardUrl = CardUrl(n);
            rows.append(row);
        }
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        TJournal::Open(journalPath)
            ->Deliver({Address(), yesterday, yesterday, 6, 6, 0, QStringLiteral("/old.csv")}, rows);
    }
    const struct {
        const char* name;
        bool newCard;
        QList<QByteArray> targets;
    } cases[] = {{"every card delivered", false, {kList1, kList2, list3}},
                 {"a new card answered Not Found once", true, {kList1, kList2, CardTarget(7), CardTarget(7), list3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QList<int>> pages = {{1, 2}, c.newCard ? QList<int>{3, 7, 4} : QList<int>{3, 4}, {5, 6}};
        const QList<QByteArray> lists = {kList1, kList2, list3};
        for (qsizetype p = 0; p < lists.size(); ++p) {
            TListPage page;
            page.vacancyCount = QStringLiteral("7");
            for (const int n : pages.at(p))
                page.items.append({CardUrl(n), QStringLiteral("Повар %1").arg(n)});
            if (p + 1 < lists.size())
                page.nextHref = site.Url(QString::fromLatin1(lists.at(p + 1)));
            site.Serve(lists.at(p), OkResponse(ListPageHtml(page)));
        }
        TCardPage card;
        card.title = QStringLiteral("Повар 7");
        site.FaultsThen(CardTarget(7), {StatusResponse("HTTP/1.1 404 Not Found")}, OkResponse(CardPageHtml(card)));

        const std::size_t from = site.Requests().size();
        Start(true, {}, true, 1000);
        ASSERT_TRUE(WaitEnded());
        const std::vector<TRecordedRequest> all = site.Requests();
        const std::vector<TRecordedRequest> requests(all.begin() + qsizetype(from), all.end());
        EXPECT_EQ(TargetsSince(qsizetype(from)), c.targets);
        for (std::size_t k = 1; k < requests.size(); ++k)
            EXPECT_GE(requests[k].arrival - requests[k - 1].arrival, std::chrono::milliseconds(1000))
                << requests[k - 1].target.toStdString() << " then " << requests[k].target.toStdString();
    }
}

// A name the command has had written already gets the next free second's stamp; the workbook's
// name follows the CSV's.
TEST_F(EngineDeliveryTest, ATakenResultNameGivesWayToTheNextFreeSecond) {
    ServeSite({1}, {});
    const QDateTime start = QDateTime::currentDateTime();
    QSet<QString> taken;
    for (int s = 0; s < 10; ++s)
        taken.insert(ResultFileName(start.addSecs(s)));
    namesTaken = &taken;
    const QStringList written = Run(false);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first(), ResultFileName(start.addSecs(10)));
    EXPECT_TRUE(taken.contains(written.first()));
    EXPECT_EQ(taken.size(), 11);
    EXPECT_TRUE(QFile::exists(LogPath(XlsxFileName(written.first()))));
}

} // namespace
