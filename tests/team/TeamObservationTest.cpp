#include "TeamStoreFixture.h"
#include "team/TeamStore.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using teamtest::At;
using teamtest::Card;
using teamtest::Delivery;
using teamtest::kSearch;
using teamtest::UtcMs;

const QString kA = QStringLiteral("https://velmora.example/v/a");
const QString kB = QStringLiteral("https://velmora.example/v/b");
const QString kC = QStringLiteral("https://velmora.example/v/c");
const QString kD = QStringLiteral("https://velmora.example/v/d");

constexpr int kDay = 24 * 60;

TTeamObservation Observation(const QDateTime& start, const QStringList& seen,
                             const QString& by = QStringLiteral("ann@a"), const QString& search = kSearch) {
    return {{QUuid::createUuid().toString(QUuid::WithoutBraces), by}, search, start, seen};
}

// The team's rule as a run applies it to what it read at its start: a card the team delivered is
// closed when this run did not see it and neither did the team's latest complete run before it.
QStringList Closed(const TTeamSightings& sightings, const QStringList& seenNow) {
    QStringList closed;
    for (auto card = sightings.cards.cbegin(); card != sightings.cards.cend(); ++card) {
        const auto seen = sightings.lastSeen.constFind(card.key());
        if (!seenNow.contains(card.key()) && seen != sightings.lastSeen.cend() && *seen < sightings.latestComplete)
            closed.append(card.key());
    }
    closed.sort();
    return closed;
}

class TeamObservationTest : public teamtest::TTeamStoreFixture {
protected:
    // The team's last-seen time of each card of `search`, whether delivered or not.
    QHash<QString, QDateTime> LastSeen(const QString& search = kSearch) {
        QHash<QString, QDateTime> lastSeen;
        for (const QStringList& row :
             database.Exec(QStringLiteral("SELECT card_url, (extract(epoch FROM last_seen) * 1000)::bigint FROM "
                                          "seen_cards WHERE search = '%1'")
                               .arg(search)))
            lastSeen.insert(row[0], UtcMs(row[1]));
        return lastSeen;
    }
};

TEST_F(TeamObservationTest, TheSameRunPushedTwiceCountsOnce) {
    auto store = TTeamStore::Connect(database.conninfo);
    TTeamObservation observation =
        Observation(At(10), {kA, kB, kA}, QStringLiteral("ann@a"), QStringLiteral(" ") + kSearch);
    ASSERT_TRUE(store->PushObservation(observation));
    EXPECT_EQ(
        database.Exec(QStringLiteral("SELECT run_id::text, search, (extract(epoch FROM start) * 1000)::bigint, by, "
                                     "links FROM observations")),
        (QList<QStringList>{{observation.tag.runId, kSearch, QString::number(At(10).toMSecsSinceEpoch()),
                             QStringLiteral("ann@a"), QStringLiteral("2")}}));
    // Even with a later start and other cards, the run id says it is there already.
    observation.startedAt = At(50);
    observation.seen = {kA, kC};
    EXPECT_FALSE(store->PushObservation(observation));
    EXPECT_EQ(LastSeen(), (QHash<QString, QDateTime>{{kA, At(10)}, {kB, At(10)}}));
    EXPECT_EQ(Count(QStringLiteral("observations")), 1);
    // An observation is no delivery: the team's runs stay as they were.
    EXPECT_TRUE(store->Runs().isEmpty());
}

TEST_F(TeamObservationTest, EachCardKeepsTheLatestStartThatSawItInWhateverOrderTheyArrive) {
    const TTeamObservation observations[] = {Observation(At(1), {kA, kB}), Observation(At(2), {kB, kC}),
                                             Observation(At(3), {kA})};
    int order[] = {0, 1, 2};
    int permutation = 0;
    auto store = TTeamStore::Connect(database.conninfo);
    do {
        // Each order into a search of its own, so that they share the database.
        const QString search = kSearch + QStringLiteral("&order=%1").arg(++permutation);
        SCOPED_TRACE(search.toStdString());
        for (int i : order) {
            TTeamObservation observation = observations[i];
            observation.tag.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            observation.search = search;
            ASSERT_TRUE(store->PushObservation(observation));
        }
        // One row per card, however many runs saw it.
        EXPECT_EQ(LastSeen(search), (QHash<QString, QDateTime>{{kA, At(3)}, {kB, At(2)}, {kC, At(2)}}));
    } while (std::next_permutation(std::begin(order), std::end(order)));
    EXPECT_EQ(permutation, 6);
    EXPECT_EQ(Count(QStringLiteral("seen_cards")), 6 * 3);
}

