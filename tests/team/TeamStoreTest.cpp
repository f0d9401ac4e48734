#include "team/TeamStore.h"
#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "support/TestTime.h"
#include "team/TeamText.h"
#include "team/WaitLimit.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::ScaledMs;
using testsupport::SharedPostgresServer;
using testsupport::TPostgresSession;
using testsupport::TTeamDatabase;

using teamtest::At;
using teamtest::Card;
using teamtest::Delivery;
using teamtest::kSearch;
using teamtest::TStoredCard;

class TeamStoreTest : public teamtest::TTeamStoreFixture {};

TEST_F(TeamStoreTest, PushKeepsEachCardOnceWithItsLastOccurrenceAndTheRun) {
    auto store = TTeamStore::Connect(database.conninfo);
    const VacancyRow a = Card(QStringLiteral("https://velmora.example/v/1"), QStringLiteral("Сварщик"));
    const VacancyRow b1 = Card(QStringLiteral("https://velmora.example/v/2"), QStringLiteral("Токарь"));
    VacancyRow b2 = b1;
    b2.Salary = QStringLiteral("120 000");
    TTeamDelivery delivery = Delivery(At(5), {a, b1, b2}, QStringLiteral("ann@a"), QStringLiteral("  ") + kSearch);
    delivery.run.closedRows = 4;
    ASSERT_TRUE(store->Push(delivery));

    EXPECT_EQ(store->Cards(kSearch), (TTeamCards{{a.CardUrl, a}, {b2.CardUrl, b2}}));
    EXPECT_EQ(Stored(a.CardUrl), (TStoredCard{QStringLiteral("ann@a"), QStringLiteral("ann@a"), At(5), At(5)}));
    EXPECT_TRUE(store->Cards(QStringLiteral("https://velmora.example/other")).isEmpty());

    const TTeamRun expected{delivery.tag.runId,     kSearch, At(5).addSecs(-90), At(5), 3, 1, 2, 4,
                            QStringLiteral("ann@a")};
    ASSERT_EQ(store->Runs(kSearch).size(), 1);
    const TTeamRun got = store->Runs(kSearch).first();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.deliveredAt.timeSpec(), Qt::UTC);
}

TEST_F(TeamStoreTest, ANewerDeliveryUpdatesALateOneOnlyMovesTheFirstDeliveryEarlier) {
    const QString url = QStringLiteral("https://velmora.example/v/7");
    struct TStep {
        int minute;
        const char* by;
        const char* title;
        const char* titleAfter;
        TStoredCard after;
    };
    const TStep steps[] = {
        {10, "ann@a", "v10", "v10", {"ann@a", "ann@a", At(10), At(10)}},
        {20, "bob@b", "v20", "v20", {"ann@a", "bob@b", At(10), At(20)}},
        // Late: older than the last delivery, so it may only say the card was known earlier.
        {5, "cyd@c", "v5", "v20", {"cyd@c", "bob@b", At(5), At(20)}},
        {15, "dan@d", "v15", "v20", {"cyd@c", "bob@b", At(5), At(20)}},
        // The same moment as the stored last delivery is not newer.
        {20, "eve@e", "v20bis", "v20", {"cyd@c", "bob@b", At(5), At(20)}},
        {30, "fay@f", "v30", "v30", {"cyd@c", "fay@f", At(5), At(30)}},
    };
    auto store = TTeamStore::Connect(database.conninfo);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.title);
        ASSERT_TRUE(store->Push(
            Delivery(At(step.minute), {Card(url, QString::fromUtf8(step.title))}, QString::fromUtf8(step.by))));
        EXPECT_EQ(store->Cards(kSearch).value(url).VacName, QString::fromUtf8(step.titleAfter));
        EXPECT_EQ(Stored(url), step.after);
    }
    const QList<TTeamRun> runs = store->Runs(kSearch);
    QList<QDateTime> ends;
    for (const TTeamRun& run : runs)
        ends.append(run.deliveredAt);
    EXPECT_EQ(ends, (QList<QDateTime>{At(30), At(20), At(20), At(15), At(10), At(5)}));
}

