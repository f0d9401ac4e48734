// What a run leaves in the journal and what the next start of its address takes up: a run given up
// by its front end is taken up, a stopped one is not, a failed export is written again without a
// request, and a journal that cannot be used costs one line and nothing else.
#include "journal/Journal.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

constexpr int kPaceMs = 50;
constexpr int kPauseMs = 150;
const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
const QString kJournalLine = QStringLiteral(": Журнал сбора недоступен, работаем без него: ");
const QByteArray kList = "/vacancy/?q=j";
const QList<QByteArray> kCards = {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/"};

class EngineJournalTest : public TEngineRunFixture {
protected:
    void SetUp() override {
        TEngineRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dataDir.isValid());
        journalPath = QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite"));

        TListPage list;
        list.vacancyCount = QStringLiteral("3");
        for (qsizetype i = 0; i < kCards.size(); ++i)
            list.items.append({site.Url(QString::fromLatin1(kCards.at(i))), QStringLiteral("Повар %1").arg(i + 1)});
        site.Serve(kList, OkResponse(ListPageHtml(list)));
    }

    // The card's page; the first answer may be given instead by `first` (a hang, say).
    void ServeCard(qsizetype i, std::optional<TTestHandler> first = std::nullopt) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(i + 1);
        card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("%1").arg(i + 1), QString()};
        QList<TTestHandler> answers;
        if (first)
            answers.append(*first);
        answers.append(Respond(OkResponse(CardPageHtml(card))));
        site.Serve(kCards.at(i), answers);
    }
    void ServeCards() {
        for (qsizetype i = 0; i < kCards.size(); ++i)
            ServeCard(i);
    }

    void Start(const QString& logDirectory, bool resume = true, int paceMs = kPaceMs) {
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = paceMs, .errorPauseMs = kPauseMs});
        w->Settings.logDirectory = logDirectory;
        w->Settings.journalPath = journalPath;
        w->Settings.resumeInterrupted = resume;
        w->Settings.dropInterrupted = dropInterrupted;
        w->Settings.lease = lease;
        view.ended = false;
        StartWorker(std::move(w), site.Url(QString::fromLatin1(kList)));
    }
    void Start() { Start(logDir.path()); }
    // What closing the window does.
    void Abandon() {
        TScraper* w = std::exchange(worker, nullptr);
        view.run = nullptr;
        w->AbandonRun(1500);
    }
    QStringList Files(const QString& pattern, const QString& dir = {}) const {
        return QDir(dir.isEmpty() ? logDir.path() : dir).entryList({pattern}, QDir::Files, QDir::Name);
    }
    QByteArray OnlyResult() const {
        const QStringList results = Files(QStringLiteral("results-*.csv"));
        EXPECT_EQ(results.size(), 1);
        return results.isEmpty() ? QByteArray() : ReadAll(QDir(logDir.path()).filePath(results.first()));
    }
    int Requests(const QByteArray& target) const { return int(site.Targets().count(target)); }
    QString CardText(qsizetype i) const { return kCardLine + site.Url(QString::fromLatin1(kCards.at(i))); }
    // The header and the rows of the cards, in order, as the result file must hold them.
    QByteArray Csv(const QList<qsizetype>& cards) const {
        QString csv = QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. "
                                     "обязанности\";\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n");
        for (const qsizetype i : cards)
            csv += QStringLiteral("\"%1\";\"Повар %2\";\"\";\"\";\"\";\"Анна\";\"'%2\";\"\"\r\n")
                       .arg(site.Url(QString::fromLatin1(kCards.at(i))))
                       .arg(i + 1);
        return Cp1251(csv);
    }
    bool Resumable() const {
        const std::unique_ptr<TJournal> journal = TJournal::Open(journalPath);
        return journal->TakeResumable(site.Url(QString::fromLatin1(kList))).has_value();
    }

    TFixtureSite site;
    QTemporaryDir dataDir;
    QString journalPath;
    // What the next Start gives its run besides.
    bool dropInterrupted = false;
    std::shared_ptr<TRunLease> lease;
};