TEST_F(TeamObservationTest, ALargeObservationGoesInSeveralStatementsInOneTransaction) {
    QStringList seen;
    for (int i = 0; i < 12000; ++i)
        seen.append(QStringLiteral("https://velmora.example/v/%1").arg(i));
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->PushObservation(Observation(At(0), seen)));
    EXPECT_EQ(Count(QStringLiteral("seen_cards")), 12000);
    EXPECT_EQ(database.Exec(QStringLiteral("SELECT links FROM observations"))[0][0], QStringLiteral("12000"));
}

TEST_F(TeamObservationTest, TheReadGivesTheTeamsCardsWithTheirLastSeenAndTheLatestCompleteRun) {
    const QString other = QStringLiteral("https://velmora.example/vacancies?q=tokar");
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->Push(Delivery(
        At(5), {Card(kA, QStringLiteral("a")), Card(kB, QStringLiteral("b")), Card(kC, QStringLiteral("c"))})));
    ASSERT_TRUE(store->Push(Delivery(At(5), {Card(kA, QStringLiteral("other"))}, QStringLiteral("ann@a"), other)));
    // Nobody has reported a complete run yet.
    TTeamSightings sightings = store->Sightings(kSearch);
    EXPECT_EQ(sightings.cards, store->Cards(kSearch));
    EXPECT_TRUE(sightings.lastSeen.isEmpty());
    EXPECT_FALSE(sightings.latestComplete.isValid());
    EXPECT_FALSE(sightings.previousComplete.isValid());

    ASSERT_TRUE(store->PushObservation(Observation(At(10), {kA, kB, kD}, QStringLiteral("ann@a"))));
    ASSERT_TRUE(store->PushObservation(Observation(At(20), {kA}, QStringLiteral("bob@b"))));
    // Late and older: it moves neither the latest run nor a card's last sight backwards.
    ASSERT_TRUE(store->PushObservation(Observation(At(15), {kA, kC}, QStringLiteral("cyd@c"))));
    // Other searches' runs count for them alone; a run that saw no link at all proves nothing.
    ASSERT_TRUE(store->PushObservation(Observation(At(30), {kB}, QStringLiteral("ann@a"), other)));
    ASSERT_TRUE(store->PushObservation(Observation(At(40), {}, QStringLiteral("bob@b"))));

    sightings = store->Sightings(QStringLiteral("  ") + kSearch);
    EXPECT_EQ(sightings.cards, store->Cards(kSearch));
    // kD was seen but never delivered: no card of the team's, nothing to judge.
    EXPECT_EQ(sightings.lastSeen, (QHash<QString, QDateTime>{{kA, At(20)}, {kB, At(10)}, {kC, At(15)}}));
    EXPECT_EQ(sightings.latestComplete, At(20));
    EXPECT_EQ(sightings.latestComplete.timeSpec(), Qt::UTC);
    EXPECT_EQ(sightings.previousComplete, At(15)) << "the late run is the one before the latest";

    const TTeamSightings otherSightings = store->Sightings(other);
    EXPECT_EQ(otherSightings.cards.value(kA).VacName, QStringLiteral("other"));
    EXPECT_TRUE(otherSightings.lastSeen.isEmpty());
    EXPECT_EQ(otherSightings.latestComplete, At(30));
    EXPECT_FALSE(otherSightings.previousComplete.isValid()) << "one complete run of its own";
    // A search the team never delivered still tells its latest complete run.
    ASSERT_TRUE(
        store->PushObservation(Observation(At(50), {kA}, QStringLiteral("ann@a"), kSearch + QStringLiteral("&new"))));
    const TTeamSightings fresh = store->Sightings(kSearch + QStringLiteral("&new"));
    EXPECT_TRUE(fresh.cards.isEmpty());
    EXPECT_EQ(fresh.latestComplete, At(50));
}

