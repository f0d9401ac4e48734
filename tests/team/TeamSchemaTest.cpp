/*
 * Checks how the team store makes its PostgreSQL schema on first connect, brings a database left
 * by any earlier schema version up to this one with its rows, and refuses a newer one. Older
 * databases are rebuilt by replaying each version's SQL, under the team's role, as its program ran
 * it. Connect then upgrades them, and the result is compared with kSchemaNow, a flat list of every
 * public table's columns followed by every index. The concurrency tests start six client threads
 * at the same moment; one of them holds `runs` locked until all six wait, so the clients overlap
 * and a step taken twice would show as a failure. A step that fails must leave the version number,
 * the tables and the rows as they were.
 */
#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "support/TestWait.h"
#include "team/TeamPace.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using teamtest::At;
using teamtest::Card;
using teamtest::Delivery;
using teamtest::kSearch;
using teamtest::TStoredCard;
using testsupport::SharedPostgresServer;
using testsupport::TPostgresSession;

// The schema of this version, whichever road led to it.
const QStringList kSchemaNow = {
    QStringLiteral(
        "observations(run_id:uuid not null, search:text not null, start:timestamp with time zone not null, "
        "by:text not null, links:integer not null, received_at:timestamp with time zone not null, full_run:boolean not "
        "null default false, open_rows:integer, new_rows:integer, changed_rows:integer, closed_rows:integer, "
        "median_from:double precision, median_to:double precision, currency:text)"),
    QStringLiteral("runs(run_id:uuid not null, search:text not null, start:timestamp with time zone, end:timestamp "
                   "with time zone, rows:integer not null, new:integer not null, changed:integer not null, by:text "
                   "not null, closed:integer not null default 0, received_at:timestamp with time zone not null)"),
    QStringLiteral("seen_cards(search:text not null, card_url:text not null, last_seen:timestamp with time zone not "
                   "null)"),
    QStringLiteral("site_pace(host:text not null, next_at:timestamp with time zone not null, held_until:timestamp "
                   "with time zone, held_by:text)"),
    QStringLiteral("team_searches(search:text not null, position:bigint not null, added_by:text not null, "
                   "added_at:timestamp with time zone not null, held_by:text, held_until:timestamp with time zone, "
                   "token:bigint, claimed_at:timestamp with time zone)"),
    QStringLiteral("vacancies(search:text not null, card_url:text not null, title:text not null, company:text not "
                   "null, duties:text not null, salary:text not null, contact:text not null, phone:text not null, "
                   "email:text not null, first_delivered:timestamp with time zone not null, last_delivered:timestamp "
                   "with time zone not null, first_by:text not null, last_by:text not null)"),
    QStringLiteral("velmora_schema(version:integer not null)"),
    QStringLiteral("CREATE UNIQUE INDEX observations_pkey ON public.observations USING btree (run_id)"),
    QStringLiteral("CREATE INDEX observations_search_received ON public.observations USING btree (search, "
                   "received_at)"),
    QStringLiteral("CREATE INDEX observations_search_start ON public.observations USING btree (search, start)"),
    QStringLiteral("CREATE UNIQUE INDEX runs_pkey ON public.runs USING btree (run_id)"),
    QStringLiteral("CREATE INDEX runs_search_end ON public.runs USING btree (search, \"end\")"),
    QStringLiteral("CREATE UNIQUE INDEX seen_cards_pkey ON public.seen_cards USING btree (search, card_url)"),
    QStringLiteral("CREATE UNIQUE INDEX site_pace_pkey ON public.site_pace USING btree (host)"),
    QStringLiteral("CREATE UNIQUE INDEX team_searches_pkey ON public.team_searches USING btree (search)"),
    QStringLiteral("CREATE UNIQUE INDEX vacancies_pkey ON public.vacancies USING btree (search, card_url)"),
};

