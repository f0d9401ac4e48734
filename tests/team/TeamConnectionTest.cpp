#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

using teamtest::At;
using teamtest::Card;
using teamtest::Delivery;
using teamtest::kSearch;
using testsupport::FreeLoopbackPort;
using testsupport::SharedPostgresServer;
using testsupport::TPostgresSession;

class TeamConnectionTest : public teamtest::TTeamStoreFixture {};

// A program stopped (Ctrl-Z, a laptop gone from the network) right after it took the schema's lock, as
// the first user's upgrade does: the others' connections, which find the tables current, never wait for it.
TEST_F(TeamConnectionTest, ALockHeldByAStoppedProgramHoldsUpNoConnection) {
    TTeamStore::Connect(database.conninfo);
    TPostgresSession stopped(SharedPostgresServer().SuperConnInfo(database.db));
    stopped.Exec(QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(8531344286400274721)"));
    std::unique_ptr<TTeamStore> store;
    ASSERT_NO_THROW(store = TTeamStore::Connect(database.conninfo));
    EXPECT_TRUE(store->Push(Delivery(At(0), {Card(QStringLiteral("u1"), QStringLiteral("t"))})));
    std::unique_ptr<TTeamSearches> searches;
    ASSERT_NO_THROW(searches = TTeamSearches::Connect(database.conninfo));
    EXPECT_TRUE(searches->Add(kSearch, QStringLiteral("ann@a")));
}

// The server ends a team connection left inside a transaction for a minute, so that a stopped program's
// row locks go; a shorter limit the connection string (or the server) sets is kept. Seen from inside
// the session by a trigger, as the server applies it to the program's own statements.
TEST_F(TeamConnectionTest, EveryConnectionIsEndedByTheServerWhenIdleInATransaction) {
    TTeamSearches::Connect(database.conninfo);
    database.Exec(
        QStringLiteral(
            "CREATE TABLE public.seen_setting (value text); GRANT INSERT ON public.seen_setting TO \"%1\"; "
            "CREATE FUNCTION public.note_setting() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO public.seen_setting VALUES (current_setting('idle_in_transaction_session_timeout')); "
            "RETURN NEW; END $$; "
            "CREATE TRIGGER note_setting BEFORE INSERT ON public.team_searches FOR EACH ROW "
            "EXECUTE FUNCTION public.note_setting()")
            .arg(database.role));
    const struct {
        QString options;
        QString seen;
    } cases[] = {
        {QString(), QStringLiteral("1min")},
        {QStringLiteral(" options='-c idle_in_transaction_session_timeout=500'"), QStringLiteral("500ms")},
        {QStringLiteral(" options='-c idle_in_transaction_session_timeout=300000'"), QStringLiteral("1min")},
    };
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.toStdString());
        TTeamSearches::Connect(database.conninfo + c.options)
            ->Add(kSearch + QString::number(++added), QStringLiteral("ann@a"));
        EXPECT_EQ(database.Exec(QStringLiteral("DELETE FROM public.seen_setting RETURNING value")),
                  (QList<QStringList>{{c.seen}}));
    }
}

// What a timer's run tries again later (no connection could be made, or it was lost) against what it
// must not (the server refused the program or its user): the failure's own class tells them apart.
TEST_F(TeamConnectionTest, AnUnreachableServerIsToldFromARefusal) {
    TTeamSearches::Connect(database.conninfo);
    const struct {
        const char* name;
        std::function<void(testsupport::TTeamDatabase&)> attempt;
        bool unreachable;
    } cases[] = {
        {"nobody listening",
         [](testsupport::TTeamDatabase&) {
             TTeamSearches::Connect(QStringLiteral("host=127.0.0.1 port=%1 user=u dbname=d").arg(FreeLoopbackPort()));
         },
         true},
        {"the connection lost under way",
         [](testsupport::TTeamDatabase& team) {
             auto searches = TTeamSearches::Connect(team.conninfo);
             team.Exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = "
                                      "'%1' AND pid <> pg_backend_pid()")
                           .arg(team.role));
             searches->List();
         },
         true},
        {"a wrong password",
         [](testsupport::TTeamDatabase& team) {
             TTeamSearches::Connect(team.conninfo + QStringLiteral(" password=Wr0ng-Secret-42"));
         },
         false},
        {"no password for the server that asks for one",
         [](testsupport::TTeamDatabase& team) {
             TTeamSearches::Connect(team.conninfo + QStringLiteral(" dbname=no_such_team"));
         },
         false},
        {"a database that is not there",
         [](testsupport::TTeamDatabase& team) {
             TTeamSearches::Connect(team.conninfo + QStringLiteral(" dbname=no_such_team password=") + team.password);
         },
         false},
        {"a newer schema",
         [](testsupport::TTeamDatabase& team) {
             team.Exec(QStringLiteral("UPDATE public.velmora_schema SET version = 99"));
             TTeamSearches::Connect(team.conninfo);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.attempt(database);
            ADD_FAILURE() << "no failure";
        } catch (const ETeamError& error) {
            EXPECT_EQ(dynamic_cast<const ETeamUnreachable*>(&error) != nullptr, c.unreachable)
                << error.Message().toStdString();
            // The server's own words, without its code or the place in its source.
            EXPECT_FALSE(error.Message().contains(QStringLiteral("LOCATION"))) << error.Message().toStdString();
            EXPECT_FALSE(error.Message().contains(QStringLiteral("28P01"))) << error.Message().toStdString();
        }
    }
}

} // namespace
