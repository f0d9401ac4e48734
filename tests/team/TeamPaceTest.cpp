// The team's one pace at a site, against the tests' PostgreSQL server: slots an interval apart by the
// server's clock whoever takes them, a hold that moves the next slot, and the limit of a wait for the
// server. Slots are read back from the table, so that spacing is checked on the server's own clock.
#include "team/TeamPace.h"
#include "TeamStoreFixture.h"
#include "support/PostgresServer.h"
#include "support/TestTime.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using testsupport::ScaledMs;
using testsupport::SharedPostgresServer;
using testsupport::TPostgresSession;

const QString kHost = QStringLiteral("www.velmora.ru");

class TeamPaceTest : public teamtest::TTeamStoreFixture {
protected:
    // The next slot the table holds for the host, in µs since the epoch by the server's clock.
    qint64 NextAtUs(const QString& host = kHost) {
        return database
            .Exec(QStringLiteral("SELECT (extract(epoch FROM next_at) * 1000000)::bigint FROM site_pace WHERE host = "
                                 "'%1'")
                      .arg(host))[0][0]
            .toLongLong();
    }

    // Three programs take slots in turn, faster than the interval: each slot lies right after the last,
    // whoever took it, and the wait each is told is its slot's distance from the server's time.
    void ExpectSlotsAnIntervalApart() {
        // Long, so that the slots stay back to back however slowly the statements go: none is waited for.
        constexpr int kIntervalMs = 1000;
        std::array<std::unique_ptr<TTeamPace>, 3> programs;
        for (auto& program : programs)
            program = TTeamPace::Connect(database.conninfo);
        // Started before the first slot is asked for: it measures at least what the server's clock moved.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QList<qint64> taken;
        for (int i = 0; i < 9; ++i) {
            const TTeamSlot slot = programs[i % 3]->Take(kHost, kIntervalMs);
            const qint64 elapsedUs = sinceFirst.nsecsElapsed() / 1000;
            taken.append(NextAtUs() - kIntervalMs * 1000);
            EXPECT_EQ(slot.atUs, taken.last()) << "slot " << i;
            if (i == 0) {
                EXPECT_EQ(slot.waitUs, 0);
            } else {
                EXPECT_EQ(taken[i] - taken[i - 1], kIntervalMs * 1000) << "slot " << i;
                // The server's time advanced by no more than the desktop's since the first slot.
                EXPECT_LE(slot.waitUs, i * kIntervalMs * 1000) << "slot " << i;
                EXPECT_GE(slot.waitUs, i * kIntervalMs * 1000 - elapsedUs) << "slot " << i;
            }
            EXPECT_FALSE(slot.hold.Holds());
        }
    }
};

TEST_F(TeamPaceTest, SlotsOfSeveralProgramsAreAnIntervalApartByTheServersClock) {
    ExpectSlotsAnIntervalApart();
    // Another host keeps a pace of its own.
    auto program = TTeamPace::Connect(database.conninfo);
    EXPECT_EQ(program->Take(QStringLiteral("other.example"), 200).waitUs, 0);
}

// The desktops' clocks play no part: with the server's clock an hour off from theirs, either way (its
// clock_timestamp() shadowed for the team's role), the slots and waits come out the same.
TEST_F(TeamPaceTest, AClockAnHourOffChangesNothing) {
    TTeamPace::Connect(database.conninfo);
    for (const char* shift : {"+ interval '1 hour'", "- interval '1 hour'"}) {
        SCOPED_TRACE(shift);
        database.Exec(
            QStringLiteral("DROP TABLE IF EXISTS site_pace, team_searches; DROP SEQUENCE IF EXISTS search_claims; "
                           "DROP FUNCTION IF EXISTS public.clock_timestamp(); "
                           "CREATE FUNCTION public.clock_timestamp() RETURNS timestamptz LANGUAGE sql AS "
                           "$$ SELECT pg_catalog.clock_timestamp() %1 $$; "
                           "ALTER ROLE \"%2\" SET search_path = public, pg_catalog")
                .arg(QLatin1String(shift), database.role));
        // The schema's steps from version 2 on make the tables again, owned by the team's role.
        database.Exec(QStringLiteral("UPDATE velmora_schema SET version = 2"));
        ExpectSlotsAnIntervalApart();
        EXPECT_NEAR(double(NextAtUs()) / 1e6,
                    double(QDateTime::currentMSecsSinceEpoch()) / 1e3 + (shift[0] == '+' ? 3600 : -3600), 60);
    }
}