// The window closed while the second card was being fetched: the next start of the address says
// what it takes up, asks for the first card no more, and writes all three rows in the site's order.
TEST_F(EngineJournalTest, ARunGivenUpByItsFrontEndIsTakenUpByTheNextStart) {
    ServeCard(0);
    ServeCard(1, [](TTestConnection& c) { c.GoSilent(); });
    ServeCard(2);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return Requests(kCards.at(1)) == 1; }, 20000));
    const QStringList firstPart = view.lines;
    Abandon();
    EXPECT_TRUE(Files(QStringLiteral("*")).isEmpty()) << "a run given up leaves no file";
    EXPECT_TRUE(Resumable());

    Start();
    ASSERT_TRUE(WaitEnded());
    const QStringList texts = view.Texts();
    ASSERT_GE(texts.size(), 2) << Lines(texts);
    EXPECT_EQ(texts.at(0), QStringLiteral(": Начинаем работу."));
    const QRegularExpression resume(QStringLiteral("^: Продолжаем прерванный сбор от (.+), уже собрано вакансий: 1$"));
    const QRegularExpressionMatch match = resume.match(texts.at(1));
    ASSERT_TRUE(match.hasMatch()) << Lines(texts);
    // The start of the broken-off run, as its first line shows it.
    EXPECT_TRUE(firstPart.first().startsWith(match.captured(1) + QStringLiteral(": Начинаем работу.")))
        << firstPart.first().toStdString() << " / " << match.captured(1).toStdString();
    EXPECT_FALSE(texts.contains(CardText(0)));
    EXPECT_EQ(Requests(kCards.at(0)), 1);
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
    EXPECT_FALSE(Resumable()) << "a finished run leaves the journal";

    // The broken-off part's lines come first into a file of their own.
    const QStringList saved = Files(QStringLiteral("log-interrupted-*.txt"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(ReadAll(QDir(logDir.path()).filePath(saved.first())),
              (firstPart.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

// A user who does not want the resume presses stop: the next start begins afresh.
TEST_F(EngineJournalTest, AStoppedRunIsNotTakenUp) {
    ServeCards();
    Start(logDir.path(), true, 400);
    ASSERT_TRUE(WaitUntil([this] { return Requests(kCards.at(0)) == 1; }, 20000));
    worker->StopRun();
    ASSERT_TRUE(WaitEnded());
    EXPECT_FALSE(Resumable());

    Start();
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(view.Texts().filter(QStringLiteral("Продолжаем")).isEmpty()) << Lines(view.Texts());
    EXPECT_EQ(Requests(kCards.at(0)), 2);
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
}

// A front end may ask for a fresh start; the run given up stays for a later start to take up.
TEST_F(EngineJournalTest, AFreshStartTakesNothingUp) {
    ServeCard(0);
    ServeCard(1, [](TTestConnection& c) { c.GoSilent(); });
    ServeCard(2);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return Requests(kCards.at(1)) == 1; }, 20000));
    Abandon();

    Start(logDir.path(), false);
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(view.Texts().filter(QStringLiteral("Продолжаем")).isEmpty()) << Lines(view.Texts());
    EXPECT_EQ(Requests(kCards.at(0)), 2);
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
    EXPECT_TRUE(Resumable());
}

// A claimed search starts afresh and drops what a run given up left of it, so that no later start of
// the address takes up those stale rows.
TEST_F(EngineJournalTest, AFreshStartThatDropsTheInterruptedRunLeavesNothingToTakeUp) {
    ServeCard(0);
    ServeCard(1, [](TTestConnection& c) { c.GoSilent(); });
    ServeCard(2);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return Requests(kCards.at(1)) == 1; }, 20000));
    Abandon();
    ASSERT_TRUE(Resumable());

    dropInterrupted = true;
    Start(logDir.path(), false);
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(view.Texts().filter(QStringLiteral("Продолжаем")).isEmpty()) << Lines(view.Texts());
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
    EXPECT_FALSE(Resumable());
    EXPECT_TRUE(Files(QStringLiteral("log-interrupted-*.txt")).isEmpty());
}