TEST_F(TeamObservationTest, ACardIsClosedWhenTheTeamsLastTwoCompleteRunsDidNotSeeIt) {
    // Ann delivers four cards; the day after, her complete run sees three of them (kD was delivered
    // before runs reported what they saw, and no complete run has seen it since).
    auto ann = TTeamStore::Connect(database.conninfo);
    auto bob = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(ann->Push(Delivery(At(0), {Card(kA, {}), Card(kB, {}), Card(kC, {}), Card(kD, {})})));
    ASSERT_TRUE(ann->PushObservation(Observation(At(kDay), {kA, kB, kC}, QStringLiteral("ann@a"))));

    struct TDay {
        const char* name;
        int minute;
        QStringList seen;
        QStringList closed; // as judged from the read taken at the run's start
    };
    const TDay days[] = {
        // Bob's run today misses kA; one complete run without it is not enough.
        {"today", 2 * kDay, {kB, kC}, {}},
        // The day after, kA is gone from both of the team's last complete runs; kC left only today.
        {"the day after", 3 * kDay, {kB}, {kA}},
        // kA comes back: it is no longer closed; kC, gone twice now, is.
        {"two days after", 4 * kDay, {kA, kB}, {kC}},
    };
    for (const TDay& day : days) {
        SCOPED_TRACE(day.name);
        EXPECT_EQ(Closed(bob->Sightings(kSearch), day.seen), day.closed);
        ASSERT_TRUE(bob->PushObservation(Observation(At(day.minute), day.seen, QStringLiteral("bob@b"))));
    }
    // An old run's observation that arrives late moves neither the latest run nor a later sight.
    const QStringList before = Closed(ann->Sightings(kSearch), {kA, kB});
    ASSERT_TRUE(ann->PushObservation(Observation(At(kDay + 60), {kC}, QStringLiteral("ann@a"))));
    EXPECT_EQ(Closed(ann->Sightings(kSearch), {kA, kB}), before);
    EXPECT_EQ(before, QStringList{kC});
}

TEST_F(TeamObservationTest, ARunThatSawNoLinkIsNotOneOfTheTwo) {
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->Push(Delivery(At(0), {Card(kA, {}), Card(kB, {})})));
    ASSERT_TRUE(store->PushObservation(Observation(At(kDay), {kA, kB})));
    // A list page that lied, or an empty search: no link at all.
    ASSERT_TRUE(store->PushObservation(Observation(At(2 * kDay), {}, QStringLiteral("bob@b"))));
    EXPECT_EQ(Closed(store->Sightings(kSearch), {kB}), QStringList());
}