TEST_F(TeamPaceTest, AHoldMovesTheTeamsNextSlotToItsEndAndTellsWhoAskedForIt) {
    auto anna = TTeamPace::Connect(database.conninfo);
    auto boris = TTeamPace::Connect(database.conninfo);
    EXPECT_FALSE(boris->Held(kHost).Holds()) << "no row for the host yet";
    anna->Take(kHost, 200);
    anna->Hold(kHost, 3.0, QStringLiteral("anna-run"));

    const TTeamHold held = boris->Held(kHost);
    EXPECT_EQ(held.by, QStringLiteral("anna-run"));
    EXPECT_LE(held.leftUs, 3000000);
    EXPECT_GT(held.leftUs, 3000000 - ScaledMs(1000) * 1000);
    const TTeamSlot slot = boris->Take(kHost, 200);
    EXPECT_EQ(NextAtUs() - 200000, held.untilUs) << "the slot lies at the hold's end";
    EXPECT_EQ(slot.hold.untilUs, held.untilUs);
    EXPECT_EQ(slot.hold.by, QStringLiteral("anna-run"));
    EXPECT_GE(slot.waitUs, slot.hold.leftUs);

    // A shorter hold meanwhile leaves the longer one standing; a longer one takes its place.
    boris->Hold(kHost, 1.0, QStringLiteral("boris-run"));
    EXPECT_EQ(anna->Held(kHost).untilUs, held.untilUs);
    EXPECT_EQ(anna->Held(kHost).by, QStringLiteral("anna-run"));
    boris->Hold(kHost, 10.0, QStringLiteral("boris-run"));
    const TTeamHold longer = anna->Held(kHost);
    EXPECT_GT(longer.untilUs, held.untilUs);
    EXPECT_EQ(longer.by, QStringLiteral("boris-run"));

    // A hold ends: the host takes slots at once again, and another host was never held.
    database.Exec(QStringLiteral("UPDATE site_pace SET held_until = clock_timestamp() - interval '1 second', "
                                 "next_at = clock_timestamp()"));
    EXPECT_FALSE(anna->Held(kHost).Holds());
    EXPECT_EQ(anna->Take(kHost, 200).waitUs, 0);
    EXPECT_FALSE(anna->Held(QStringLiteral("other.example")).Holds());
}

// Nothing the team's programs set lies further ahead than the ahead limit, so a row that does (the
// server's clock set back, a row written by hand) is broken: the next slot puts it back to the present
// and says so, and keeps a hold that is within the limit. Left as it was, it held every program of the
// team for as long as the row said: a hundred years.
TEST_F(TeamPaceTest, ARowBeyondTheAheadLimitIsStartedAfreshByTheNextSlot) {
    constexpr qint64 kLimitMs = 60000;
    constexpr int kIntervalMs = 200;
    const struct {
        const char* name;
        const char* nextAt;
        const char* heldUntil;
        bool repaired;
        // The slot's wait and the hold left after it, in seconds by the server's clock.
        double waitS;
        double holdS;
    } cases[] = {
        {"the next slot a hundred years ahead", "interval '100 years'", "NULL", true, 0, 0},
        {"a hold a hundred years ahead", "interval '0'", "interval '100 years'", true, 0, 0},
        {"both a hundred years ahead", "interval '100 years'", "interval '100 years'", true, 0, 0},
        {"the next slot just past the limit", "interval '61 seconds'", "NULL", true, 0, 0},
        {"a hold within the limit behind a broken slot", "interval '100 years'", "interval '20 seconds'", true, 20, 20},
        {"a queue and a hold within the limit", "interval '50 seconds'", "interval '20 seconds'", false, 50, 20},
    };
    auto program = TTeamPace::Connect(database.conninfo);
    program->LimitAhead(kLimitMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database.Exec(
            QStringLiteral("DELETE FROM site_pace; INSERT INTO site_pace (host, next_at, held_until, held_by) "
                           "VALUES ('%1', clock_timestamp() + %2, clock_timestamp() + %3, 'boris-run')")
                .arg(kHost, QLatin1String(c.nextAt), QLatin1String(c.heldUntil)));
        const TTeamSlot slot = program->Take(kHost, kIntervalMs);
        EXPECT_EQ(slot.repaired, c.repaired);
        // What was waited for before the slot was asked for lies within a second on a loaded machine.
        const qint64 marginUs = ScaledMs(1000) * 1000;
        EXPECT_LE(slot.waitUs, qint64(c.waitS * 1e6));
        EXPECT_GE(slot.waitUs, qint64(c.waitS * 1e6) - marginUs);
        EXPECT_EQ(slot.hold.Holds(), c.holdS > 0);
        EXPECT_EQ(program->Held(kHost).Holds(), c.holdS > 0);
        if (c.holdS > 0) {
            EXPECT_EQ(slot.hold.by, QStringLiteral("boris-run"));
            EXPECT_GE(slot.hold.leftUs, qint64(c.holdS * 1e6) - marginUs);
        }
        // The row itself: the slot after this one follows it, not the broken time.
        EXPECT_EQ(NextAtUs() - kIntervalMs * 1000, slot.atUs);
        EXPECT_EQ(program->Take(kHost, kIntervalMs).repaired, false);
    }
}