// Each test gets its own database, its conninfo and the team's role from the fixture; these
// helpers build old schemas and read back the schema actually present.
class TeamSchemaTest : public teamtest::TTeamStoreFixture {
protected:
    // Every table of the default schema with its columns, and every index: what a program relies on.
    QStringList Schema() {
        // Tables come first, sorted by name, each written as name(column:type[ not null][ default
        // ...], ...) in column order; index definitions follow, sorted by index name. kSchemaNow
        // lists them in the same order, so the comparison goes entry by entry.
        QStringList schema;
        // information_schema spells timestamptz as "timestamp with time zone", which is why
        // kSchemaNow does too. ' default ' || NULL is NULL, so coalesce leaves columns with no
        // default bare; an identity column such as team_searches.position reports no
        // column_default, so it shows as "position:bigint not null".
        const QList<QStringList> tables = database.Exec(QStringLiteral(
            "SELECT table_name || '(' || string_agg(column_name || ':' || data_type || CASE WHEN is_nullable = 'NO' "
            "THEN ' not null' ELSE '' END || coalesce(' default ' || column_default, ''), ', ' ORDER BY "
            "ordinal_position) || ')' FROM information_schema.columns WHERE table_schema = 'public' GROUP BY "
            "table_name ORDER BY table_name"));
        for (const QStringList& table : tables)
            schema.append(table[0]);
        // Primary keys show here as their implicit unique indexes named <table>_pkey, which is why
        // kSchemaNow holds a CREATE UNIQUE INDEX for each table's key.
        const QList<QStringList> indexes = database.Exec(
            QStringLiteral("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY indexname"));
        for (const QStringList& index : indexes)
            schema.append(index[0]);
        return schema;
    }
    // WaitingClients is compared with this same count, so both must stay equal.
    static constexpr int kClients = 6;

