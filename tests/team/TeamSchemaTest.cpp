#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "team/TeamStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using teamtest::At;
using teamtest::Card;
using teamtest::Delivery;

class TeamSchemaTest : public teamtest::TTeamStoreFixture {};

TEST_F(TeamSchemaTest, MakesTheTablesAtFirstUseOnce) {
    TTeamStore::Connect(database.conninfo);
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT version FROM public.velmora_schema")),
              (QList<QStringList>{{QStringLiteral("1")}}));
    const QString columns = QStringLiteral("SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY "
                                           "ordinal_position) FROM information_schema.columns WHERE table_schema = "
                                           "'public' AND table_name = '%1'");
    EXPECT_EQ(database.Exec(columns.arg(QStringLiteral("vacancies")))[0][0],
              QStringLiteral("search:text,card_url:text,title:text,company:text,duties:text,salary:text,contact:text,"
                             "phone:text,email:text,first_delivered:timestamp with time zone,last_delivered:timestamp "
                             "with time zone,first_by:text,last_by:text"));
    EXPECT_EQ(database.Exec(columns.arg(QStringLiteral("runs")))[0][0],
              QStringLiteral("run_id:uuid,search:text,start:timestamp with time zone,end:timestamp with time zone,"
                             "rows:integer,new:integer,changed:integer,by:text"));
    // A second client finds the tables made and leaves them as they are.
    TTeamStore::Connect(database.conninfo)->Push(Delivery(At(0), {Card(QStringLiteral("u1"), QStringLiteral("t"))}));
    TTeamStore::Connect(database.conninfo);
    EXPECT_EQ(Count(QStringLiteral("velmora_schema")), 1);
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 1);
}

TEST_F(TeamSchemaTest, ClientsConnectingToAFreshDatabaseAtOnceAllSucceed) {
    constexpr int kClients = 6;
    std::atomic<int> ready{0};
    std::vector<std::optional<QString>> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kClients)
                std::this_thread::yield();
            try {
                TTeamStore::Connect(database.conninfo);
            } catch (const ETeamError& error) {
                failures[i] = error.Message();
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (const auto& failure : failures)
        EXPECT_FALSE(failure.has_value()) << failure->toStdString();
    EXPECT_EQ(Count(QStringLiteral("velmora_schema")), 1);
}

TEST_F(TeamSchemaTest, RefusesANewerSchemaAndChangesNothing) {
    database.Exec(QStringLiteral("CREATE TABLE velmora_schema (version integer); INSERT INTO velmora_schema "
                                 "VALUES (2); GRANT SELECT ON velmora_schema TO %1")
                      .arg(database.role));
    try {
        TTeamStore::Connect(database.conninfo);
        FAIL() << "connected to a newer schema";
    } catch (const ETeamError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("общая база создана более новой версией программы (версия схемы 2, "
                                                  "эта программа знает 1), обновите программу"));
    }
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT to_regclass('public.vacancies') IS NULL, "
                                           "to_regclass('public.runs') IS NULL, (SELECT version FROM velmora_schema)")),
              (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("2")}}));
}

} // namespace
