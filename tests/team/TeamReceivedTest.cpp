// How the team receives a run, against the tests' PostgreSQL server: a run that held its search by a
// claim counts only while the claim is still the search's, checked where the run is written; what is due
// is judged by when the team received its runs, by the server's clock, never by a desktop's; and a search
// is run in full once in so many days.
#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using teamtest::Card;
using teamtest::Delivery;
using teamtest::kSearch;
using testsupport::SharedPostgresServer;
using testsupport::TPostgresSession;

const QString kCard = QStringLiteral("https://velmora.example/v/1");
const QString kAnna = QStringLiteral("anna@a");

class TeamReceivedTest : public teamtest::TTeamStoreFixture {
protected:
    void SetUp() override {
        TTeamStoreFixture::SetUp();
        Reconnect();
        searches->Add(kSearch, kAnna);
    }

    void Reconnect() {
        searches = TTeamSearches::Connect(database.conninfo);
        store = TTeamStore::Connect(database.conninfo);
    }

    // The server's now() shadowed for the team's role, as a server whose clock moved on would give it;
    // connections made after this see it.
    void ShiftServersNow(const QString& shift) {
        database.Exec(QStringLiteral("CREATE OR REPLACE FUNCTION public.now() RETURNS timestamptz LANGUAGE sql AS "
                                     "$$ SELECT pg_catalog.now() %1 $$; "
                                     "ALTER ROLE \"%2\" SET search_path = public, pg_catalog")
                          .arg(shift, database.role));
        Reconnect();
    }

    // A run of kSearch at `at` by the desktop's clock, under `token` (0: the user's own run): its
    // delivery of kCard with `title`, and its complete sight of the search.
    TTeamDelivery RunDelivery(const QDateTime& at, qint64 token, const QString& title = QStringLiteral("Сварщик")) {
        TTeamDelivery delivery = Delivery(at, {Card(kCard, title)}, kAnna);
        delivery.tag.token = token;
        return delivery;
    }
    static TTeamObservation RunObservation(const TTeamDelivery& delivery, bool full = false) {
        TTeamObservation observation{delivery.tag, kSearch, delivery.run.startedAt, {kCard}};
        observation.full = full;
        return observation;
    }

    QString Title() { return store->Cards(kSearch).value(kCard).VacName; }

    std::unique_ptr<TTeamSearches> searches;
    std::unique_ptr<TTeamStore> store;
};