// A lease whose answers are scripted: yes to the first `requests` requests, then no; `delivery` right
// before the delivery.
class TScriptedLease final : public TRunLease {
public:
    TScriptedLease(int requests, bool delivery) : m_requests(requests), m_delivery(delivery) {}
    bool Holds() override { return m_asked++ < m_requests; }
    bool HoldsForDelivery() override { return m_delivery; }

private:
    const int m_requests;
    const bool m_delivery;
    int m_asked = 0;
};

// A run whose search another program has taken over stops before its next request, or right before its
// delivery, says so once, and delivers nothing: no file, nothing in the journal's history, and no run
// left to be taken up. A lease that holds throughout (last, since the journal's history is shared by the
// cases) changes nothing.
TEST_F(EngineJournalTest, ARunThatLosesItsLeaseStopsBeforeItsNextRequestAndDeliversNothing) {
    const QString kLostLine = QStringLiteral(": Этот поиск уже собирает другой компьютер команды");
    const struct {
        const char* name;
        int requests;
        bool delivery;
        QList<QByteArray> asked;
        bool delivered;
    } cases[] = {
        {"lost after the first card", 2, true, {kList, kCards.at(0)}, false},
        {"lost before the first request", 0, true, {}, false},
        {"lost right before the delivery", 1000, false, {kList, kCards.at(0), kCards.at(1), kCards.at(2)}, false},
        {"held throughout", 1000, true, {kList, kCards.at(0), kCards.at(1), kCards.at(2)}, true},
    };
    ServeCards();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir files;
        const qsizetype before = site.Targets().size();
        lease = std::make_shared<TScriptedLease>(c.requests, c.delivery);
        Start(files.path(), false);
        ASSERT_TRUE(WaitEnded());
        const QStringList texts = view.Texts();
        EXPECT_EQ(site.Targets().mid(before), c.asked) << Lines(texts);
        EXPECT_EQ(texts.count(kLostLine), c.delivered ? 0 : 1) << Lines(texts);
        EXPECT_EQ(Files(QStringLiteral("results-*"), files.path()).size(), c.delivered ? 2 : 0) << Lines(texts);
        EXPECT_EQ(TJournal::Open(journalPath)->DeliveredRuns().size(), c.delivered ? 1 : 0);
        EXPECT_FALSE(Resumable());
        // The run's log is written as a stopped run's is.
        EXPECT_EQ(Files(QStringLiteral("log-*.txt"), files.path()).size(), 1);
    }
}

// The result could not be written: the rows wait in the journal, and the next start of the address
// writes them without a single request to the site.
TEST_F(EngineJournalTest, AFailedExportIsWrittenFromTheJournalWithoutARequest) {
    ServeCards();
    QTemporaryFile notADir;
    ASSERT_TRUE(notADir.open());
    Start(notADir.fileName() + QStringLiteral("/logs"));
    ASSERT_TRUE(WaitEnded());
    const QStringList failed = view.Texts();
    EXPECT_FALSE(failed.filter(QRegularExpression(QStringLiteral("^: Ошибка: ERROR_.*results-"))).isEmpty())
        << Lines(failed);
    EXPECT_TRUE(Resumable());
    const std::size_t requests = site.Requests().size();

    // Failing once more, the export is kept for the next start again.
    Start(notADir.fileName() + QStringLiteral("/logs"));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(site.Requests().size(), requests);
    EXPECT_TRUE(Resumable());

    Start();
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(site.Requests().size(), requests);
    const QStringList texts = view.Texts();
    EXPECT_EQ(texts
                  .filter(QRegularExpression(
                      QStringLiteral("^: Сохраняем ранее не сохранённую выгрузку сбора от .+, собрано вакансий: 3$")))
                  .size(),
              1)
        << Lines(texts);
    EXPECT_TRUE(texts.contains(QStringLiteral(": Сбор данных завершен")));
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
    EXPECT_FALSE(Resumable());
}

