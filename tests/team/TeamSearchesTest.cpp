#include "team/TeamSearches.h"
#include "TeamStoreFixture.h"
#include "support/TestWait.h"
#include "team/TeamStore.h"

#include <QSet>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using teamtest::Card;
using teamtest::Delivery;

const QString kWelder = QStringLiteral("https://velmora.example/vacancies?q=svarshchik");
const QString kTurner = QStringLiteral("https://velmora.example/vacancies?q=tokar");
const QString kDriver = QStringLiteral("https://velmora.example/vacancies?q=voditel");
const QString kCook = QStringLiteral("https://velmora.example/vacancies?q=povar");
const QString kNurse = QStringLiteral("https://velmora.example/vacancies?q=medsestra");

// Long enough that no test outlives it; a test that needs a lease to run out asks for a short one.
constexpr int kLongLeaseMs = 600000;
// Short, so that a test waits it out in well under a second.
constexpr int kShortLeaseMs = 300;

class TeamSearchesTest : public teamtest::TTeamStoreFixture {
protected:
    void SetUp() override {
        TTeamStoreFixture::SetUp();
        searches = TTeamSearches::Connect(database.conninfo);
        store = TTeamStore::Connect(database.conninfo);
    }

    // A complete run of `search` that started `hoursAgo` before now (the test machine's clock is the
    // server's), as the team records it, received then, as a claim of that time would have it; with
    // `delivered`, the delivery of the same run too. Its run id.
    QString CompleteRun(const QString& search, double hoursAgo, const QString& by = QStringLiteral("ann@a"),
                        bool delivered = false) {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(qint64(-hoursAgo * 3600));
        const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        EXPECT_TRUE(
            store->PushObservation({{runId, by}, search, start, {QStringLiteral("https://velmora.example/v/1")}}));
        database.Exec(QStringLiteral("UPDATE observations SET received_at = now() - %1 * interval '1 second' "
                                     "WHERE run_id = '%2'")
                          .arg(qint64(hoursAgo * 3600))
                          .arg(runId));
        if (delivered) {
            TTeamDelivery delivery =
                Delivery(start.addSecs(600), {Card(QStringLiteral("https://velmora.example/v/1"), {})}, by, search);
            delivery.tag.runId = runId;
            delivery.run.startedAt = start;
            EXPECT_TRUE(store->Push(delivery));
        }
        return runId;
    }

    std::optional<QString> ClaimedSearch(int everyHours, const QStringList& skip = {}) {
        const std::optional<TTeamClaim> claim =
            searches->ClaimDue(everyHours, skip, QStringLiteral("bob@b"), kLongLeaseMs);
        return claim ? std::optional<QString>(claim->search) : std::nullopt;
    }

    std::unique_ptr<TTeamSearches> searches;
    std::unique_ptr<TTeamStore> store;
};

TEST_F(TeamSearchesTest, AddsAndRemovesEachSearchOnceAndListsThemInTheOrderAdded) {
    EXPECT_TRUE(searches->Add(kWelder, QStringLiteral("ann@a")));
    EXPECT_TRUE(searches->Add(QStringLiteral("  ") + kTurner + QStringLiteral("\t"), QStringLiteral("bob@b")));
    EXPECT_TRUE(searches->Add(kDriver, QStringLiteral("ann@a")));
    // The same search again, however spaced, is the one already there: who added it first stays.
    EXPECT_FALSE(searches->Add(kTurner + QStringLiteral(" "), QStringLiteral("cyd@c")));

    QList<TTeamSearch> listed = searches->List();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].search, kWelder);
    EXPECT_EQ(listed[1].search, kTurner);
    EXPECT_EQ(listed[2].search, kDriver);
    EXPECT_EQ(listed[1].addedBy, QStringLiteral("bob@b"));
    EXPECT_TRUE(listed[0].addedAt.isValid());
    EXPECT_LE(listed[0].addedAt, listed[2].addedAt);
    for (const TTeamSearch& search : listed) {
        EXPECT_FALSE(search.lastStart.isValid());
        EXPECT_FALSE(search.lastEnd.isValid());
        EXPECT_TRUE(search.lastBy.isEmpty());
        EXPECT_TRUE(search.heldBy.isEmpty());
        EXPECT_TRUE(search.due) << "never run";
    }

    EXPECT_TRUE(searches->Remove(QStringLiteral(" ") + kTurner));
    EXPECT_FALSE(searches->Remove(kTurner));
    EXPECT_FALSE(searches->Remove(kCook));
    listed = searches->List();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].search, kWelder);
    EXPECT_EQ(listed[1].search, kDriver);
    // Added back, it comes last.
    EXPECT_TRUE(searches->Add(kTurner, QStringLiteral("cyd@c")));
    EXPECT_EQ(searches->List().last().search, kTurner);
    EXPECT_EQ(searches->List().last().addedBy, QStringLiteral("cyd@c"));
}

