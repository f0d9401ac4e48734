// A run broken off at any moment loses nothing: the engine in a process of its own is killed with
// SIGKILL at chosen points of a run against the local fixture site, the same address is started
// again, and the result file must be byte for byte that of a run never broken off.
#include "journal/Journal.h"
#include "support/ClientCertificate.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

using namespace testsupport;

namespace {

// A journal that the program wrote before the pending request had fields of its own: a run of the
// site below killed in the error pause after the first failure of card 6, with cards 1 to 4 kept.
// Its addresses name the port the site had when it was written.
const QString kOldJournal = QStringLiteral(ENGINE_FIXTURES_DIR "/schema1-killed-in-error-pause.sqlite");
const QString kOldSite = QStringLiteral("https://127.0.0.1:39685");

// Points every stored address of the journal at `site`: texts are kept as UTF-16 blobs, so they are
// rewritten here rather than by SQL. Empty, or what went wrong.
QString MoveJournalToSite(const QString& path, const QString& site) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        return QStringLiteral("cannot open ") + path;
    using TStmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
    const auto prepare = [&db](const QString& sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &stmt, nullptr);
        return TStmt(stmt, &sqlite3_finalize);
    };
    const std::pair<const char*, const char*> columns[] = {
        {"runs", "address"}, {"runs", "list_page_url"}, {"vacancy_rows", "card_url"}, {"log_lines", "line"}};
    for (const auto& [table, column] : columns) {
        std::vector<std::pair<qint64, QString>> texts;
        const TStmt select = prepare(QStringLiteral("SELECT rowid, %1 FROM %2").arg(column, table));
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            const auto* units = static_cast<const char16_t*>(sqlite3_column_blob(select.get(), 1));
            const int bytes = sqlite3_column_bytes(select.get(), 1);
            texts.emplace_back(sqlite3_column_int64(select.get(), 0),
                               QString::fromUtf16(units, bytes / 2).replace(kOldSite, site));
        }
        const TStmt update = prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(table, column));
        if (!update)
            return QStringLiteral("cannot update %1.%2").arg(table, column);
        for (const auto& [rowid, text] : texts) {
            sqlite3_reset(update.get());
            sqlite3_bind_blob(update.get(), 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_int64(update.get(), 2, rowid);
            if (sqlite3_step(update.get()) != SQLITE_DONE)
                return QString::fromUtf8(sqlite3_errmsg(db.get()));
        }
    }
    return {};
}

constexpr int kPaceMs = 60;
constexpr int kPauseMs = 250;
const QString kResumeLine = QStringLiteral(": Продолжаем прерванный сбор от ");

// Three list pages: the first with three cards, the second with a card that is gone (asked five
// times, then given up) and one that fails once with an error pause, the third with one card.
const QByteArray kList1 = "/vacancy/?q=resume";
const QByteArray kList2 = "/vacancy/?q=resume&amp;page=2";
const QByteArray kList3 = "/vacancy/?q=resume&amp;page=3";
const QList<QByteArray> kCards = {"/vacancy/1/", "/vacancy/2/", "/vacancy/3/", "/vacancy/4/",
                                  "/vacancy/5/", "/vacancy/6/", "/vacancy/7/"};
const QByteArray kGoneCard = "/vacancy/5/";
const QByteArray kFlakyCard = "/vacancy/6/";