TEST_F(TeamStoreTest, TheSameRunPushedTwiceChangesNothing) {
    auto store = TTeamStore::Connect(database.conninfo);
    const QString url = QStringLiteral("https://velmora.example/v/1");
    TTeamDelivery delivery = Delivery(At(1), {Card(url, QStringLiteral("first"))});
    ASSERT_TRUE(store->Push(delivery));
    // Even with other values and a later time, the run id says it is there already.
    delivery.run.deliveredAt = At(50);
    delivery.rows = {Card(url, QStringLiteral("second")), Card(QStringLiteral("https://velmora.example/v/9"), {})};
    EXPECT_FALSE(store->Push(delivery));
    EXPECT_EQ(store->Cards(kSearch).value(url).VacName, QStringLiteral("first"));
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 1);
    ASSERT_EQ(store->Runs().size(), 1);
    EXPECT_EQ(store->Runs().first().deliveredAt, At(1));
}

TEST_F(TeamStoreTest, RunsComeNewestFirstPerSearchOrAll) {
    auto store = TTeamStore::Connect(database.conninfo);
    const QString other = QStringLiteral("https://velmora.example/vacancies?q=tokar");
    const TTeamDelivery older = Delivery(At(1), {}, QStringLiteral("ann@a"));
    const TTeamDelivery otherSearch = Delivery(At(2), {}, QStringLiteral("bob@b"), other);
    const TTeamDelivery newer = Delivery(At(3), {}, QStringLiteral("cyd@c"));
    for (const TTeamDelivery& delivery : {older, otherSearch, newer})
        ASSERT_TRUE(store->Push(delivery));
    auto ids = [](const QList<TTeamRun>& runs) {
        QStringList list;
        for (const TTeamRun& run : runs)
            list.append(run.runId);
        return list;
    };
    EXPECT_EQ(ids(store->Runs(kSearch)), (QStringList{newer.tag.runId, older.tag.runId}));
    EXPECT_EQ(ids(store->Runs(other)), (QStringList{otherSearch.tag.runId}));
    EXPECT_EQ(ids(store->Runs()), (QStringList{newer.tag.runId, otherSearch.tag.runId, older.tag.runId}));
}

TEST_F(TeamStoreTest, OddValuesComeBackExactly) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const VacancyRow odd{QStringLiteral("https://velmora.example/v/1?a='1'&b=\"2\""),
                         QStringLiteral("O'Brien \"Кузница\" \\ C:\\path\\"),
                         QStringLiteral("tab\there\x01 and \x1f end"),
                         QStringLiteral("line\nbreak\r\nand $1 %s ::json"),
                         emoji + QStringLiteral(" зарплата ") + emoji,
                         QStringLiteral("Ёлкин Щ.Ъ."),
                         QStringLiteral("{\"json\": [1, 2]}"),
                         QStringLiteral("   spaces kept   ")};
    const QChar nul(u'\0');
    const QChar lone(QChar::highSurrogate(0x1F600));
    const VacancyRow broken{QStringLiteral("https://velmora.example/v/2"),
                            QStringLiteral("a") + nul + QStringLiteral("b") + nul,
                            QStringLiteral("x") + lone + QStringLiteral("y"),
                            QString(QChar::lowSurrogate(0x1F600)),
                            emoji,
                            {},
                            {},
                            {}};
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->Push(Delivery(At(0), {odd, broken}, QStringLiteral("Анна@стол"))));
    const TTeamCards cards = store->Cards(kSearch);
    EXPECT_EQ(cards.value(odd.CardUrl), odd);
    VacancyRow brokenAsKept = broken;
    brokenAsKept.VacName = QStringLiteral("ab");
    brokenAsKept.FirmName = QStringLiteral("x\uFFFDy");
    brokenAsKept.Duty = QStringLiteral("\uFFFD");
    EXPECT_EQ(cards.value(broken.CardUrl), brokenAsKept);
    // What was delivered matches the team's copy of itself.
    EXPECT_EQ(TeamStatusesOf(cards, {odd, broken}), (QList<TRowStatus>{TRowStatus::Same, TRowStatus::Same}));
    EXPECT_EQ(Stored(broken.CardUrl).firstBy, QStringLiteral("Анна@стол"));
}