// The export's read: the cards the team's next run would not count as closed before it, newest first
// by first delivery with the values last delivered, then by address; another search's are not there.
TEST_F(TeamObservationTest, OpenCardsLeaveOutWhatTheTeamsLastTwoCompleteRunsDidNotSee) {
    const QString kE = QStringLiteral("https://velmora.example/v/e");
    auto store = TTeamStore::Connect(database.conninfo);
    ASSERT_TRUE(store->Push(Delivery(At(0), {Card(kD, {}), Card(kA, {}), Card(kC, {}), Card(kB, {})})));
    ASSERT_TRUE(store->Push(Delivery(At(10), {Card(kE, QStringLiteral("first"))})));
    ASSERT_TRUE(store->Push(Delivery(At(20), {Card(kE, QStringLiteral("last"))})));
    ASSERT_TRUE(store->Push(Delivery(At(30), {Card(kA, QStringLiteral("elsewhere"))}, QStringLiteral("bob@b"),
                                     QStringLiteral("https://velmora.example/vacancies?q=tokar"))));
    const auto open = [&] {
        QStringList urls;
        for (const VacancyRow& row : store->OpenCards(QStringLiteral(" ") + kSearch))
            urls.append(row.CardUrl);
        return urls;
    };
    EXPECT_EQ(open(), (QStringList{kE, kA, kB, kC, kD})) << "no complete run yet";
    EXPECT_EQ(store->OpenCards(kSearch).first().VacName, QStringLiteral("last"));

    const struct {
        const char* name;
        int minute;
        QStringList seen;
        QStringList open; // after it
    } runs[] = {
        // One complete run proves nothing of a card it missed; kD, which no complete run saw, stays.
        {"the first", kDay, {kA, kB, kC}, {kE, kA, kB, kC, kD}},
        {"kA missed once", 2 * kDay, {kB, kC}, {kE, kA, kB, kC, kD}},
        // kA missed by the last two: what the latest reported closed.
        {"kA missed twice", 3 * kDay, {kB}, {kE, kB, kC, kD}},
        // A run that saw no link is not one of the two.
        {"no link", 4 * kDay, {}, {kE, kB, kC, kD}},
        // kA back; kC missed twice now.
        {"kA back", 5 * kDay, {kA, kB}, {kE, kA, kB, kD}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_TRUE(store->PushObservation(Observation(At(run.minute), run.seen, QStringLiteral("bob@b"))));
        EXPECT_EQ(open(), run.open);
    }
}

// The trend is the team's complete runs in the order the team received them, whoever ran them and
// whatever their desktops' clocks said: a run's own figures, exactly as pushed, or for a run from an
// older program what its delivery gives. Other searches stay out.
TEST_F(TeamObservationTest, TheTrendIsEveryMembersCompleteRunsInTheOrderTheTeamReceivedThem) {
    auto store = TTeamStore::Connect(database.conninfo);
    // Bob's desktop clock is a day behind Ann's: his run, received second, started "before" hers.
    TTeamObservation ann = Observation(At(kDay), {kA, kB}, QStringLiteral("ann@a"));
    ann.figures = TRunFigures{2, 2, 0, 0, 30000, 40000.25, QStringLiteral("RUB")};
    TTeamObservation bob = Observation(At(0), {kA}, QStringLiteral("bob@b"), QStringLiteral(" ") + kSearch + " ");
    bob.figures = TRunFigures{1, 0, 1, 1, std::nullopt, std::nullopt, {}};
    // An older program's complete run: no figures, but a delivery of the same run.
    TTeamObservation cyd = Observation(At(2 * kDay), {kC}, QStringLiteral("cyd@c"));
    TTeamDelivery delivery = Delivery(At(2 * kDay), {Card(kC, QStringLiteral("c"))});
    delivery.tag = cyd.tag;
    delivery.run.newRows = 1;
    delivery.run.changedRows = 0;
    delivery.run.closedRows = 2;
    // An older program's complete run of an only-new run that delivered nothing: nothing but its date.
    const TTeamObservation dan = Observation(At(3 * kDay), {kD}, QStringLiteral("dan@d"));
    const TTeamObservation elsewhere = Observation(At(kDay), {kA}, QStringLiteral("ann@a"), kSearch + "&page=2");
    for (const TTeamObservation& observation : {ann, bob, cyd, dan, elsewhere})
        ASSERT_TRUE(store->PushObservation(observation));
    ASSERT_TRUE(store->Push(delivery));

    const QList<TTeamTrendRow> trend = store->Trend(QStringLiteral("  ") + kSearch);
    ASSERT_EQ(trend.size(), 4);
    for (qsizetype k = 1; k < trend.size(); ++k)
        EXPECT_LE(trend[k - 1].receivedAt, trend[k].receivedAt);
    EXPECT_EQ(trend[0], (TTeamTrendRow{trend[0].receivedAt, 2, 2, 0, 0, 30000, 40000.25, QStringLiteral("RUB")}));
    EXPECT_EQ(trend[1], (TTeamTrendRow{trend[1].receivedAt, 1, 0, 1, 1, std::nullopt, std::nullopt, QString()}));
    EXPECT_EQ(trend[2], (TTeamTrendRow{trend[2].receivedAt, std::nullopt, 1, 0, 2, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(trend[3], (TTeamTrendRow{trend[3].receivedAt,
                                       std::nullopt,
                                       std::nullopt,
                                       std::nullopt,
                                       std::nullopt,
                                       std::nullopt,
                                       std::nullopt,
                                       {}}));
    EXPECT_TRUE(store->Trend(QStringLiteral("https://velmora.example/vacancies?q=none")).isEmpty());
}

} // namespace