// One process of the engine, its stderr read as it comes.
class TEngineProcess {
public:
    TEngineProcess(const QString& workDir, const QStringList& args) {
        m_process.setWorkingDirectory(workDir);
        m_process.setProgram(QStringLiteral(ENGINE_RUN_PROCESS_PATH));
        m_process.setArguments(args);
        m_process.start();
    }
    ~TEngineProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(int(ScaledMs(5000)));
        }
    }
    bool Started() { return m_process.waitForStarted(int(ScaledMs(5000))); }
    // Reads what has come so far; true when some line holds `text`.
    bool Has(const QString& text) {
        m_output += QString::fromUtf8(m_process.readAllStandardError());
        return m_output.contains(text);
    }
    // Until `text` has come `times` times.
    bool WaitFor(const QString& text, int times = 1, int ms = 20000) {
        QElapsedTimer timer;
        timer.start();
        const auto enough = [&] { return Has(text) && m_output.count(text) >= times; };
        while (!enough()) {
            if (timer.elapsed() > ScaledMs(ms) || m_process.state() == QProcess::NotRunning)
                return enough();
            m_process.waitForReadyRead(10);
        }
        return true;
    }
    void Kill() {
        m_process.kill(); // SIGKILL
        m_process.waitForFinished(int(ScaledMs(5000)));
        Has({});
    }
    bool WaitEnded(int ms = 30000) {
        if (m_process.state() != QProcess::NotRunning)
            m_process.waitForFinished(int(ScaledMs(ms)));
        Has({});
        if (m_process.state() != QProcess::NotRunning)
            return false;
        m_output +=
            QStringLiteral("\n[exit status %1, code %2]").arg(int(m_process.exitStatus())).arg(m_process.exitCode());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    const QString& Output() const { return m_output; }
    // The log lines without their time stamps, and the bars' reports ("@progress max pos").
    QStringList Texts() const {
        QStringList texts;
        for (const QString& line : m_output.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            texts.append(line.startsWith(u'@') || colon < 0 ? line : line.mid(colon));
        }
        return texts;
    }

private:
    QProcess m_process;
    QString m_output;
};

class EngineResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(dataDir.isValid());
        const QString certificate = CopyClientCertificateInto(workDir.path());
        ASSERT_TRUE(certificate.isEmpty()) << certificate.toStdString();
        ServeSite();
    }

    void ServeSite() {
        TListPage first;
        first.vacancyCount = QStringLiteral("7");
        first.items = {Item(0), Item(1), Item(2)};
        first.similar = {{site.Url(QStringLiteral("/vacancy/999/")), QStringLiteral("Похожая")}};
        first.nextHref = site.Url(QString::fromLatin1(kList2));
        TListPage second;
        second.vacancyCount = QStringLiteral("7");
        second.items = {Item(3), Item(4), Item(5)};
        second.nextHref = site.Url(QString::fromLatin1(kList3));
        TListPage third;
        third.vacancyCount = QStringLiteral("7");
        third.items = {Item(6)};
        Route(kList1, OkResponse(ListPageHtml(first), {"Set-Cookie: sid=r1; path=/"}));
        Route(kList2, OkResponse(ListPageHtml(second)));
        Route(kList3, OkResponse(ListPageHtml(third)));
        for (qsizetype i = 0; i < kCards.size(); ++i) {
            TCardPage card;
            card.title = QStringLiteral("Вакансия %1").arg(i + 1);
            card.company = QStringLiteral("ООО «Завод» №%1").arg(i + 1);
            card.salary = QStringLiteral("от %1 000 руб.").arg(30 + i);
            card.duties = QStringLiteral("Работа; смена \"%1\"").arg(i + 1);
            card.contact = TContactPerson{QStringLiteral("Иван"), QStringLiteral("+7 900 %1").arg(i + 1),
                                          QStringLiteral("hr%1@zavod.ru").arg(i + 1)};
            Route(kCards.at(i), kCards.at(i) == kGoneCard ? StatusResponse("HTTP/1.1 404 Not Found")
                                                          : OkResponse(CardPageHtml(card)));
        }
    }
    TListItem Item(qsizetype i) const {
        return {site.Url(QString::fromLatin1(kCards.at(i))), QStringLiteral("Вакансия %1").arg(i + 1)};
    }
    // Every route can be told to hang once, and the flaky card fails once per run that arms it.
    void Route(const QByteArray& target, const QByteArray& response) {
        site.Server().Route(target, [this, target, response](TTestConnection& c) {
            bool hang = false;
            bool fail = false;
            {
                std::lock_guard lock(m_lock);
                hang = m_hangOnce.erase(target) != 0;
                fail = !hang && target == kFlakyCard && std::exchange(m_flakyArmed, false);
            }
            if (hang) {
                c.GoSilent();
                return;
            }
            if (fail) {
                c.Write(StatusResponse("HTTP/1.1 503 Service Unavailable"));
                return;
            }
            c.Write(response);
            std::lock_guard lock(m_lock);
            m_answered.push_back(target);
        });
    }
    void HangOnce(const QByteArray& target) {
        std::lock_guard lock(m_lock);
        m_hangOnce.insert(target);
    }
    // Before each run: the flaky card fails once again, and what was answered before is forgotten.
    void ArmFlakyCard() {
        std::lock_guard lock(m_lock);
        m_flakyArmed = true;
        m_answered.clear();
    }
    bool Answered(const QByteArray& target) {
        std::lock_guard lock(m_lock);
        return std::find(m_answered.begin(), m_answered.end(), target) != m_answered.end();
    }

    QString Address() const { return site.Url(QString::fromLatin1(kList1)); }
    std::unique_ptr<TEngineProcess> Start(const QString& logDir, int paceMs = kPaceMs, bool onlyNew = false,
                                          const QString& journalPath = {}) {
        QStringList args{Address(), logDir, journalPath.isEmpty() ? JournalPath() : journalPath,
                         QString::number(paceMs), QString::number(kPauseMs)};
        if (onlyNew)
            args.append(QStringLiteral("only-new"));
        auto p = std::make_unique<TEngineProcess>(workDir.path(), args);
        EXPECT_TRUE(p->Started());
        return p;
    }
    QString JournalPath() const { return QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite")); }
    static QByteArray OnlyResult(const QString& logDir) {
        const QStringList results = QDir(logDir).entryList({QStringLiteral("results-*.csv")}, QDir::Files);
        EXPECT_EQ(results.size(), 1) << results.join(u' ').toStdString();
        return results.isEmpty() ? QByteArray() : ReadAll(QDir(logDir).filePath(results.first()));
    }
    int CardRequests() const {
        int n = 0;
        for (const QByteArray& target : site.Targets())
            n += kCards.contains(target) ? 1 : 0;
        return n;
    }
    // The result of a run never broken off, from a journal of its own.
    QByteArray UninterruptedResult(int& cardRequests) {
        QTemporaryDir logDir;
        QTemporaryDir data;
        ArmFlakyCard();
        const int before = CardRequests();
        TEngineProcess p(workDir.path(), {Address(), logDir.path(), QDir(data.path()).filePath("j.sqlite"),
                                          QString::number(kPaceMs), QString::number(kPauseMs)});
        EXPECT_TRUE(p.Started());
        EXPECT_TRUE(p.WaitEnded()) << p.Output().toStdString();
        EXPECT_FALSE(p.Output().contains(kResumeLine));
        cardRequests = CardRequests() - before;
        return OnlyResult(logDir.path());
    }

    // The site's handlers use these, so the site is declared after them and goes first.
    std::mutex m_lock;
    std::set<QByteArray> m_hangOnce;
    bool m_flakyArmed = false;
    std::vector<QByteArray> m_answered;
    QTemporaryDir workDir;
    QTemporaryDir dataDir;
    TFixtureSite site;
};

class EngineKillTest;

// Where the first process is killed, and what the test does to get there.
struct TKillRow {
    const char* name;
    int paceMs;
    std::function<void(EngineKillTest&, TEngineProcess&)> reach;
    // The break fell into an error pause, which the resumed run must wait out before going on.
    bool pauseAfterBreak = false;
};

class EngineKillTest : public EngineResumeTest, public ::testing::WithParamInterface<int> {
public:
    // Asked for since the run began: the unbroken run before it asked for everything once.
    void WaitUntilAsked(const QByteArray& target) {
        const qsizetype before = targetsBefore.count(target);
        ASSERT_TRUE(WaitUntil([&] { return site.Targets().count(target) > before; }, 20000));
    }
    QList<QByteArray> targetsBefore;
    void WaitUntilAnswered(const QByteArray& target) {
        ASSERT_TRUE(WaitUntil([&] { return Answered(target); }, 20000));
    }
    void Hang(const QByteArray& target) { HangOnce(target); }
    QString ListLine(const QByteArray& target) const {
        return QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(target));
    }
};