// A run whose claim another claim has replaced, or whose search left the list, is not the team's run:
// no `runs` row and no complete run, so the search stays due; its cards reach the team's list all the
// same. Its push is done (false), not failed: the outbox lets it go.
TEST_F(TeamReceivedTest, ARunCountsOnlyWhileItsClaimIsStillTheSearchs) {
    struct TCase {
        const char* name;
        const char* meanwhile; // SQL between the claim and the push
        bool counted;
    };
    const TCase cases[] = {
        {"still the search's claim", "", true},
        {"released, and nobody has claimed it since", "UPDATE team_searches SET held_by = NULL, held_until = NULL",
         true},
        {"claimed by another since", "UPDATE team_searches SET token = nextval('search_claims'), held_by = 'boris@b'",
         false},
        {"the claim's lease ran out and another took it",
         "UPDATE team_searches SET token = token + 1000, held_until = now() + interval '1 minute'", false},
        {"removed from the list", "DELETE FROM team_searches", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        database.Exec(QStringLiteral("DELETE FROM team_searches; DELETE FROM runs; DELETE FROM observations; "
                                     "DELETE FROM vacancies; DELETE FROM seen_cards"));
        searches->Add(kSearch, kAnna);
        const std::optional<TTeamClaim> claim = searches->ClaimDue(20, {}, kAnna);
        ASSERT_TRUE(claim.has_value());
        if (*c.meanwhile)
            database.Exec(QString::fromLatin1(c.meanwhile));

        const TTeamDelivery delivery = RunDelivery(QDateTime::currentDateTimeUtc(), claim->token);
        EXPECT_EQ(store->Push(delivery), c.counted);
        EXPECT_EQ(store->PushObservation(RunObservation(delivery)), c.counted);
        EXPECT_EQ(Count(QStringLiteral("runs")), c.counted ? 1 : 0);
        EXPECT_EQ(Count(QStringLiteral("observations")), c.counted ? 1 : 0);
        // The stale run's cards and sightings are the team's all the same.
        EXPECT_EQ(Title(), QStringLiteral("Сварщик"));
        EXPECT_EQ(Count(QStringLiteral("seen_cards")), 1);
        if (std::string_view(c.name) != "removed from the list") {
            EXPECT_EQ(searches->List()[0].due, !c.counted);
        }
        // Pushed again, as an outbox that did not hear back would: nothing more.
        EXPECT_FALSE(store->Push(delivery));
        EXPECT_EQ(Count(QStringLiteral("runs")), c.counted ? 1 : 0);
    }
}

// The check holds until the write: a claim under way when the push comes is waited for, and wins.
TEST_F(TeamReceivedTest, AClaimUnderWayWhenThePushComesWinsOverIt) {
    const std::optional<TTeamClaim> claim = searches->ClaimDue(20, {}, kAnna);
    ASSERT_TRUE(claim.has_value());
    TPostgresSession boris(SharedPostgresServer().SuperConnInfo(database.db));
    boris.Exec(QStringLiteral("BEGIN; UPDATE team_searches SET token = nextval('search_claims'), held_by = 'boris@b'"));
    const TTeamDelivery delivery = RunDelivery(QDateTime::currentDateTimeUtc(), claim->token);
    std::future<bool> pushed = std::async(std::launch::async, [&] { return store->Push(delivery); });
    EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the push did not wait for the claim";
    boris.Exec(QStringLiteral("COMMIT"));
    EXPECT_FALSE(pushed.get());
    EXPECT_EQ(Count(QStringLiteral("runs")), 0);
    EXPECT_EQ(Title(), QStringLiteral("Сварщик"));
}

// A push the server cannot check fails whole and is kept to be pushed again; by then another desktop has
// claimed the search, and the run does not count.
TEST_F(TeamReceivedTest, ARunWhoseClaimCannotBeCheckedNeverCounts) {
    const std::optional<TTeamClaim> claim = searches->ClaimDue(20, {}, kAnna);
    ASSERT_TRUE(claim.has_value());
    const TTeamDelivery delivery = RunDelivery(QDateTime::currentDateTimeUtc(), claim->token);
    SharedPostgresServer().Stop();
    EXPECT_THROW(store->Push(delivery), ETeamError);
    EXPECT_THROW(store->PushObservation(RunObservation(delivery)), ETeamError);
    SharedPostgresServer().Start();
    database.Exec(QStringLiteral("UPDATE team_searches SET token = nextval('search_claims'), held_by = 'boris@b'"));
    Reconnect();
    EXPECT_FALSE(store->Push(delivery));
    EXPECT_FALSE(store->PushObservation(RunObservation(delivery)));
    EXPECT_EQ(Count(QStringLiteral("runs")), 0);
    EXPECT_EQ(Count(QStringLiteral("observations")), 0);
    EXPECT_TRUE(searches->List()[0].due);
}

// A desktop clock a day off, either way, changes nothing the team decides: a search it collected is
// collected now and due a day later by the server's clock, and its card values give way to the next
// delivery. Both for a run of the user's own and for one under a claim, which the team receives at the
// claim's time.
TEST_F(TeamReceivedTest, ADesktopClockADayOffChangesNothing) {
    for (const qint64 offDays : {1, -1}) {
        for (const bool claimed : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 day, %2").arg(offDays).arg(claimed ? "claimed" : "own").toStdString());
            database.Exec(QStringLiteral("DROP FUNCTION IF EXISTS public.now(); DELETE FROM team_searches; "
                                         "DELETE FROM runs; DELETE FROM observations; DELETE FROM vacancies; "
                                         "DELETE FROM seen_cards"));
            Reconnect();
            searches->Add(kSearch, kAnna);
            qint64 token = 0;
            if (claimed) {
                const std::optional<TTeamClaim> claim = searches->ClaimDue(20, {}, kAnna);
                ASSERT_TRUE(claim.has_value());
                token = claim->token;
            }
            const QDateTime desktopNow = QDateTime::currentDateTimeUtc().addDays(offDays);
            const TTeamDelivery delivery = RunDelivery(desktopNow, token, QStringLiteral("Сварщик"));
            EXPECT_TRUE(store->Push(delivery));
            EXPECT_TRUE(store->PushObservation(RunObservation(delivery)));
            if (claimed) {
                EXPECT_EQ(database.Exec(QStringLiteral("SELECT (SELECT received_at FROM runs) = claimed_at, "
                                                       "(SELECT received_at FROM observations) = claimed_at "
                                                       "FROM team_searches")),
                          (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t")}}));
            }

            // Collected ("собран") today, whatever the desktop's date said.
            EXPECT_FALSE(searches->List()[0].due);
            EXPECT_FALSE(searches->ClaimDue(20, {}, kAnna).has_value());
            // What the run saw is judged as the latest complete run's, not as a sight before it.
            const TTeamSightings sightings = store->Sightings(kSearch);
            EXPECT_EQ(sightings.lastSeen.value(kCard), sightings.latestComplete);
            EXPECT_LE(sightings.latestComplete, QDateTime::currentDateTimeUtc());

            // A delivery by a right clock after it takes the card's values.
            EXPECT_TRUE(store->Push(RunDelivery(QDateTime::currentDateTimeUtc(), 0, QStringLiteral("Сварщик 5р"))));
            EXPECT_EQ(Title(), QStringLiteral("Сварщик 5р"));
            EXPECT_NE(store->Runs(kSearch).value(0).runId, delivery.tag.runId) << "the newest delivery comes first";

            // The next morning, by the server's clock, it is due again ("ждёт").
            ShiftServersNow(QStringLiteral("+ interval '21 hours'"));
            EXPECT_TRUE(searches->List()[0].due);
            EXPECT_TRUE(searches->ClaimDue(20, {}, kAnna).has_value());
        }
    }
}

// A claim says whether the run should ask for every card: when the team's last full complete run of the
// search was received longer ago than the days given (less the daily timer's slack), or there has been
// none; a run that asked only for new cards does not count, and 0 days never asks for a full one.
TEST_F(TeamReceivedTest, AClaimIsFullWhenTheLastFullRunIsOlderThanTheDaysGiven) {
    struct TCase {
        const char* name;
        std::optional<double> fullHoursAgo;  // the last full complete run, received then; none: never
        std::optional<double> otherHoursAgo; // the last only-new complete run
        int fullEveryDays;
        bool full;
    };
    const TCase cases[] = {
        {"never run", std::nullopt, std::nullopt, 7, true},
        {"only only-new runs", std::nullopt, 25, 7, true},
        {"a full run two days ago", 48, 25, 7, false},
        {"a full run a week ago, the timer a little early", 7 * 24 - 1, 25, 7, true},
        {"a full run six and a half days ago", 6.5 * 24, 25, 7, false},
        {"a full run eight days ago", 8 * 24, 25, 7, true},
        {"a full run yesterday, every day", 25, std::nullopt, 1, true},
        {"never run, but full runs are off", std::nullopt, std::nullopt, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        database.Exec(QStringLiteral("DELETE FROM team_searches; DELETE FROM observations"));
        searches->Add(kSearch, kAnna);
        QDateTime lastFull;
        for (const auto& [hoursAgo, full] : {std::pair{c.fullHoursAgo, true}, std::pair{c.otherHoursAgo, false}}) {
            if (!hoursAgo)
                continue;
            const TTeamDelivery delivery = RunDelivery(QDateTime::currentDateTimeUtc(), 0);
            ASSERT_TRUE(store->PushObservation(RunObservation(delivery, full)));
            const QList<QStringList> received = database.Exec(
                QStringLiteral("UPDATE observations SET received_at = now() - %1 * interval '1 second' WHERE "
                               "run_id = '%2' RETURNING (extract(epoch FROM received_at) * 1000)::bigint")
                    .arg(qint64(*hoursAgo * 3600))
                    .arg(delivery.tag.runId));
            if (full)
                lastFull = teamtest::UtcMs(received[0][0]);
        }
        EXPECT_EQ(searches->List(0)[0].lastFull, lastFull);
        const std::optional<TTeamClaim> claim =
            searches->ClaimDue(0, {}, kAnna, TTeamSearches::kLeaseMs, c.fullEveryDays);
        ASSERT_TRUE(claim.has_value());
        EXPECT_EQ(claim->full, c.full);
    }
}

} // namespace
