// The team's judgement of closed cards from the record read at a run's start, without a server.
#include "scraper/RunTeam.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

const QString kSearch = QStringLiteral("https://velmora.example/vacancy/?q=povar");

QString Url(int n) {
    return QStringLiteral("https://velmora.example/vacancy/%1/").arg(n);
}

// Only the address and title are filled, so a closed card that shows another value, such as the
// salary set below, must have taken it from the team's copy.
VacancyRow Card(int n) {
    return {Url(n), QStringLiteral("Повар %1").arg(n), {}, {}, {}, {}, {}, {}};
}

// Day `d` at 08:00 UTC.
QDateTime Day(int d) {
    return QDateTime(QDate(2026, 12, 1).addDays(d), QTime(8, 0), QTimeZone::utc());
}

// The team delivered cards 1 to 5; `lastSeen` gives each seen card's last sight by day.
TTeamSightings Team(const QList<std::pair<int, int>>& lastSeen, std::optional<int> latest,
                    std::optional<int> previous) {
    // Cards 1 to 5 are always held, only the listed cards get a last sight, and a missing latest
    // or previous complete run stays unset.
    TTeamSightings team;
    for (int n = 1; n <= 5; ++n)
        team.cards.insert(Url(n), Card(n));
    for (const auto& [n, day] : lastSeen)
        team.lastSeen.insert(Url(n), Day(day));
    if (latest)
        team.latestComplete = Day(*latest);
    if (previous)
        team.previousComplete = Day(*previous);
    return team;
}

// With its trailing slash an address's last section is empty, so section -2 is the card number;
// the numbers keep the verdict's order.
QList<int> ClosedNumbers(const TClosedVerdict& verdict, bool before) {
    QList<int> numbers;
    for (const TClosedCard& card : verdict.closed)
        if (card.closedBefore == before)
            numbers.append(card.row.CardUrl.section(u'/', -2, -2).toInt());
    return numbers;
}

TEST(TeamClosedVerdictTest, ACardIsClosedWhenNeitherTheTeamsLatestCompleteRunNorThisOneSawIt) {
    struct TCase {
        const char* name;
        TTeamSightings team;
        int runDay;         // this run's start
        QList<int> seenNow; // cards this run saw
        QList<int> closing; // closed by this run
        QList<int> before;  // closed already before it
        qint32 open;
    };
    // In the closing case, card 2 was last seen on day 1, before the latest complete run on day 2,
    // and this run on day 3 missed it, so it closes now; cards 4 and 5 have no last sight and stay
    // open. In every case open is five less the cards closed before, so a card closing now still
    // counts.
    const TCase cases[] = {
        {"no complete run before: nothing can close", Team({}, std::nullopt, std::nullopt), 1, {}, {}, {}, 5},
        {"one complete run before: what it saw is not closed yet",
         Team({{1, 1}, {2, 1}}, 1, std::nullopt),
         2,
         {1},
         {},
         {},
         5},
        {"gone for the team's latest run and this one", Team({{1, 2}, {2, 1}, {3, 2}}, 2, 1), 3, {1, 3}, {2}, {}, 5},
        {"seen again by this run: open", Team({{1, 2}, {2, 1}}, 2, 1), 3, {1, 2}, {}, {}, 5},
        {"never seen by a complete run: no last sight, never closed", Team({{1, 2}}, 2, 1), 3, {1}, {}, {}, 5},
        {"closed before the latest run already", Team({{1, 3}, {2, 1}, {3, 2}}, 3, 2), 4, {1}, {3}, {2}, 4},
        {"a run taken up after a break counts among the last two, though older than the team's latest",
         Team({{1, 3}, {2, 1}}, 3, 1),
         2,
         {1},
         {2},
         {},
         5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList links;
        for (const int n : c.seenNow)
            links.append(Url(n));
        const TClosedVerdict verdict = TeamClosedVerdict(c.team, {kSearch, Day(c.runDay).toLocalTime(), links});
        EXPECT_EQ(ClosedNumbers(verdict, false), c.closing);
        EXPECT_EQ(ClosedNumbers(verdict, true), c.before);
        EXPECT_EQ(verdict.open, c.open);
    }
}

TEST(TeamClosedVerdictTest, ClosedCardsComeByLastSightThenAddressWithTheTeamsValues) {
    TTeamSightings team = Team({{1, 2}, {2, 1}, {3, 2}, {4, 1}}, 3, 2);
    team.cards[Url(3)].Salary = QStringLiteral("как в общей базе");
    // Cards 2 and 4, last seen on day 1 before the previous complete run on day 2, were closed
    // already; cards 1 and 3, last seen on day 2 before the latest on day 3, close now. Sorting by
    // last sight, then address, gives 2, 4, 1, 3.
    const TClosedVerdict verdict = TeamClosedVerdict(team, {kSearch, Day(4), {Url(5)}});
    ASSERT_EQ(verdict.closed.size(), 4);
    EXPECT_EQ(ClosedNumbers(verdict, true), (QList<int>{2, 4}));
    EXPECT_EQ(ClosedNumbers(verdict, false), (QList<int>{1, 3}));
    EXPECT_EQ(verdict.closed[0].row.CardUrl, Url(2));
    EXPECT_EQ(verdict.closed[1].row.CardUrl, Url(4));
    EXPECT_EQ(verdict.closed[3].row.Salary, QStringLiteral("как в общей базе"));
    EXPECT_EQ(verdict.closed[3].lastSeen, Day(2));
    EXPECT_EQ(verdict.closed[3].lastSeen.timeSpec(), Qt::LocalTime) << "shown in local time like the journal's";
}

TEST(TeamClosedVerdictTest, ALinkIsComparedAsTheTeamKeepsIt) {
    // The team's copy drops a NUL: the link with one is the card the team holds.
    TTeamSightings team = Team({{1, 1}}, 2, 1);
    // Card 1 was last seen on day 1, before the latest complete run on day 2, so with no links it
    // closes; the address with an appended NUL keeps it open.
    const QString withNul = Url(1) + QChar(u'\0');
    EXPECT_TRUE(TeamClosedVerdict(team, {kSearch, Day(3), {withNul}}).closed.isEmpty());
    EXPECT_EQ(TeamClosedVerdict(team, {kSearch, Day(3), {}}).closed.size(), 1);
}

} // namespace