const TKillRow kKillRows[] = {
    {"DuringACardRequest", kPaceMs,
     [](EngineKillTest& t, TEngineProcess&) {
         t.Hang(kCards.at(1));
         t.WaitUntilAsked(kCards.at(1));
     }},
    {"DuringThePace", 600,
     [](EngineKillTest& t, TEngineProcess&) {
         t.WaitUntilAnswered(kCards.at(3));
         PumpFor(250); // the card is in the record; the wait for the next one has begun
     }},
    {"AsACardIsCommitted", kPaceMs, [](EngineKillTest& t, TEngineProcess&) { t.WaitUntilAnswered(kCards.at(2)); }},
    {"DuringANextListPageRequest", kPaceMs,
     [](EngineKillTest& t, TEngineProcess&) {
         t.Hang(kList2);
         t.WaitUntilAsked(kList2);
     }},
    {"BetweenListPages", kPaceMs,
     [](EngineKillTest& t, TEngineProcess& p) { ASSERT_TRUE(p.WaitFor(t.ListLine(kList3))); }},
    {"AmongTheAttemptsAtAGoneCard", kPaceMs,
     // Three of its five attempts used: the resumed run has two left.
     [](EngineKillTest&, TEngineProcess& p) {
         ASSERT_TRUE(p.WaitFor(QStringLiteral(": Ошибка: ERROR_Not Found"), 3));
     }},
    {"DuringAnErrorPause", kPaceMs,
     [](EngineKillTest&, TEngineProcess& p) {
         ASSERT_TRUE(p.WaitFor(QStringLiteral(": Включаем паузу на 30 секунд")));
     },
     true},
};