TEST_F(TeamSearchesTest, ListsTheTeamsLastCompleteRunWithItsDeliveryAndWhoHoldsTheSearch) {
    searches->Add(kWelder, QStringLiteral("ann@a"));
    searches->Add(kTurner, QStringLiteral("ann@a"));
    searches->Add(kDriver, QStringLiteral("ann@a"));
    // The welder's: an older delivered run, then a newer one that delivered nothing new.
    CompleteRun(kWelder, 30, QStringLiteral("ann@a"), true);
    CompleteRun(kWelder, 2, QStringLiteral("cyd@c"));
    // The turner's: one delivered run; a later run that did not see the whole list is no complete run.
    CompleteRun(kTurner, 3, QStringLiteral("bob@b"), true);
    store->Push(Delivery(QDateTime::currentDateTimeUtc(), {Card(QStringLiteral("https://velmora.example/v/9"), {})},
                         QStringLiteral("dan@d"), kTurner));
    const std::optional<TTeamClaim> claim = searches->ClaimDue(20, {}, QStringLiteral("eve@e"), kLongLeaseMs);
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->search, kDriver);

    const QList<QStringList> times = database.Exec(QStringLiteral(
        "SELECT o.search, (extract(epoch FROM o.start) * 1000)::bigint, (extract(epoch FROM r.\"end\") * 1000)::bigint "
        "FROM observations AS o LEFT JOIN runs AS r USING (run_id) ORDER BY o.start"));
    ASSERT_EQ(times.size(), 3);
    const QList<TTeamSearch> listed = searches->List();
    ASSERT_EQ(listed.size(), 3);

    EXPECT_EQ(listed[0].lastStart, teamtest::UtcMs(times[2][1]));
    EXPECT_FALSE(listed[0].lastEnd.isValid()) << "the last complete run delivered nothing";
    EXPECT_EQ(listed[0].lastBy, QStringLiteral("cyd@c"));
    EXPECT_FALSE(listed[0].due);

    EXPECT_EQ(listed[1].lastStart, teamtest::UtcMs(times[1][1]));
    EXPECT_EQ(listed[1].lastEnd, teamtest::UtcMs(times[1][2]));
    EXPECT_EQ(listed[1].lastEnd, listed[1].lastStart.addSecs(600));
    EXPECT_EQ(listed[1].lastBy, QStringLiteral("bob@b"));
    EXPECT_TRUE(listed[1].heldBy.isEmpty());
    EXPECT_TRUE(searches->List(2)[1].due) << "ran 3 hours ago";

    EXPECT_FALSE(listed[2].lastStart.isValid());
    EXPECT_EQ(listed[2].heldBy, QStringLiteral("eve@e"));
    EXPECT_TRUE(listed[2].due) << "held, and never run";

    searches->Release(*claim);
    EXPECT_TRUE(searches->List()[2].heldBy.isEmpty());
}