// A journal that cannot be used: one line that names it, and otherwise the run of today.
struct TBadJournalRow {
    const char* name;
    bool corrupt; // else its directory cannot be made
};

class EngineBadJournalTest : public EngineJournalTest, public ::testing::WithParamInterface<TBadJournalRow> {};

TEST_P(EngineBadJournalTest, CostsOneLineAndTheRunGoesOnAsWithoutOne) {
    ServeCards();
    QTemporaryFile notADir;
    ASSERT_TRUE(notADir.open());
    if (GetParam().corrupt) {
        QFile file(journalPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    } else {
        journalPath = notADir.fileName() + QStringLiteral("/data/journal.sqlite");
    }
    Start();
    ASSERT_TRUE(WaitEnded());

    QStringList texts = view.Texts();
    const QStringList journalLines = texts.filter(kJournalLine);
    ASSERT_EQ(journalLines.size(), 1) << Lines(texts);
    EXPECT_TRUE(journalLines.first().contains(QDir::toNativeSeparators(journalPath))) << Lines(texts);
    EXPECT_EQ(texts.indexOf(journalLines.first()), 1);
    texts.removeAt(1);
    const QStringList results = Files(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    QStringList expected = {QStringLiteral(": Начинаем работу."),
                            QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
                            QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(kList)),
                            QStringLiteral(": Найдено вакансий: 3"),
                            CardText(0),
                            CardText(1),
                            CardText(2),
                            QStringLiteral(": Сбор данных завершен")};
    expected += ExportLines(results.first());
    expected.append(ExpectedSummary(3, 0, 0, 0));
    expected.append(QStringLiteral(": Работа завершена"));
    EXPECT_EQ(Lines(WithRunTimeMasked(texts)), Lines(expected));
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
    if (GetParam().corrupt) {
        EXPECT_EQ(ReadAll(journalPath), QByteArray(8192, 'x')) << "a damaged journal is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, EngineBadJournalTest,
                         ::testing::Values(TBadJournalRow{"CorruptFile", true}, TBadJournalRow{"NoDirectory", false}),
                         [](const ::testing::TestParamInfo<TBadJournalRow>& info) { return info.param.name; });

// Two front ends on the same address at once: the second never takes up the run the first is
// working on, and both keep their own rows.
TEST_F(EngineJournalTest, ALiveRunIsNeverTakenUpByAnotherFrontEnd) {
    ServeCard(0);
    ServeCard(1, [](TTestConnection& c) { c.GoSilent(); });
    ServeCard(2);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return Requests(kCards.at(1)) == 1; }, 20000));

    TRecordingRunView otherView;
    QTemporaryDir otherLogDir;
    TScraper* other = nullptr;
    {
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = kPaceMs, .errorPauseMs = kPauseMs});
        w->View = &otherView;
        w->Settings.logDirectory = otherLogDir.path();
        w->Settings.journalPath = journalPath;
        w->OnTerminate = [&](TThread*) {
            other = nullptr;
            otherView.run = nullptr;
        };
        otherView.address = site.Url(QString::fromLatin1(kList));
        other = w.release();
        otherView.run = other;
        other->Resume();
    }
    ASSERT_TRUE(WaitUntil([&] { return other == nullptr; }, 20000));
    EXPECT_TRUE(otherView.Texts().filter(QStringLiteral("Продолжаем")).isEmpty()) << Lines(otherView.Texts());
    EXPECT_EQ(Files(QStringLiteral("results-*.csv"), otherLogDir.path()).size(), 1);

    // The first is still at its second card; given up now, its run is the one taken up next.
    Abandon();
    Start();
    ASSERT_TRUE(WaitEnded());
    EXPECT_FALSE(view.Texts().filter(QStringLiteral("уже собрано вакансий: 1")).isEmpty()) << Lines(view.Texts());
    EXPECT_EQ(OnlyResult(), Csv({0, 1, 2}));
}

} // namespace