    // Six clients connect at the same moment; what each failed with, if it did. `meanwhile` runs while
    // they connect.
    std::vector<std::optional<QString>> ConnectAtOnce(const std::function<void()>& meanwhile = {}) {
        // Each thread counts itself in and then spins until all six have, so their Connect calls
        // start as close together as the scheduler allows.
        std::atomic<int> ready{0};
        // Slot i is written only by thread i, and is read only after every thread has been joined.
        std::vector<std::optional<QString>> failures(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            // The lambdas capture ready, failures and the fixture by reference; all of them
            // outlive the threads, because the threads are joined before this returns.
            clients.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kClients)
                    std::this_thread::yield();
                try {
                    // The store is dropped at once: only whether connecting, and the schema work
                    // it does, throws matters here.
                    TTeamStore::Connect(database.conninfo);
                } catch (const ETeamError& error) {
                    failures[i] = error.Message();
                }
            });
        }
        // meanwhile runs on the calling thread while the clients are connecting, before any join;
        // the version 1 test uses it to release its lock only after every client is waiting.
        if (meanwhile)
            meanwhile();
        for (std::thread& client : clients)
            client.join();
        return failures;
    }
    // Counts the team role's backends blocked on a lock, whether behind the held `runs` table or
    // behind another client's upgrade.
    int WaitingClients() {
        return database
            .Exec(QStringLiteral(
                      "SELECT count(*) FROM pg_stat_activity WHERE usename = '%1' AND wait_event_type = 'Lock'")
                      .arg(database.role))[0][0]
            .toInt();
    }
    // velmora_schema keeps a single row, so a sound result is one row of one column.
    QList<QStringList> Version() { return database.Exec(QStringLiteral("SELECT version FROM public.velmora_schema")); }

    // The tables as the program of schema version 1 made them, in its words, by the team's role, with
    // a few of its rows.
    void MakeVersion1() {
        // Made under SET ROLE so that the team's role owns the tables, as it would when the
        // version 1 program made them; the UTF8 client encoding lets the Cyrillic values in the
        // rows arrive unchanged.
        database.Exec(QStringLiteral("SET client_encoding = 'UTF8'; SET ROLE \"%1\";").arg(database.role) +
                      QString::fromUtf8(kVersion1Tables) + QString::fromUtf8(kVersion1Rows));
    }

    // The tables as the program of schema version `version` made them, with version 1's rows.
    void MakeVersion(int version) {
        // Versions build up: version 3, for example, is version 1's tables and rows, then step 2,
        // then step 3. Each step sets the role again, so the tables and the sequence it adds
        // belong to the team's role too.
        MakeVersion1();
        if (version >= 2)
            database.Exec(QStringLiteral("SET ROLE \"%1\";").arg(database.role) + QString::fromUtf8(kVersion2Step));
        if (version >= 3)
            database.Exec(QStringLiteral("SET ROLE \"%1\";").arg(database.role) + QString::fromUtf8(kVersion3Step));
        if (version >= 4)
            database.Exec(QStringLiteral("SET ROLE \"%1\";").arg(database.role) + QString::fromUtf8(kVersion4Step));
        if (version >= 5)
            database.Exec(QStringLiteral("SET ROLE \"%1\";").arg(database.role) + QString::fromUtf8(kVersion5Step));
    }

    // Version 1's rows, read and pushed to through the upgraded tables.
    void ExpectUpgradedWithTheirData() {
        // Connecting is what runs the missing steps.
        auto store = TTeamStore::Connect(database.conninfo);
        EXPECT_EQ(Version(), (QList<QStringList>{{QString::number(TTeamStore::kSchemaVersion)}}));
        EXPECT_EQ(Schema(), kSchemaNow);
        EXPECT_EQ(store->Cards(kSearch), Version1Cards());
        // The first and last deliverers and delivery times of the first card come through the
        // upgrade unchanged from its version 1 row.
        EXPECT_EQ(Stored(QStringLiteral("https://velmora.example/v/1")),
                  (TStoredCard{QStringLiteral("ann@a"), QStringLiteral("bob@b"), At(1), At(2)}));
        // The runs delivered before closed cards were counted have closed none.
        EXPECT_EQ(store->Runs(kSearch), Version1Runs());
        // Those delivered before the team kept the server's time of each were received at their end.
        EXPECT_EQ(database.Exec(QStringLiteral("SELECT count(*) FROM runs WHERE received_at = \"end\"")),
                  (QList<QStringList>{{QStringLiteral("2")}}));
        // No complete run has reported what it saw yet: nothing can be judged closed.
        const TTeamSightings sightings = store->Sightings(kSearch);
        // The cards are read back exactly as version 1 stored them, while lastSeen stays empty
        // because the old rows carry no sightings.
        EXPECT_EQ(sightings.cards, Version1Cards());
        EXPECT_TRUE(sightings.lastSeen.isEmpty());
        EXPECT_FALSE(sightings.latestComplete.isValid());

        // The upgraded tables take both kinds of push.
        TTeamObservation observation{{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("cyd@c")},
                                     kSearch,
                                     At(10),
                                     {QStringLiteral("https://velmora.example/v/1")}};
        // The figures go into the observation row; the trend row below must return them in the
        // same order.
        observation.figures = TRunFigures{7, 2, 1, 3, 45000.5, 90000, QStringLiteral("RUB")};
        EXPECT_TRUE(store->PushObservation(observation));
        const QList<TTeamTrendRow> trend = store->Trend(kSearch);
        ASSERT_EQ(trend.size(), 1);
        // receivedAt is the server's time of receipt, which the test cannot know, so it is taken
        // from the result on both sides and only the figures are checked.
        EXPECT_EQ(trend[0], (TTeamTrendRow{trend[0].receivedAt, 7, 2, 1, 3, 45000.5, 90000, QStringLiteral("RUB")}));
        // A delivery alone adds no sighting: lastSeen keeps only the card the observation saw, at
        // the observation's start.
        EXPECT_TRUE(store->Push(Delivery(At(11), {Card(QStringLiteral("https://velmora.example/v/3"), {})})));
        EXPECT_EQ(store->Sightings(kSearch).lastSeen,
                  (QHash<QString, QDateTime>{{QStringLiteral("https://velmora.example/v/1"), At(10)}}));
        // The two version 1 runs plus the delivery just pushed make three.
        EXPECT_EQ(Count(QStringLiteral("runs")), 3);
        // And the team's pace.
        EXPECT_EQ(TTeamPace::Connect(database.conninfo)->Take(QStringLiteral("www.velmora.ru"), 1000).waitUs, 0);
        // And the team's searches: the search met its complete run above, and is claimed by number.
        auto searches = TTeamSearches::Connect(database.conninfo);
        // Add succeeds: upgrades from below version 4 create team_searches, and from version 4 on
        // it starts empty.
        EXPECT_TRUE(searches->Add(kSearch, QStringLiteral("cyd@c")));
        // lastStart comes from the observation pushed above, whose start was At(10).
        EXPECT_EQ(searches->List()[0].lastStart, At(10));
        const std::optional<TTeamClaim> claim = searches->ClaimDue(0, {}, QStringLiteral("cyd@c"));
        ASSERT_TRUE(claim.has_value());
        // Tokens come from the search_claims sequence, so the first claim gets a positive number.
        EXPECT_GT(claim->token, 0);
        EXPECT_TRUE(searches->Holds(*claim));
    }

    // The step of version 5, as its program took it.
    static constexpr const char* kVersion5Step = R"sql(