// A hold is never set beyond the ahead limit, whatever the site asked for, and one found beyond it is
// no hold: it neither holds the team when read nor keeps a shorter new one out.
TEST_F(TeamPaceTest, AHoldStaysWithinTheAheadLimit) {
    constexpr qint64 kLimitMs = 60000;
    auto anna = TTeamPace::Connect(database.conninfo);
    anna->LimitAhead(kLimitMs);
    anna->Take(kHost, 200);
    anna->Hold(kHost, 1e9, QStringLiteral("anna-run"));
    const TTeamHold held = anna->Held(kHost);
    EXPECT_LE(held.leftUs, kLimitMs * 1000);
    EXPECT_GT(held.leftUs, (kLimitMs - ScaledMs(1000)) * 1000);

    database.Exec(QStringLiteral("UPDATE site_pace SET held_until = clock_timestamp() + interval '100 years'"));
    EXPECT_FALSE(anna->Held(kHost).Holds());
    anna->Hold(kHost, 3.0, QStringLiteral("boris-run"));
    const TTeamHold shorter = anna->Held(kHost);
    EXPECT_EQ(shorter.by, QStringLiteral("boris-run"));
    EXPECT_LE(shorter.leftUs, 3000000);
    EXPECT_GT(shorter.leftUs, 3000000 - ScaledMs(1000) * 1000);
}

// A slot is one short statement: a colleague's statement under way holds the row only for itself, and
// one that cannot have it in time gives up at the pace's own limit, not the store's.
TEST_F(TeamPaceTest, ASlotThatCannotBeHadInTimeIsGivenUpAtThePacesLimit) {
    auto program = TTeamPace::Connect(database.conninfo);
    program->Take(kHost, 200);
    TPostgresSession holder(SharedPostgresServer().SuperConnInfo(database.db));
    holder.Exec(QStringLiteral("BEGIN; SELECT * FROM site_pace FOR UPDATE"));
    QElapsedTimer timer;
    timer.start();
    try {
        program->Take(kHost, 200);
        FAIL() << "took a slot from a locked row";
    } catch (const ETeamError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("общая база не ответила за 3 с"));
    }
    EXPECT_GE(timer.elapsed(), TTeamPace::kMaxWaitMs);
    EXPECT_LT(timer.elapsed(), TTeamPace::kMaxWaitMs + ScaledMs(2000));
    holder.Exec(QStringLiteral("COMMIT"));
}

TEST_F(TeamPaceTest, AServerThatGoesAwayFailsTheNextSlotAtOnce) {
    auto program = TTeamPace::Connect(database.conninfo);
    program->Take(kHost, 200);
    SharedPostgresServer().Stop();
    EXPECT_THROW(program->Take(kHost, 200), ETeamError);
    EXPECT_THROW(TTeamPace::Connect(database.conninfo), ETeamError);
    SharedPostgresServer().Start();
    EXPECT_NO_THROW(TTeamPace::Connect(database.conninfo)->Take(kHost, 200));
}

} // namespace
