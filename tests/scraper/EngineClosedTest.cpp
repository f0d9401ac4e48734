// Vacancies that left the site: the real worker runs a search against the local fixture site morning
// after morning while the site's list pages change between the runs, and the workbook, the summary
// and the history say which delivered cards closed, once, and only after two complete runs in a row
// no longer found them.
#include "journal/Journal.h"
#include "results/XlsxFile.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"
#include "support/WorkbookReader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

using namespace testsupport;

namespace {

constexpr int kPaceMs = 50;
constexpr int kPauseMs = 150;
const QString kGuardLine = QStringLiteral(": Пропало больше половины вакансий поиска, закрытыми их не считаем");
const QString kNothingNewLine = QStringLiteral(": Новых вакансий нет");
const QByteArray kList = "/vacancy/?q=closing";

class EngineClosedTest : public TEngineRunFixture {
protected:
    void SetUp() override {
        TEngineRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dataDir.isValid());
        journalPath = QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite"));
        for (int n = 1; n <= 8; ++n)
            ServeCard(n);
    }

    void ServeCard(int n, std::optional<TTestHandler> first = std::nullopt) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = Salary(n);
        card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("%1").arg(n), QString()};
        QList<TTestHandler> answers;
        if (first)
            answers.append(*first);
        answers.append(Respond(OkResponse(CardPageHtml(card))));
        site.Serve(TFixtureSite::CardTarget(n), answers);
    }
    // What the search's list pages show this morning.
    void Lists(const QList<std::optional<QList<int>>>& pages) { site.ServeSearch(kList, pages); }

    static QString Salary(int n) { return QStringLiteral("от %1 000 руб.").arg(30 + n); }
    QString CardUrl(int n) const { return site.Url(QString::fromLatin1(TFixtureSite::CardTarget(n))); }
    QString Address() const { return site.Url(QString::fromLatin1(kList)); }
    // A closed card's row on the sheet, its last sight aside.
    QStringList ClosedRow(int n) const {
        return {CardUrl(n),
                QStringLiteral("Повар %1").arg(n),
                {},
                {},
                Salary(n),
                QStringLiteral("Анна"),
                QString::number(n),
                {}};
    }

    void Start(bool onlyNew) {
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = kPaceMs, .errorPauseMs = kPauseMs});
        w->Settings.logDirectory = logDir.path();
        w->Settings.journalPath = journalPath;
        w->Settings.onlyNew = onlyNew;
        w->Settings.resultNamesTaken = &namesTaken;
        view.events.clear();
        view.tally = {};
        StartWorker(std::move(w), Address());
    }
    // One morning's run: the workbook it wrote, if any. `startedAt` gets the moment it was started.
    std::optional<QString> Run(bool onlyNew, QDateTime* startedAt = nullptr) {
        const QStringList before = Files();
        if (startedAt != nullptr)
            *startedAt = QDateTime::currentDateTime();
        Start(onlyNew);
        EXPECT_TRUE(WaitEnded());
        QStringList written = Files();
        for (const QString& name : before)
            written.removeAll(name);
        EXPECT_LE(written.size(), 1);
        if (written.isEmpty())
            return std::nullopt;
        return QDir(logDir.path()).filePath(written.first());
    }
    QStringList Files() const {
        return QDir(logDir.path()).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files, QDir::Name);
    }
    QList<TDeliveredRun> History() const { return TJournal::Open(journalPath)->DeliveredRuns(Address()); }
    // The log's texts, the run time masked.
    QStringList Texts() const { return WithRunTimeMasked(view.Texts()); }
    // The workbook has no sheet of closed cards (the search's trend follows the run's rows).
    static void ExpectNoneClosed(const std::optional<QString>& workbook) {
        ASSERT_TRUE(workbook.has_value());
        EXPECT_EQ(ReadBook(*workbook, 1).sheets, (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Компании"),
                                  QStringLiteral("Динамика")}));
    }

    TFixtureSite site;
    QTemporaryDir dataDir;
    QString journalPath;
    QSet<QString> namesTaken;
};