ALTER TABLE public.runs ADD COLUMN IF NOT EXISTS received_at timestamptz;
UPDATE public.runs SET start = least(start, now()), "end" = least("end", now()) WHERE start > now() OR "end" > now();
UPDATE public.runs SET received_at = least(coalesce("end", start, now()), now()) WHERE received_at IS NULL;
ALTER TABLE public.runs ALTER COLUMN received_at SET NOT NULL;
ALTER TABLE public.observations ADD COLUMN IF NOT EXISTS received_at timestamptz,
    ADD COLUMN IF NOT EXISTS full_run boolean NOT NULL DEFAULT false;
UPDATE public.observations SET start = least(start, now()) WHERE start > now();
UPDATE public.observations SET received_at = start WHERE received_at IS NULL;
ALTER TABLE public.observations ALTER COLUMN received_at SET NOT NULL;
CREATE INDEX IF NOT EXISTS observations_search_received ON public.observations (search, received_at);
UPDATE public.seen_cards SET last_seen = now() WHERE last_seen > now();
UPDATE public.vacancies SET first_delivered = least(first_delivered, now()), last_delivered = now()
WHERE last_delivered > now();
ALTER TABLE public.team_searches ADD COLUMN IF NOT EXISTS claimed_at timestamptz;
UPDATE public.velmora_schema SET version = 5;
)sql";
    // The step of version 4, as its program took it.
    static constexpr const char* kVersion4Step = R"sql(
CREATE SEQUENCE public.search_claims;
CREATE TABLE public.team_searches (
    search text PRIMARY KEY,
    position bigint GENERATED ALWAYS AS IDENTITY,
    added_by text NOT NULL,
    added_at timestamptz NOT NULL,
    held_by text,
    held_until timestamptz,
    token bigint
);
UPDATE public.velmora_schema SET version = 4;
)sql";
    // The step of version 3, as its program took it.
    static constexpr const char* kVersion3Step = R"sql(
CREATE TABLE public.site_pace (
    host text PRIMARY KEY,
    next_at timestamptz NOT NULL,
    held_until timestamptz,
    held_by text
);
UPDATE public.velmora_schema SET version = 3;
)sql";

    // Version 2 adds observations and seen_cards and gives runs a closed column with default 0,
    // which is why the upgraded version 1 runs report none closed.
    static constexpr const char* kVersion2Step = R"sql(
CREATE TABLE public.observations (
    run_id uuid PRIMARY KEY,
    search text NOT NULL,
    start timestamptz NOT NULL,
    by text NOT NULL,
    links integer NOT NULL
);
CREATE INDEX observations_search_start ON public.observations (search, start);
CREATE TABLE public.seen_cards (
    search text NOT NULL,
    card_url text NOT NULL,
    last_seen timestamptz NOT NULL,
    PRIMARY KEY (search, card_url)
) WITH (fillfactor = 50);
ALTER TABLE public.runs ADD COLUMN closed integer NOT NULL DEFAULT 0;
UPDATE public.velmora_schema SET version = 2;
)sql";

    // In version 1 the runs' start and end may be null, and there is no time of receipt; the
    // schema table starts at 1.
    static constexpr const char* kVersion1Tables = R"sql(