TEST_F(TeamStoreTest, ALargeDeliveryGoesInSeveralStatementsInOneTransaction) {
    QList<VacancyRow> rows;
    for (int i = 0; i < 12000; ++i)
        rows.append(Card(QStringLiteral("https://velmora.example/v/%1").arg(i % 11000), QString::number(i)));
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->Push(Delivery(At(0), rows)));
    const TTeamCards cards = store->Cards(kSearch);
    EXPECT_EQ(cards.size(), 11000);
    // A card held twice across the statements' boundary keeps its last occurrence.
    EXPECT_EQ(cards.value(QStringLiteral("https://velmora.example/v/5")).VacName, QStringLiteral("11005"));
    EXPECT_EQ(cards.value(QStringLiteral("https://velmora.example/v/10999")).VacName, QStringLiteral("10999"));
}

// Waits until a session of the team's role waits for a lock, i.e. the push is inside its transaction.
bool WaitForBlockedPush(const TTeamDatabase& database) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ScaledMs(10000)) {
        const QList<QStringList> waiting = database.Exec(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1' AND wait_event_type = 'Lock'")
                .arg(database.role));
        if (waiting[0][0] == QStringLiteral("1"))
            return true;
        QThread::msleep(20);
    }
    return false;
}

struct TPushOutcome {
    std::optional<bool> pushed;
    QString failure;
    qint64 ms = 0;
};

TPushOutcome PushTimed(TTeamStore& store, const TTeamDelivery& delivery) {
    TPushOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        outcome.pushed = store.Push(delivery);
    } catch (const ETeamError& error) {
        outcome.failure = error.Message();
    }
    outcome.ms = timer.elapsed();
    return outcome;
}

TEST_F(TeamStoreTest, AServerKilledInTheMiddleOfAPushKeepsNothingOfItAndTakesItAgainOnce) {
    QList<VacancyRow> rows;
    for (int i = 0; i < 50; ++i)
        rows.append(Card(QStringLiteral("https://velmora.example/v/%1").arg(i), QStringLiteral("t")));
    const TTeamDelivery delivery = Delivery(At(0), rows);
    auto store = TTeamStore::Connect(database.conninfo);
    {
        TPostgresSession holder(SharedPostgresServer().SuperConnInfo(database.db));
        holder.Exec(QStringLiteral("BEGIN; LOCK TABLE vacancies IN EXCLUSIVE MODE"));
        TPushOutcome outcome;
        std::thread pusher([&] { outcome = PushTimed(*store, delivery); });
        const bool blocked = WaitForBlockedPush(database);
        SharedPostgresServer().Kill();
        pusher.join();
        ASSERT_TRUE(blocked);
        EXPECT_FALSE(outcome.pushed.has_value());
        EXPECT_FALSE(outcome.failure.isEmpty());
        EXPECT_FALSE(outcome.failure.contains(u'\n'));
    }
    SharedPostgresServer().Start();
    EXPECT_EQ(Count(QStringLiteral("runs")), 0);
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 0);
    // The store that lost its server fails at once; a new one takes the same delivery, once.
    EXPECT_THROW(store->Runs(), ETeamError);
    store = TTeamStore::Connect(database.conninfo);
    EXPECT_TRUE(store->Push(delivery));
    EXPECT_FALSE(store->Push(delivery));
    EXPECT_EQ(Count(QStringLiteral("runs")), 1);
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 50);
}

// Makes the wait limit short for one test, so that the limit shows without being waited out.
class TShortWaitLimit {
public:
    explicit TShortWaitLimit(int ms) { team::SetWaitLimitForTests(ms); }
    ~TShortWaitLimit() { team::SetWaitLimitForTests(TTeamStore::kMaxWaitMs); }
};