TEST_F(TeamSearchesTest, ClaimsASearchOnlyWhenItIsDue) {
    struct TCase {
        const char* name;
        std::optional<double> ranHoursAgo; // the last complete run's start; none: never run
        bool onlyIncomplete;               // the run delivered without seeing the whole list
        int everyHours;
        bool due;
    };
    const TCase cases[] = {
        {"never run", std::nullopt, false, 20, true},
        {"ran within the hours", 2, false, 20, false},
        {"ran just inside the hours", 19.9, false, 20, false},
        {"ran longer ago than the hours", 2, false, 1, true},
        {"ran yesterday", 25, false, 20, true},
        {"every 0 hours: ran a minute ago", 1.0 / 60, false, 0, true},
        {"only an incomplete run, within the hours", 1, true, 20, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        database.Exec(QStringLiteral("DELETE FROM team_searches; DELETE FROM observations; DELETE FROM runs"));
        searches->Add(kWelder, QStringLiteral("ann@a"));
        if (c.ranHoursAgo && c.onlyIncomplete)
            store->Push(Delivery(QDateTime::currentDateTimeUtc().addSecs(qint64(-*c.ranHoursAgo * 3600)),
                                 {Card(QStringLiteral("https://velmora.example/v/1"), {})}, QStringLiteral("ann@a"),
                                 kWelder));
        else if (c.ranHoursAgo)
            CompleteRun(kWelder, *c.ranHoursAgo);
        EXPECT_EQ(searches->List(c.everyHours)[0].due, c.due);
        EXPECT_EQ(ClaimedSearch(c.everyHours), c.due ? std::optional<QString>(kWelder) : std::nullopt);
    }
}

TEST_F(TeamSearchesTest, ClaimsTheLongestWaitingFirstAndPassesOverTheSkippedOnes) {
    for (const QString& search : {kWelder, kTurner, kDriver, kCook, kNurse})
        searches->Add(search, QStringLiteral("ann@a"));
    CompleteRun(kWelder, 30);
    CompleteRun(kWelder, 100); // an older run changes nothing: the last one counts
    CompleteRun(kDriver, 50);
    CompleteRun(kNurse, 1); // not due
    // Never run first, in the order added; then the oldest last complete run.
    EXPECT_EQ(ClaimedSearch(20, {kTurner}), kCook);
    EXPECT_EQ(ClaimedSearch(20), kTurner);
    EXPECT_EQ(ClaimedSearch(20, {QStringLiteral(" ") + kDriver}), kWelder) << "skipped as given, untrimmed";
    EXPECT_EQ(ClaimedSearch(20), kDriver);
    EXPECT_EQ(ClaimedSearch(20), std::nullopt) << "all held, or not due";
}

TEST_F(TeamSearchesTest, ALeaseHoldsTheSearchUntilItRunsOutAndTheTokenTellsWhoHoldsItNow) {
    searches->Add(kWelder, QStringLiteral("ann@a"));
    auto other = TTeamSearches::Connect(database.conninfo);

    const std::optional<TTeamClaim> first = searches->ClaimDue(20, {}, QStringLiteral("ann@a"), kShortLeaseMs);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->search, kWelder);
    // Renewed past its first end, the lease keeps the search from the others meanwhile.
    EXPECT_TRUE(searches->Renew(*first, kShortLeaseMs));
    EXPECT_TRUE(searches->Holds(*first));

    // Run out, the lease holds nothing, yet nobody has taken the search: its holder may renew it.
    ASSERT_TRUE(WaitUntil([&] { return !searches->Holds(*first); }));
    EXPECT_TRUE(searches->Renew(*first, kShortLeaseMs));
    ASSERT_TRUE(WaitUntil([&] { return !searches->Holds(*first); }));

    // Run out again, it is taken over, with a greater token.
    const std::optional<TTeamClaim> second = other->ClaimDue(20, {}, QStringLiteral("bob@b"), kLongLeaseMs);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->search, kWelder);
    EXPECT_GT(second->token, first->token);
    EXPECT_EQ(searches->List()[0].heldBy, QStringLiteral("bob@b"));
    // The first holder has lost it for good, whatever it tries.
    EXPECT_FALSE(searches->Holds(*first));
    EXPECT_FALSE(searches->Renew(*first, kLongLeaseMs));
    searches->Release(*first);
    EXPECT_TRUE(other->Holds(*second));
    EXPECT_EQ(searches->ClaimDue(20, {}, QStringLiteral("ann@a"), kLongLeaseMs), std::nullopt) << "held by bob";

    // Renewed, the lease runs its full length from now.
    EXPECT_TRUE(other->Renew(*second, 90000));
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT held_until - now() > interval '80 seconds' FROM team_searches")),
              (QList<QStringList>{{QStringLiteral("t")}}));

    // Released, the search is free at once, and nothing renews it any more.
    other->Release(*second);
    EXPECT_FALSE(other->Holds(*second));
    EXPECT_FALSE(other->Renew(*second));
    EXPECT_TRUE(searches->List()[0].heldBy.isEmpty());
    const std::optional<TTeamClaim> third = searches->ClaimDue(20, {}, QStringLiteral("ann@a"), kLongLeaseMs);
    ASSERT_TRUE(third.has_value());
    EXPECT_GT(third->token, second->token);

    // A search removed while held is held by nobody.
    EXPECT_TRUE(searches->Remove(kWelder));
    EXPECT_FALSE(searches->Holds(*third));
    EXPECT_FALSE(searches->Renew(*third));
}

TEST_F(TeamSearchesTest, EightProgramsClaimingAtOnceClaimEachDueSearchExactlyOnce) {
    for (const QString& search : {kWelder, kTurner, kDriver})
        searches->Add(search, QStringLiteral("ann@a"));
    constexpr int kPrograms = 8;
    std::vector<std::unique_ptr<TTeamSearches>> programs;
    for (int i = 0; i < kPrograms; ++i)
        programs.push_back(TTeamSearches::Connect(database.conninfo));

    std::atomic<int> ready{0};
    std::vector<QList<TTeamClaim>> claimed(kPrograms);
    std::vector<std::optional<QString>> failures(kPrograms);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPrograms; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kPrograms)
                std::this_thread::yield();
            try {
                // Each program goes on claiming, as --team-daily does, until nothing is left for it.
                QStringList skip;
                while (const std::optional<TTeamClaim> claim =
                           programs[i]->ClaimDue(20, skip, QStringLiteral("user%1@host").arg(i), kLongLeaseMs)) {
                    claimed[i].append(*claim);
                    skip.append(claim->search);
                }
            } catch (const ETeamError& error) {
                failures[i] = error.Message();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QStringList all;
    QSet<qint64> tokens;
    for (int i = 0; i < kPrograms; ++i) {
        EXPECT_FALSE(failures[i].has_value()) << failures[i]->toStdString();
        for (const TTeamClaim& claim : claimed[i]) {
            all.append(claim.search);
            tokens.insert(claim.token);
            EXPECT_TRUE(programs[i]->Holds(claim));
        }
    }
    all.sort();
    EXPECT_EQ(all, (QStringList{kWelder, kTurner, kDriver})); // as sorted
    EXPECT_EQ(tokens.size(), 3);
}

} // namespace