CREATE TABLE public.vacancies (
    search text NOT NULL,
    card_url text NOT NULL,
    title text NOT NULL,
    company text NOT NULL,
    duties text NOT NULL,
    salary text NOT NULL,
    contact text NOT NULL,
    phone text NOT NULL,
    email text NOT NULL,
    first_delivered timestamptz NOT NULL,
    last_delivered timestamptz NOT NULL,
    first_by text NOT NULL,
    last_by text NOT NULL,
    PRIMARY KEY (search, card_url)
);
CREATE TABLE public.runs (
    run_id uuid PRIMARY KEY,
    search text NOT NULL,
    start timestamptz,
    "end" timestamptz,
    rows integer NOT NULL,
    new integer NOT NULL,
    changed integer NOT NULL,
    by text NOT NULL
);
CREATE INDEX runs_search_end ON public.runs (search, "end");
CREATE TABLE public.velmora_schema (version integer NOT NULL);
INSERT INTO public.velmora_schema (version) VALUES (1);
)sql";

    // Two cards and two runs of the same search; the second card's salary is empty. Both runs have
    // an end, so step 5's coalesce sets their received_at to that end, which the count of two
    // checks.
    static constexpr const char* kVersion1Rows = R"sql(
INSERT INTO public.vacancies VALUES
    ('https://velmora.example/vacancies?q=svarshchik', 'https://velmora.example/v/1', 'Сварщик', 'ООО Ромашка',
     'варить', '100 000', 'Иванов И.И.', '+7 900 000-00-00', 'hr@romashka.example',
     '2026-03-01 10:01:00.123+00', '2026-03-01 10:02:00.123+00', 'ann@a', 'bob@b'),
    ('https://velmora.example/vacancies?q=svarshchik', 'https://velmora.example/v/2', 'Токарь', 'ООО Ромашка',
     'варить', '', 'Иванов И.И.', '+7 900 000-00-00', 'hr@romashka.example',
     '2026-03-01 10:02:00.123+00', '2026-03-01 10:02:00.123+00', 'bob@b', 'bob@b');
INSERT INTO public.runs VALUES
    ('5d1c2f7a-3e4b-4c6d-8e9f-0a1b2c3d4e5f', 'https://velmora.example/vacancies?q=svarshchik',
     '2026-03-01 09:59:30.123+00', '2026-03-01 10:01:00.123+00', 1, 1, 0, 'ann@a'),
    ('6e2d3a8b-4f5c-4d7e-9fa0-1b2c3d4e5f60', 'https://velmora.example/vacancies?q=svarshchik',
     '2026-03-01 10:00:30.123+00', '2026-03-01 10:02:00.123+00', 2, 1, 1, 'bob@b');
)sql";

    // What the rows above hold, as this program reads them.
    static TTeamCards Version1Cards() {
        // The second row holds an empty salary, so the expected card's Salary is cleared to match
        // it.
        VacancyRow second = Card(QStringLiteral("https://velmora.example/v/2"), QStringLiteral("Токарь"));
        second.Salary.clear();
        return {{QStringLiteral("https://velmora.example/v/1"),
                 Card(QStringLiteral("https://velmora.example/v/1"), QStringLiteral("Сварщик"))},
                {second.CardUrl, second}};
    }
    // Bob's run, which ended later, comes first; the 0 after the new and changed counts is the
    // closed default added by step 2.
    static QList<TTeamRun> Version1Runs() {
        return {{QStringLiteral("6e2d3a8b-4f5c-4d7e-9fa0-1b2c3d4e5f60"), kSearch, At(0).addSecs(30), At(2), 2, 1, 1, 0,
                 QStringLiteral("bob@b")},
                {QStringLiteral("5d1c2f7a-3e4b-4c6d-8e9f-0a1b2c3d4e5f"), kSearch, At(-1).addSecs(30), At(1), 1, 1, 0, 0,
                 QStringLiteral("ann@a")}};
    }
};