TEST_P(EngineKillTest, TheResumedRunWritesWhatAnUnbrokenRunWrites) {
    const TKillRow& row = kKillRows[GetParam()];
    int unbrokenCardRequests = 0;
    const QByteArray expected = UninterruptedResult(unbrokenCardRequests);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(expected.count("\r\n"), 7) << "six cards and the header";

    QTemporaryDir logDir;
    ArmFlakyCard();
    const int before = CardRequests();
    targetsBefore = site.Targets();
    {
        const std::unique_ptr<TEngineProcess> first = Start(logDir.path(), row.paceMs);
        row.reach(*this, *first);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(first->Running()) << "the run ended before the kill\n" << first->Output().toStdString();
        first->Kill();
    }
    EXPECT_TRUE(QDir(logDir.path()).entryList({QStringLiteral("results-*.csv")}).isEmpty());

    const std::unique_ptr<TEngineProcess> second = Start(logDir.path());
    ASSERT_TRUE(second->WaitEnded()) << second->Output().toStdString();
    EXPECT_EQ(OnlyResult(logDir.path()), expected) << second->Output().toStdString();
    EXPECT_TRUE(second->Texts()
                    .filter(QRegularExpression(QStringLiteral("^: Продолжаем прерванный сбор от .+, уже "
                                                              "собрано вакансий: \\d+$")))
                    .size() == 1)
        << second->Output().toStdString();
    if (row.pauseAfterBreak) {
        const QStringList texts = second->Texts();
        const qsizetype pause = texts.indexOf(QStringLiteral(": Включаем паузу на 30 секунд"));
        const qsizetype firstRequest = texts.indexOf(QRegularExpression(QStringLiteral("^: Загружаем .*")));
        EXPECT_GE(pause, 0) << second->Output().toStdString();
        EXPECT_LT(pause, firstRequest) << second->Output().toStdString();
    }
    // At most the card whose request was in flight is asked for again.
    EXPECT_LE(CardRequests() - before, unbrokenCardRequests + 1);
    // The broken-off part's lines have a file of their own; the finished run leaves the journal.
    EXPECT_EQ(QDir(logDir.path()).entryList({QStringLiteral("log-interrupted-*.txt")}).size(), 1);
    const std::unique_ptr<TJournal> journal = TJournal::Open(JournalPath());
    EXPECT_FALSE(journal->TakeResumable(Address()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Points, EngineKillTest, ::testing::Range(0, int(std::size(kKillRows))),
                         [](const ::testing::TestParamInfo<int>& info) { return kKillRows[info.param].name; });

// An only-new run broken off while it asks for a new card goes on in its mode, whoever takes it up
// (here a start without only-new): the cards delivered before are never asked for, and the result
// is that of the same run never broken off.
TEST_F(EngineResumeTest, AnOnlyNewRunGoesOnInItsModeAndWritesWhatAnUnbrokenOneWrites) {
    // Cards 1, 2 and 4 were delivered by an earlier run of the search.
    const auto deliverEarlier = [this](const QString& journalPath) {
        QList<VacancyRow> rows;
        for (const qsizetype i : {0, 1, 3}) {
            VacancyRow row;
            row.CardUrl = site.Url(QString::fromLatin1(kCards.at(i)));
            rows.append(row);
        }
        TJournal::Open(journalPath)
            ->Deliver({Address(), QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(-1), 3,
                       3, 0, QStringLiteral("/old.csv")},
                      rows);
    };
    const QList<QByteArray> delivered = {kCards.at(0), kCards.at(1), kCards.at(3)};
    const auto askedForDelivered = [&](qsizetype from) {
        const QList<QByteArray> targets = site.Targets().mid(from);
        return std::any_of(delivered.begin(), delivered.end(),
                           [&](const QByteArray& card) { return targets.contains(card); });
    };

    QByteArray expected;
    {
        QTemporaryDir logDir;
        QTemporaryDir data;
        const QString journal = QDir(data.path()).filePath(QStringLiteral("j.sqlite"));
        deliverEarlier(journal);
        ArmFlakyCard();
        const qsizetype from = site.Targets().size();
        const std::unique_ptr<TEngineProcess> p = Start(logDir.path(), kPaceMs, true, journal);
        ASSERT_TRUE(p->WaitEnded()) << p->Output().toStdString();
        EXPECT_FALSE(askedForDelivered(from));
        expected = OnlyResult(logDir.path());
        // Card 3, the flaky card 6 and card 7; card 5 is gone.
        ASSERT_EQ(expected.count("\r\n"), 4) << p->Output().toStdString();
    }

    deliverEarlier(JournalPath());
    QTemporaryDir logDir;
    ArmFlakyCard();
    const qsizetype from = site.Targets().size();
    {
        const std::unique_ptr<TEngineProcess> first = Start(logDir.path(), kPaceMs, true);
        HangOnce(kCards.at(5));
        ASSERT_TRUE(WaitUntil([&] { return site.Targets().mid(from).contains(kCards.at(5)); }, 20000));
        ASSERT_TRUE(first->Running());
        first->Kill();
    }
    const std::unique_ptr<TEngineProcess> second = Start(logDir.path());
    ASSERT_TRUE(second->WaitEnded()) << second->Output().toStdString();
    EXPECT_EQ(OnlyResult(logDir.path()), expected) << second->Output().toStdString();
    EXPECT_FALSE(askedForDelivered(from)) << second->Output().toStdString();
    const QStringList texts = second->Texts();
    EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^: Продолжаем прерванный сбор от "))).size(), 1);
    // Page 2 is fetched again and goes on at card 6: cards 4 and 5 were done with before the break.
    const QString card6 = QStringLiteral(": Загружаем вакансию: ") + site.Url(QString::fromLatin1(kCards.at(5)));
    const QString card7 = QStringLiteral(": Загружаем вакансию: ") + site.Url(QString::fromLatin1(kCards.at(6)));
    EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^: Загружаем вакансию: "))), (QStringList{card6, card7}))
        << Lines(texts);
    EXPECT_FALSE(texts.filter(QRegularExpression(QStringLiteral("^: Итого: собрано вакансий 3, новых 3, "))).isEmpty())
        << Lines(texts);
}

// Several breaks in one run, each at a moment of chance: every part goes on where the last one
// stopped, and the result is still the unbroken one.
TEST_F(EngineResumeTest, RepeatedKillsAtRandomMomentsStillGiveTheUnbrokenResult) {
    int unbrokenCardRequests = 0;
    const qsizetype before = site.Targets().size();
    const QByteArray expected = UninterruptedResult(unbrokenCardRequests);
    const int unbrokenRequests = int(site.Targets().size() - before);
    ASSERT_GE(unbrokenRequests, 8);
    QRandomGenerator random(QRandomGenerator::global()->generate());
    // The moments are picked by the run's progress, not by the clock: a fast machine finishes the
    // whole search in less time than a slow one takes to start it. A first part that still ran to
    // its end (the test starved while the engine went on) tests nothing, so the search starts over.
    int kills = 0;
    for (int attempt = 0; attempt < 5 && kills == 0; ++attempt) {
        QTemporaryDir logDir;
        const QString journal = QDir(dataDir.path()).filePath(QStringLiteral("random-%1.sqlite").arg(attempt));
        ArmFlakyCard();
        bool ended = false;
        QString output;
        while (!ended) {
            const qsizetype asked = site.Targets().size();
            const std::unique_ptr<TEngineProcess> p = Start(logDir.path(), kPaceMs, false, journal);
            if (kills < 3) {
                // After a random one of the requests the search still has to send, in the wait after it
                // or in the middle of the next one; a run taken up sends fewer and may end first.
                const int k = int(random.bounded(1, unbrokenRequests - 3));
                WaitUntil([&] { return site.Targets().size() >= asked + k || !p->Running(); }, 20000);
                PumpFor(int(random.bounded(0, kPaceMs)));
                if (p->Running()) {
                    p->Kill();
                    ++kills;
                    // Killed while closing its log: the result stands, and the run is over.
                    ended = !QDir(logDir.path()).entryList({QStringLiteral("results-*.csv")}).isEmpty();
                    continue;
                }
            }
            ASSERT_TRUE(p->WaitEnded()) << p->Output().toStdString();
            output = p->Output();
            ended = true;
        }
        if (kills > 0) {
            EXPECT_EQ(OnlyResult(logDir.path()), expected) << output.toStdString();
        }
    }
    EXPECT_GE(kills, 1) << "five searches in a row ran to their end before the first kill";
}

// The bars come back where the broken-off run had them: the overall bar at the page's stage of the
// vacancy count, the page's bar at the cards it had collected; and the site gets its pace between
// the last card before the break and the first after it.
TEST_F(EngineResumeTest, TheBarsAndThePaceCarryOverTheBreak) {
    QTemporaryDir logDir;
    {
        const std::unique_ptr<TEngineProcess> first = Start(logDir.path(), 1000);
        ASSERT_TRUE(WaitUntil([&] { return Answered(kCards.at(3)); }, 20000));
        PumpFor(200); // in the long pace before card 5, card 4 committed
        ASSERT_TRUE(first->Running());
        first->Kill();
    }
    const std::size_t firstPartRequests = site.Requests().size();
    const std::unique_ptr<TEngineProcess> second = Start(logDir.path(), 1000);
    ASSERT_TRUE(second->WaitEnded()) << second->Output().toStdString();
    const std::vector<TRecordedRequest> requests = site.Requests();
    std::optional<std::chrono::steady_clock::time_point> lastBefore;
    std::optional<std::chrono::steady_clock::time_point> firstAfter;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!kCards.contains(requests[i].target))
            continue;
        if (i < firstPartRequests)
            lastBefore = requests[i].arrival;
        else if (!firstAfter)
            firstAfter = requests[i].arrival;
    }
    ASSERT_TRUE(lastBefore && firstAfter);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*firstAfter - *lastBefore).count(), 1000);
    const QStringList texts = second->Texts();
    const qsizetype resumed = texts.indexOf(QRegularExpression(QStringLiteral("^: Продолжаем.*: 4$")));
    ASSERT_GE(resumed, 0) << second->Output().toStdString();
    // Page 2 is fetched again; card 4 is skipped, so its bar starts at 1 of 3 and card 5 is next.
    const QStringList after = texts.mid(resumed);
    const qsizetype stages = after.indexOf(QStringLiteral("@stages 7 20"));
    const qsizetype progress = after.indexOf(QStringLiteral("@progress 3 1"));
    const qsizetype card5 =
        after.indexOf(QStringLiteral(": Загружаем вакансию: ") + site.Url(QString::fromLatin1(kCards.at(4))));
    EXPECT_GE(stages, 0) << second->Output().toStdString();
    EXPECT_GT(progress, stages);
    EXPECT_GT(card5, progress);
    EXPECT_FALSE(
        after.contains(QStringLiteral(": Загружаем вакансию: ") + site.Url(QString::fromLatin1(kCards.at(3)))));
}