// Card 2 leaves the search: the first complete run without it closes nothing, the second reports it
// on the sheet "Закрылись" and in the summary and the history, and no run reports it again; when it
// comes back it is a card delivered before, not a new one.
TEST_F(EngineClosedTest, ACardGoneForTwoCompleteRunsIsReportedClosedOnce) {
    Lists({QList<int>{1, 2, 3}, QList<int>{4}});
    ExpectNoneClosed(Run(false));
    QDateTime lastSaw;
    ExpectNoneClosed(Run(false, &lastSaw));

    Lists({QList<int>{1, 3}, QList<int>{4}});
    ExpectNoneClosed(Run(false));
    EXPECT_TRUE(Texts().contains(ExpectedSummary(3, 0, 0, 0, 0))) << Lines(Texts());

    const std::optional<QString> closing = Run(false);
    ASSERT_TRUE(closing.has_value());
    const TBook book = ReadBook(*closing, 2);
    EXPECT_EQ(book.sheets,
              (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Закрылись"), QStringLiteral("Компании"),
                                  QStringLiteral("Динамика")}));
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(2));
    const QList<TDeliveredRun> history = History();
    ASSERT_EQ(history.size(), 4);
    // Last seen by the second run: its start, to the millisecond.
    EXPECT_NEAR(book.rows[0][8].toDouble(), SheetSerial(history[2].startedAt), 1e-8);
    EXPECT_LE(lastSaw, history[2].startedAt);
    EXPECT_TRUE(Texts().contains(ExpectedSummary(3, 0, 0, 0, 0, 0, 1))) << Lines(Texts());
    EXPECT_EQ(view.tally.closedRows, 1);
    EXPECT_EQ(ReadBook(*closing, 1).rows.size(), 3) << "the first sheet holds the run's rows as ever";
    EXPECT_EQ(
        (QList<qint32>{history[0].closedRows, history[1].closedRows, history[2].closedRows, history[3].closedRows}),
        (QList<qint32>{1, 0, 0, 0}));

    ExpectNoneClosed(Run(false));
    EXPECT_TRUE(Texts().contains(ExpectedSummary(3, 0, 0, 0, 0))) << "reported once";

    Lists({QList<int>{1, 2, 3}, QList<int>{4}});
    const std::optional<QString> back = Run(false);
    ExpectNoneClosed(back);
    EXPECT_EQ(ReadBook(*back, 1).rows.at(1).at(8), QString()) << "card 2 is the same as when last delivered";
    EXPECT_TRUE(Texts().contains(ExpectedSummary(4, 0, 0, 0, 0))) << Lines(Texts());
}

// A run whose list page failed saw only part of the search: it closes nothing, and its not finding a
// card does not count as one of the two runs that close it.
TEST_F(EngineClosedTest, ARunWithAFailedListPageClosesNothingAndDoesNotCount) {
    Lists({QList<int>{1, 2, 3}, QList<int>{4}});
    ASSERT_TRUE(Run(false));
    Lists({QList<int>{1, 2}, QList<int>{4}}); // card 3 gone once
    ASSERT_TRUE(Run(false));

    Lists({QList<int>{1}, std::nullopt}); // card 2 gone, and the second page fails
    ExpectNoneClosed(Run(false));
    EXPECT_TRUE(Texts().contains(ExpectedSummary(1, 0, 0, 0, 0))) << Lines(Texts());

    // Card 3 is closed by this run and the second: the failed run did not count. Card 2 is missing
    // from one complete run only.
    Lists({QList<int>{1}, QList<int>{4}});
    std::optional<QString> workbook = Run(false);
    ASSERT_TRUE(workbook.has_value());
    TBook book = ReadBook(*workbook, 2);
    ASSERT_EQ(book.rows.size(), 1) << book.sheets.join(u',').toStdString();
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(3));

    workbook = Run(false);
    ASSERT_TRUE(workbook.has_value());
    book = ReadBook(*workbook, 2);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(2));
}

// An only-new run asks for no card it delivered before and still sees every link: with nothing new
// it counts as a complete run, and when its only news is a closed card it writes its files, a CSV of
// the header alone and a workbook of an empty first sheet and the closed card, and delivers them.
TEST_F(EngineClosedTest, AnOnlyNewRunWithNothingNewCountsAndCanClose) {
    Lists({QList<int>{1, 2, 3}, QList<int>{4}});
    ASSERT_TRUE(Run(false));
    QDateTime lastSaw;
    EXPECT_FALSE(Run(true, &lastSaw));
    const QDateTime lastSawEnd = QDateTime::currentDateTime();
    EXPECT_TRUE(view.events.contains(QStringLiteral("nothing new")));
    Lists({QList<int>{1, 3}, QList<int>{4}});
    EXPECT_FALSE(Run(true));
    EXPECT_TRUE(Texts().contains(kNothingNewLine));

    const qsizetype requestsBefore = site.Targets().size();
    const std::optional<QString> closing = Run(true);
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(site.Targets().mid(requestsBefore), (QList<QByteArray>{kList, kList + "&amp;page=2"}));
    EXPECT_FALSE(view.events.contains(QStringLiteral("nothing new")));
    EXPECT_FALSE(Texts().contains(kNothingNewLine)) << Lines(Texts());
    EXPECT_TRUE(Texts().contains(ExpectedSummary(0, 0, 0, 0, 0, 0, 1))) << Lines(Texts());
    const QString csv = closing->chopped(5) + QStringLiteral(".csv");
    EXPECT_EQ(ReadAll(csv),
              Cp1251(QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";"
                                    "\"Долж. обязанности\";\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n")));
    EXPECT_TRUE(ReadBook(*closing, 1).rows.isEmpty());
    const TBook book = ReadBook(*closing, 2);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(2));
    // Last seen by the nothing-new run.
    EXPECT_GE(book.rows[0][8].toDouble(), SheetSerial(lastSaw) - 1e-8);
    EXPECT_LE(book.rows[0][8].toDouble(), SheetSerial(lastSawEnd) + 1e-8);
    const QList<TDeliveredRun> history = History();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].csvPath, QFileInfo(csv).absoluteFilePath());
    EXPECT_EQ(std::tuple(history[0].rows, history[0].newRows, history[0].closedRows), std::tuple(0, 0, 1));

    EXPECT_FALSE(Run(true)) << "nothing new again: the closed card is reported";
    EXPECT_TRUE(view.events.contains(QStringLiteral("nothing new")));
}