// The first Connect on an empty schema makes every table; a later Connect must change nothing.
TEST_F(TeamSchemaTest, MakesTheTablesAtFirstUseOnce) {
    TTeamStore::Connect(database.conninfo);
    EXPECT_EQ(Version(), (QList<QStringList>{{QString::number(TTeamStore::kSchemaVersion)}}));
    EXPECT_EQ(Schema(), kSchemaNow);
    // A second client finds the tables made and leaves them as they are.
    TTeamStore::Connect(database.conninfo)->Push(Delivery(At(0), {Card(QStringLiteral("u1"), QStringLiteral("t"))}));
    TTeamStore::Connect(database.conninfo);
    EXPECT_EQ(Count(QStringLiteral("velmora_schema")), 1);
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 1);
}

// Every earlier version's database, as its program left it, comes up to this version with its data.
TEST_F(TeamSchemaTest, UpgradesADatabaseOfEveryEarlierVersionAndKeepsItsData) {
    // Runs once for each version below this one, the oldest first.
    for (int from = 1; from < TTeamStore::kSchemaVersion; ++from) {
        SCOPED_TRACE(from);
        // The public schema is dropped and made again, owned by the team's role, so that each
        // round starts empty; the warning level hides the CASCADE notices.
        database.Exec(QStringLiteral("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA "
                                     "public AUTHORIZATION \"%1\"")
                          .arg(database.role));
        MakeVersion(from);
        ExpectUpgradedWithTheirData();
    }
}

// A complete run recorded before the team kept its figures shows in the trend what its delivery (the
// same run id in `runs`) gives, and nothing more.
TEST_F(TeamSchemaTest, AnOlderCompleteRunsTrendRowComesFromItsDelivery) {
    // Starts at 2 because observations only exists from version 2 on.
    for (int from = 2; from < TTeamStore::kSchemaVersion; ++from) {
        SCOPED_TRACE(from);
        database.Exec(QStringLiteral("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA "
                                     "public AUTHORIZATION \"%1\"")
                          .arg(database.role));
        MakeVersion(from);
        // An observation of bob's version 1 run, with no figures. From version 5 on received_at is
        // NOT NULL, so it is given, as bob's run end; below that, step 5 fills it with start.
        database.Exec(QStringLiteral("SET ROLE \"%1\"; INSERT INTO observations (run_id, search, start, by, links%2) "
                                     "VALUES ('6e2d3a8b-4f5c-4d7e-9fa0-1b2c3d4e5f60', "
                                     "'https://velmora.example/vacancies?q=svarshchik', '2026-03-01 10:00:30.123+00', "
                                     "'bob@b', 2%3)")
                          .arg(database.role, from >= 5 ? QStringLiteral(", received_at") : QString(),
                               from >= 5 ? QStringLiteral(", '2026-03-01 10:02:00.123+00'") : QString()));
        auto store = TTeamStore::Connect(database.conninfo);
        // Below version 5 the row is received at its start, At(0) plus 30 seconds; from version 5
        // it is At(2). New 1, changed 1 and closed 0 come from bob's row in runs, while open rows
        // and medians stay empty.
        const QDateTime received = from >= 5 ? At(2) : At(0).addSecs(30);
        EXPECT_EQ(store->Trend(kSearch),
                  (QList<TTeamTrendRow>{{received, std::nullopt, 1, 1, 0, std::nullopt, std::nullopt, QString()}}));
    }
}