// A journal that an older program left, broken off in an error pause: opened by this program, it is
// upgraded, and the run goes on as the older program went on: the rest of the pause first, then the
// list page it was on, the card that had failed with the attempts it had left, and the same file.
class EngineOldJournalTest : public EngineResumeTest {
protected:
    // Starts the engine on a copy of the old journal, its addresses moved to the site as it runs now.
    std::unique_ptr<TEngineProcess> ResumeOldJournal(const QString& logDir) {
        EXPECT_TRUE(QFile::copy(kOldJournal, JournalPath()));
        EXPECT_TRUE(QFile::setPermissions(JournalPath(), QFile::ReadOwner | QFile::WriteOwner));
        const QString moved = MoveJournalToSite(JournalPath(), site.Url(QString()));
        EXPECT_TRUE(moved.isEmpty()) << moved.toStdString();
        m_targetCount = site.Targets().size();
        return Start(logDir);
    }
    // What the site was asked for since the old journal's run was started again.
    QList<QByteArray> TargetsSince() const { return site.Targets().mid(m_targetCount); }

private:
    qsizetype m_targetCount = 0;
};

TEST_F(EngineOldJournalTest, ARunBrokenOffInAnErrorPauseGoesOnWithTheSameRequestsAndFile) {
    int unbrokenCardRequests = 0;
    const QByteArray expected = UninterruptedResult(unbrokenCardRequests);
    ASSERT_FALSE(expected.isEmpty());

    QTemporaryDir logDir;
    const std::unique_ptr<TEngineProcess> resumed = ResumeOldJournal(logDir.path());
    ASSERT_TRUE(resumed->WaitEnded()) << resumed->Output().toStdString();
    EXPECT_EQ(OnlyResult(logDir.path()), expected) << resumed->Output().toStdString();
    EXPECT_EQ(TargetsSince(), (QList<QByteArray>{kList2, kCards.at(5), kList3, kCards.at(6)}))
        << resumed->Output().toStdString();
    const QStringList texts = resumed->Texts();
    const qsizetype resumedAt = texts.indexOf(
        QRegularExpression(QStringLiteral("^: Продолжаем прерванный сбор от .+, уже собрано вакансий: 4$")));
    const qsizetype pause = texts.indexOf(QStringLiteral(": Включаем паузу на 30 секунд"));
    const qsizetype firstRequest = texts.indexOf(QRegularExpression(QStringLiteral("^: Загружаем .*")));
    EXPECT_GE(resumedAt, 0) << resumed->Output().toStdString();
    EXPECT_GT(pause, resumedAt);
    EXPECT_LT(pause, firstRequest);
}

// The attempts the old run had used at the card come from its log: one failed before the break, so
// a card that is gone for good (a "Not Found", without pauses) is asked for four more times, not five.
TEST_F(EngineOldJournalTest, TheCardKeepsTheAttemptsItHadLeft) {
    site.Server().Route(kFlakyCard, StatusResponse("HTTP/1.1 404 Not Found"));
    QTemporaryDir logDir;
    const std::unique_ptr<TEngineProcess> resumed = ResumeOldJournal(logDir.path());
    ASSERT_TRUE(resumed->WaitEnded()) << resumed->Output().toStdString();
    EXPECT_EQ(TargetsSince().count(kFlakyCard), 4) << resumed->Output().toStdString();
}

} // namespace