TEST_F(TeamStoreTest, AStatementThatOutlivesTheWaitLimitIsGivenUp) {
    const TTeamDelivery delivery = Delivery(At(0), {Card(QStringLiteral("https://velmora.example/v/1"), {})});
    auto store = TTeamStore::Connect(database.conninfo);
    TPostgresSession holder(SharedPostgresServer().SuperConnInfo(database.db));
    holder.Exec(QStringLiteral("BEGIN; LOCK TABLE vacancies IN EXCLUSIVE MODE"));
    TPushOutcome outcome;
    {
        TShortWaitLimit limit(300);
        outcome = PushTimed(*store, delivery);
    }
    EXPECT_FALSE(outcome.pushed.has_value());
    EXPECT_EQ(outcome.failure, QStringLiteral("общая база не ответила за 0.3 с"));
    EXPECT_GE(outcome.ms, 300);
    EXPECT_LT(outcome.ms, 300 + ScaledMs(2700));
    holder.Exec(QStringLiteral("COMMIT"));
    store = TTeamStore::Connect(database.conninfo);
    EXPECT_TRUE(store->Push(delivery));
    EXPECT_EQ(Count(QStringLiteral("runs")), 1);
}

// A listener whose peer never says a word: the kernel takes the connection, nobody answers it.
class TSilentListener {
public:
    TSilentListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_socket, 8) == 0 && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~TSilentListener() { ::close(m_socket); }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;

    quint16 port = 0;

private:
    int m_socket = -1;
};

TEST(TeamStoreConnectTest, AServerThatNeverAnswersIsGivenUpAtTheWaitLimit) {
    TSilentListener silent;
    ASSERT_NE(silent.port, 0);
    TShortWaitLimit limit(300);
    QElapsedTimer timer;
    timer.start();
    try {
        // The string's own connect_timeout does not stretch the limit.
        TTeamStore::Connect(QStringLiteral("host=127.0.0.1 port=%1 user=u dbname=d connect_timeout=60 sslmode=disable")
                                .arg(silent.port));
        FAIL() << "connected to a silent listener";
    } catch (const ETeamError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("общая база не ответила за 0.3 с при соединении"));
    }
    EXPECT_LT(timer.elapsed(), 300 + ScaledMs(2700));
}

TEST(TeamStoreConnectTest, NobodyListeningFailsAtOnceOnOneLine) {
    quint16 port = 0;
    {
        TSilentListener taken; // closed again: nothing listens there
        port = taken.port;
    }
    QElapsedTimer timer;
    timer.start();
    try {
        TTeamStore::Connect(QStringLiteral("host=127.0.0.1 port=%1 user=u dbname=d").arg(port));
        FAIL() << "connected to a closed port";
    } catch (const ETeamError& error) {
        // libpq's own words, in whatever language it speaks here, naming the address it tried.
        EXPECT_TRUE(error.Message().contains(QString::number(port))) << error.Message().toStdString();
        EXPECT_FALSE(error.Message().contains(u'\n'));
    }
    EXPECT_LT(timer.elapsed(), ScaledMs(2000));
}

TEST_F(TeamStoreTest, AWrongPasswordFailsWithoutShowingThePassword) {
    const QString wrong = QStringLiteral("n0t-the-Pw");
    database.WritePassFile(wrong);
    const QString typed = QStringLiteral("t3st s3cret");
    const QString cases[] = {
        database.conninfo,                                               // from the password file
        database.conninfo + QStringLiteral(" password='%1'").arg(typed), // in the string, quoted, with a blank
        QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
            .arg(database.role, QStringLiteral("ur1-s3cret"))
            .arg(SharedPostgresServer().Port())
            .arg(database.db),                                   // in a URI
        QStringLiteral("host=127.0.0.1 password=%1").arg(typed), // unreadable: libpq quotes a piece of it
    };
    for (const QString& conninfo : cases) {
        SCOPED_TRACE(conninfo.toStdString());
        try {
            TTeamStore::Connect(conninfo);
            FAIL() << "connected with a wrong password";
        } catch (const ETeamError& error) {
            const QString message = error.Message();
            EXPECT_FALSE(message.isEmpty());
            EXPECT_FALSE(message.contains(u'\n'));
            for (const QString& secret : {wrong, QStringLiteral("t3st"), QStringLiteral("s3cret"),
                                          QStringLiteral("ur1-s3cret"), database.password})
                EXPECT_FALSE(message.contains(secret)) << message.toStdString();
        }
    }
}

} // namespace