// A desktop whose clock was years ahead left times the server has not reached: they come back to the
// present, so that its values and sightings give way to the next run's, and its complete run counts as
// received no later than now.
TEST_F(TeamSchemaTest, TimesAheadOfTheServersClockComeBackToItsPresent) {
    // A version 4 database gets rows far ahead of the server's clock, so the upgrade to this
    // version must bring them back.
    MakeVersion(4);
    database.Exec(
        QStringLiteral(
            "SET ROLE \"%1\"; "
            "UPDATE vacancies SET last_delivered = '2036-01-01 00:00+00' WHERE card_url = "
            "'https://velmora.example/v/1'; "
            "INSERT INTO observations VALUES ('7f3e4b9c-5a6d-4e8f-a0b1-2c3d4e5f6071', "
            "'https://velmora.example/vacancies?q=svarshchik', '2036-01-01 00:00+00', 'bob@b', 1); "
            "INSERT INTO seen_cards VALUES ('https://velmora.example/vacancies?q=svarshchik', "
            "'https://velmora.example/v/1', '2036-01-01 00:00+00'); "
            "INSERT INTO runs VALUES ('7f3e4b9c-5a6d-4e8f-a0b1-2c3d4e5f6071', "
            "'https://velmora.example/vacancies?q=svarshchik', '2036-01-01 00:00+00', '2036-01-01 00:01+00', 1, 0, 1, "
            "'bob@b', 0)")
            .arg(database.role));
    auto store = TTeamStore::Connect(database.conninfo);
    // Step 5 clamps every future time to now(), and now() is fixed for the whole transaction: the
    // seen card's last_seen therefore equals the observation's clamped start, the observation's
    // received_at equals its start, the run's end stays no earlier than its start with received_at
    // set to its end, and the card's first_delivered keeps its past value.
    EXPECT_EQ(
        database.Exec(QStringLiteral(
            "SELECT (SELECT last_delivered <= now() AND first_delivered = '2026-03-01 10:01:00.123+00' FROM "
            "vacancies WHERE card_url = 'https://velmora.example/v/1'), (SELECT start <= now() AND received_at "
            "= start FROM observations), (SELECT last_seen = (SELECT start FROM observations) FROM seen_cards), "
            "(SELECT \"end\" <= now() AND start <= \"end\" AND received_at = \"end\" FROM runs "
            "WHERE by = 'bob@b' AND rows = 1 AND changed = 1)")),
        (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")}}));
    // A delivery stamped one second ahead of the desktop's now is later than the clamped
    // last_delivered, so it takes the card's values; an unclamped far-future time would have
    // outranked it.
    EXPECT_TRUE(
        store->Push(Delivery(QDateTime::currentDateTimeUtc().addSecs(1),
                             {Card(QStringLiteral("https://velmora.example/v/1"), QStringLiteral("Сварщик 5р"))})));
    EXPECT_EQ(store->Cards(kSearch).value(QStringLiteral("https://velmora.example/v/1")).VacName,
              QStringLiteral("Сварщик 5р"));
}

// Six clients connect to an empty schema at once; only one can make the tables, and none of the
// others may fail because of it.
TEST_F(TeamSchemaTest, ClientsConnectingToAFreshDatabaseAtOnceAllSucceed) {
    for (const std::optional<QString>& failure : ConnectAtOnce())
        EXPECT_FALSE(failure.has_value()) << failure->toStdString();
    EXPECT_EQ(Version(), (QList<QStringList>{{QString::number(TTeamStore::kSchemaVersion)}}));
    EXPECT_EQ(Schema(), kSchemaNow);
}

TEST_F(TeamSchemaTest, ClientsConnectingToAVersion1DatabaseAtOnceUpgradeItOnce) {
    MakeVersion1();
    // The upgrade is short: to be sure that every client is under way before the first has finished,
    // `runs` is held until all of them wait, for the table or for their turn.
    TPostgresSession holder(SharedPostgresServer().SuperConnInfo(database.db));
    // An ACCESS EXCLUSIVE lock blocks any access to runs, so every client's upgrade stops at it
    // until the COMMIT.
    holder.Exec(QStringLiteral("BEGIN; LOCK TABLE public.runs IN ACCESS EXCLUSIVE MODE"));
    bool allWaited = false;
    const auto failures = ConnectAtOnce([&] {
        // WaitUntil polls until six of the role's backends wait on a lock; allWaited records
        // whether that happened before it gave up, and the COMMIT releases the lock in either case
        // so the threads can finish.
        allWaited = WaitUntil([&] { return WaitingClients() == kClients; });
        holder.Exec(QStringLiteral("COMMIT"));
    });
    EXPECT_TRUE(allWaited);
    // A step taken twice would fail: its tables and its column would be there already.
    for (const std::optional<QString>& failure : failures)
        EXPECT_FALSE(failure.has_value()) << failure->toStdString();
    EXPECT_EQ(Version(), (QList<QStringList>{{QString::number(TTeamStore::kSchemaVersion)}}));
    EXPECT_EQ(Schema(), kSchemaNow);
    // Version 1's runs come through the concurrent upgrade once each, unchanged.
    EXPECT_EQ(TTeamStore::Connect(database.conninfo)->Runs(kSearch), Version1Runs());
}

TEST_F(TeamSchemaTest, AStepThatFailsLeavesTheDatabaseAsItWas) {
    // Step 2 creates seen_cards, so a table already by that name makes the step fail.
    MakeVersion1();
    // A table of the team's own that happens to bear a name the upgrade needs.
    database.Exec(QStringLiteral("SET ROLE \"%1\"; CREATE TABLE public.seen_cards (note text); "
                                 "INSERT INTO public.seen_cards VALUES ('ours')")
                      .arg(database.role));
    // Connect reports the failed step as ETeamError.
    EXPECT_THROW(TTeamStore::Connect(database.conninfo), ETeamError);
    // The version stays at 1, observations, made earlier in the same step, is gone, runs has no
    // closed column and the team's own row is intact: the whole failed step was undone.
    EXPECT_EQ(Version(), (QList<QStringList>{{QStringLiteral("1")}}));
    EXPECT_EQ(database.Exec(QStringLiteral(
                  "SELECT to_regclass('public.observations') IS NULL, (SELECT count(*) FROM information_schema.columns "
                  "WHERE table_name = 'runs' AND column_name = 'closed'), (SELECT note FROM public.seen_cards)")),
              (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("0"), QStringLiteral("ours")}}));
    EXPECT_EQ(Count(QStringLiteral("vacancies")), 2);
    EXPECT_EQ(Count(QStringLiteral("runs")), 2);

    // Once the name is free, the same upgrade goes through.
    database.Exec(QStringLiteral("DROP TABLE public.seen_cards"));
    // Once the name is free, the same database upgrades in full, and its runs come through.
    auto store = TTeamStore::Connect(database.conninfo);
    EXPECT_EQ(Version(), (QList<QStringList>{{QString::number(TTeamStore::kSchemaVersion)}}));
    EXPECT_EQ(store->Runs(kSearch), Version1Runs());
}