// A list that lost more than half of the search's open cards at once is more likely a page that lies
// than a market emptied overnight: the run closes none, says so, and does not count as complete.
TEST_F(EngineClosedTest, ARunThatWouldCloseMoreThanHalfClosesNone) {
    Lists({QList<int>{1, 2, 3, 4, 5, 6}});
    ASSERT_TRUE(Run(false));
    EXPECT_FALSE(Run(true));
    Lists({QList<int>{1, 2}}); // 3 to 6 missing once
    EXPECT_FALSE(Run(true));
    EXPECT_FALSE(Texts().contains(kGuardLine));

    Lists({QList<int>{1}}); // would close 3 to 6: four of six
    EXPECT_FALSE(Run(true));
    const QStringList texts = Texts();
    const qsizetype guard = texts.indexOf(kGuardLine);
    ASSERT_GE(guard, 1) << Lines(texts);
    EXPECT_EQ(texts.at(guard - 1), QStringLiteral(": Сбор данных завершен"));
    EXPECT_TRUE(texts.contains(kNothingNewLine));
    EXPECT_TRUE(texts.contains(ExpectedSummary(0, 0, 0, 0, 0, 0, 0))) << Lines(texts);

    // Card 2 was seen by the last complete run; the guarded one does not count, so one more run
    // without it closes nothing and the next one closes it.
    Lists({QList<int>{1, 3, 4, 5, 6}});
    EXPECT_FALSE(Run(true));
    EXPECT_FALSE(Texts().contains(kGuardLine)) << Lines(Texts());
    const std::optional<QString> closing = Run(true);
    ASSERT_TRUE(closing.has_value());
    const TBook book = ReadBook(*closing, 2);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(2));
}

// A run broken off on its third list page and taken up again still counts the links of the two pages
// it saw before the break: its record of them is what keeps card 1 open when the next run no longer
// finds it.
TEST_F(EngineClosedTest, ARunTakenUpKeepsTheLinksItSawBeforeItsBreak) {
    Lists({QList<int>{1, 2}, QList<int>{3}, QList<int>{4}});
    ASSERT_TRUE(Run(false));
    ASSERT_TRUE(Run(true) == std::nullopt);

    ServeCard(4, [](TTestConnection& c) { c.GoSilent(); });
    Start(false);
    ASSERT_TRUE(WaitUntil([this] { return site.Targets().count(TFixtureSite::CardTarget(4)) == 2; }, 20000));
    TScraper* w = std::exchange(worker, nullptr);
    view.run = nullptr;
    w->AbandonRun(1500);
    ASSERT_TRUE(TJournal::Open(journalPath)->TakeResumable(Address()).has_value());

    // Card 1 is gone before the run is taken up: the taken-up run fetches the third page only.
    Lists({QList<int>{2}, QList<int>{3}, QList<int>{4}});
    const qsizetype requestsBefore = site.Targets().size();
    ASSERT_TRUE(Run(false));
    EXPECT_EQ(site.Targets().mid(requestsBefore),
              (QList<QByteArray>{kList + "&amp;page=3", TFixtureSite::CardTarget(4)}));
    const QDateTime brokenRunStart = History().first().startedAt;

    EXPECT_FALSE(Run(true)) << "card 1 is missing from one complete run only";
    const std::optional<QString> closing = Run(true);
    ASSERT_TRUE(closing.has_value());
    const TBook book = ReadBook(*closing, 2);
    ASSERT_EQ(book.rows.size(), 1);
    EXPECT_EQ(book.rows[0].mid(0, 8), ClosedRow(1));
    EXPECT_NEAR(book.rows[0][8].toDouble(), SheetSerial(brokenRunStart), 1e-8) << "last seen by the broken-off run";
}

} // namespace