TEST_F(TeamSchemaTest, RefusesANewerSchemaAndChangesNothing) {
    // A version one past what this program knows.
    const int newer = TTeamStore::kSchemaVersion + 1;
    // The table is made by the test's own connection, and the team's role may only read it, so the
    // program can learn the version but cannot change the table.
    database.Exec(QStringLiteral("CREATE TABLE velmora_schema (version integer); INSERT INTO velmora_schema "
                                 "VALUES (%1); GRANT SELECT ON velmora_schema TO %2")
                      .arg(newer)
                      .arg(database.role));
    try {
        TTeamStore::Connect(database.conninfo);
        FAIL() << "connected to a newer schema";
    } catch (const ETeamError& error) {
        // The message names both the database's schema version and the one this program knows.
        EXPECT_EQ(error.Message(), QStringLiteral("общая база создана более новой версией программы (версия схемы %1, "
                                                  "эта программа знает %2), обновите программу")
                                       .arg(newer)
                                       .arg(TTeamStore::kSchemaVersion));
    }
    // Neither vacancies nor runs was made and the version is untouched: the refusal comes before
    // any step is taken.
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT to_regclass('public.vacancies') IS NULL, "
                                           "to_regclass('public.runs') IS NULL, (SELECT version FROM velmora_schema)")),
              (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t"), QString::number(newer)}}));
}

} // namespace
