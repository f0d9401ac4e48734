#include "team/TeamText.h"
#include "platform/FileLocations.h"
#include "team/ConnInfo.h"
#include "team/TeamSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <optional>

namespace {

struct TConnInfoCase {
    const char* conninfo;
    bool parses;
    bool holdsPassword;
};

TEST(ConnInfoTest, ReadsKeyValueWordsAndUrisTheLibpqWay) {
    const TConnInfoCase cases[] = {
        {"host=db.example dbname=team user=ann sslmode=verify-full", true, false},
        {"postgresql://ann@db.example:5432/team?sslmode=verify-full", true, false},
        {"host=db.example password=secret", true, true},
        {"host=db.example password='with blanks and \\' quote'", true, true},
        {"postgresql://ann:secret@db.example/team", true, true},
        {"postgres://ann:@db.example/team", true, false}, // an empty password is none
        {"", true, false},
        {"host=db.example password", false, false},
        {"host=db.example password=se cret", false, true},
        {"host='unterminated", false, false},
        {"nosuchword=1", false, false},
        {"nosuchword=1 password=", false, false}, // unreadable, and names no password
    };
    for (const TConnInfoCase& c : cases) {
        const QString conninfo = QString::fromUtf8(c.conninfo);
        SCOPED_TRACE(c.conninfo);
        const std::optional<ETeamError> failure = ConnInfoFailure(conninfo);
        EXPECT_EQ(!failure.has_value(), c.parses) << (failure ? failure->what() : "");
        EXPECT_EQ(ConnInfoHoldsPassword(conninfo), c.holdsPassword);
    }
    EXPECT_EQ(ConnInfoFailure(QStringLiteral("nosuchword=1"))->Message(),
              QStringLiteral("invalid connection option \"nosuchword\""));
    // Ready for a log line as it comes: a piece of the password that libpq quotes is gone.
    EXPECT_EQ(ConnInfoFailure(QStringLiteral("host=h password=se cret"))->Message(),
              QStringLiteral("missing \"=\" after \"***\" in connection info string"));
}

struct TOneLineCase {
    const char* message;
    const char* conninfo;
    const char* line;
};

TEST(ConnInfoTest, OneLineWithoutPasswordJoinsLinesAndRemovesThePasswordEverywhere) {
    const TOneLineCase cases[] = {
        {"connection to server failed:\n\tFATAL:  no\r\n", "host=h", "connection to server failed: FATAL: no"},
        {"bad secret here; secret again", "host=h password=secret", "bad *** here; *** again"},
        {"pw was my pass!", "password='my pass!' host=h", "pw was *** "},
        {"uri s3 said s3", "postgresql://u:s3@h/db", "uri *** said ***"},
        {"decoded p@ss", "postgresql://u:p%40ss@h/db", "decoded ***"},
        {"missing \"=\" after \"cret\" in connection info string\n", "host=h password=se cret",
         "missing \"=\" after \"***\" in connection info string"},
        {"nothing to hide", "host=h password=", "nothing to hide"},
        {"invalid connection option \"nosuchword\"",
         "nosuchword=1 password=", "invalid connection option \"nosuchword\""},
        {"  \n ", "host=h", ""},
    };
    for (const TOneLineCase& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(OneLineWithoutPassword(QString::fromUtf8(c.message), QString::fromUtf8(c.conninfo)),
                  QString::fromUtf8(c.line).trimmed());
    }
}

class TeamSettingTest : public ::testing::Test {
protected:
    void Write(const QByteArray& text) {
        const QString path = SettingsFilePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

TEST_F(TeamSettingTest, ReadsTheWholeValueOfTheTeamGroup) {
    struct TCase {
        const char* file;
        const char* setting;
    };
    const TCase cases[] = {
        {"[team]\nteam_database=host=a,b dbname=team\n", "host=a,b dbname=team"},
        {"[window]\ngeometry=@ByteArray(x=1)\n\n[team]\nteam_database = \"host=db, dbname=t\"  \n",
         "host=db, dbname=t"},
        {"[team]\nteam_database=\"application_name='a \\\"q\\\" b' options=C:\\\\x\"\n[window]\nteam_database=no\n",
         "application_name='a \"q\" b' options=C:\\x"},
        {"[team]\nteam_database=postgresql://ann@db/team?sslmode=verify-full&x=a=b\n",
         "postgresql://ann@db/team?sslmode=verify-full&x=a=b"},
        {"[team]\nteam_database=host=Сервер\n", "host=Сервер"},
        {"[window]\nteam_database=host=w\n", ""},
        {"[team]\nother=1\n", ""},
        {"[team]\r\nteam_database=host=crlf\r\n", "host=crlf"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        EXPECT_EQ(TeamDatabaseSetting(), QString::fromUtf8(c.setting));
    }
}

TEST_F(TeamSettingTest, NoFileIsNoTeamDatabase) {
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
    EXPECT_EQ(TeamDatabaseSetting(), QString());
    EXPECT_TRUE(TeamSharedPaceSetting());
}

// The pace is shared unless the team's group says no; the window's group has no say.
TEST_F(TeamSettingTest, ThePaceIsSharedUnlessTheTeamGroupSaysNo) {
    struct TCase {
        const char* file;
        bool shared;
    };
    const TCase cases[] = {
        {"[team]\nteam_database=host=a\n", true},
        {"[team]\nshared_pace=false\n", false},
        {"[team]\nshared_pace = False  \r\n", false},
        {"[team]\nshared_pace=0\n", false},
        {"[team]\nshared_pace=\"false\"\n", false},
        {"[team]\nshared_pace=true\n", true},
        {"[window]\nshared_pace=false\n[team]\nteam_database=host=a\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        EXPECT_EQ(TeamSharedPaceSetting(), c.shared);
    }
}

// A full run once in so many days: a week unless the team's group gives a whole number of days, 0
// turning full runs off.
TEST_F(TeamSettingTest, FullRunsComeEveryWeekUnlessTheTeamGroupGivesTheDays) {
    EXPECT_EQ(TeamFullEveryDaysSetting(), 7) << "no file";
    struct TCase {
        const char* file;
        int days;
    };
    const TCase cases[] = {
        {"[team]\nteam_database=host=a\n", 7}, {"[team]\nfull_every_days = 3\n", 3},
        {"[team]\nfull_every_days=0\r\n", 0},  {"[team]\nfull_every_days=\"14\"\n", 14},
        {"[team]\nfull_every_days=-1\n", 7},   {"[team]\nfull_every_days=weekly\n", 7},
        {"[team]\nfull_every_days=\n", 7},     {"[window]\nfull_every_days=1\n[team]\nteam_database=host=a\n", 7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        EXPECT_EQ(TeamFullEveryDaysSetting(), c.days);
    }
}

TEST_F(TeamSettingTest, ReadsWhatQSettingsWroteBesideTheWindowsPlace) {
    const QString conninfo = QStringLiteral("host=сервер.example, port=5432 options='-c search_path=\"a b\"' x=C:\\y");
    {
        QSettings settings(SettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("window/geometry"), QByteArray("\x01\x02,=", 4));
        settings.setValue(QStringLiteral("team/team_database"), conninfo);
    }
    EXPECT_EQ(TeamDatabaseSetting(), conninfo);
}

TEST(TeamUserNameTest, IsTheUserAtTheHost) {
    const QByteArray saved = qgetenv("USER");
    qputenv("USER", "ann");
    EXPECT_EQ(TeamUserName(), QStringLiteral("ann@") + QSysInfo::machineHostName());
    qunsetenv("USER");
    const QString fromAccount = TeamUserName();
    EXPECT_TRUE(fromAccount.endsWith(u'@' + QSysInfo::machineHostName()));
    EXPECT_FALSE(fromAccount.startsWith(u'@'));
    qputenv("USER", saved);
}

TEST(TeamCopyTest, DropsNulsAndReplacesLoneSurrogatesOnly) {
    const QChar high = QChar::highSurrogate(0x1F600);
    const QChar low = QChar::lowSurrogate(0x1F600);
    struct TCase {
        QString value;
        QString copy;
    };
    const TCase cases[] = {
        {QStringLiteral("Кузница \"О'Брайен\"\t\x01"), QStringLiteral("Кузница \"О'Брайен\"\t\x01")},
        {QString(high) + low, QString(high) + low},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") + QChar(u'\0'), QStringLiteral("ab")},
        {QString(high), QStringLiteral("\uFFFD")},
        {QString(low) + high, QStringLiteral("\uFFFD\uFFFD")},
        {QString(high) + QStringLiteral("x") + low, QStringLiteral("\uFFFDx\uFFFD")},
        {QString(high) + QChar(u'\0') + low, QStringLiteral("\uFFFD\uFFFD")},
        {QString(high) + high + low, QStringLiteral("\uFFFD") + high + low},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TeamCopy(c.value), c.copy) << c.value.toStdString();
    const VacancyRow row{QString(high), QStringLiteral("a") + QChar(u'\0'), {}, {}, {}, {}, {}, QString(low)};
    EXPECT_EQ(
        TeamCopy(row),
        (VacancyRow{QStringLiteral("\uFFFD"), QStringLiteral("a"), {}, {}, {}, {}, {}, QStringLiteral("\uFFFD")}));
}

TEST(TeamStatusesTest, JudgesEachRowAgainstTheTeamsCopy) {
    const VacancyRow known{
        QStringLiteral("u1"), QStringLiteral("Сварщик"), QStringLiteral("Ромашка"), {}, {}, {}, {}, {}};
    const VacancyRow withNul{
        QStringLiteral("u2"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), {}, {}, {}, {}, {}, {}};
    const TTeamCards cards{{known.CardUrl, known}, {withNul.CardUrl, TeamCopy(withNul)}};
    VacancyRow changed = known;
    changed.Site = QStringLiteral("hr@example");
    const VacancyRow unknown{QStringLiteral("u3"), {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(TeamStatusesOf(cards, {known, changed, unknown, withNul, known, unknown}),
              (QList<TRowStatus>{TRowStatus::Same, TRowStatus::Changed, TRowStatus::New, TRowStatus::Same,
                                 TRowStatus::Same, TRowStatus::New}));
    EXPECT_EQ(TeamStatusesOf({}, {known}), QList<TRowStatus>{TRowStatus::New});
}

// The hosts a team's search may be on: the site's own always, and those of hosts= in [team].
TEST_F(TeamSettingTest, TheTeamsHostsAreTheSitesAndThoseListed) {
    const QString site = QStringLiteral("www.velmora.ru");
    struct TCase {
        const char* file;
        QStringList hosts;
    };
    const TCase cases[] = {
        {"[team]\nteam_database=host=a\n", {site}},
        {"[team]\nhosts=velmora.example\n", {site, QStringLiteral("velmora.example")}},
        {"[team]\nhosts = Velmora.Example, 127.0.0.1  mirror.example\r\n",
         {site, QStringLiteral("velmora.example"), QStringLiteral("127.0.0.1"), QStringLiteral("mirror.example")}},
        {"[team]\nhosts=\"a.example, b.example\"\n", {site, QStringLiteral("a.example"), QStringLiteral("b.example")}},
        {"[window]\nhosts=evil.example\n", {site}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        EXPECT_EQ(TeamSiteHosts(), c.hosts);
    }
}

// Each control character on its own, and among text: the escaped form, one line without a tab.
TEST(TeamTextShownTest, EscapesEveryControlCharacterAndTheBackslash) {
    struct TCase {
        QString text;
        QString shown;
    };
    const TCase cases[] = {
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=повар"),
         QStringLiteral("https://www.velmora.ru/vacancy/?query=повар")},
        {QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("a\rb"), QStringLiteral("a\\x0db")},
        {QString(QChar(u'\0')), QStringLiteral("\\x00")},
        {QStringLiteral("\x1b[31mred"), QStringLiteral("\\x1b[31mred")},
        {QStringLiteral("\x1f"), QStringLiteral("\\x1f")},
        {QStringLiteral("\x7f"), QStringLiteral("\\x7f")},
        {QString(QChar(0x80)), QStringLiteral("\\u0080")},
        {QString(QChar(0x9b)) + QStringLiteral("2J"), QStringLiteral("\\u009b2J")},
        {QString(QChar(0x9f)), QStringLiteral("\\u009f")},
        {QString(QChar(0xa0)), QString(QChar(0xa0))},
        {QStringLiteral("a\\tb"), QStringLiteral("a\\\\tb")},
        {QStringLiteral("\\"), QStringLiteral("\\\\")},
        {QString(), QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const QString shown = TeamTextShown(c.text);
        EXPECT_EQ(shown, c.shown);
        for (const QChar ch : shown)
            EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7f && !(ch.unicode() >= 0x80 && ch.unicode() < 0xa0));
    }
}

TEST(TeamSearchAddressTest, TakesOnlyHttpsOnTheTeamsHosts) {
    const QStringList hosts{QStringLiteral("www.velmora.ru"), QStringLiteral("127.0.0.1")};
    struct TCase {
        QString address;
        bool taken;
    };
    const TCase cases[] = {
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=povar"), true},
        {QStringLiteral("  https://www.velmora.ru/vacancy/?query=povar\t"), true}, // the user's blanks around it
        {QStringLiteral("https://WWW.Velmora.RU/vacancy/"), true},
        {QStringLiteral("https://127.0.0.1:8443/vacancy/?q=s1"), true},
        {QStringLiteral("http://www.velmora.ru/vacancy/?query=povar"), false},
        {QStringLiteral("ftp://www.velmora.ru/vacancy/"), false},
        {QStringLiteral("https://velmora.ru/vacancy/"), false},
        {QStringLiteral("https://www.velmora.ru.evil.example/vacancy/"), false},
        {QStringLiteral("https://evil.example/?u=https://www.velmora.ru/"), false},
        {QStringLiteral("https://www.velmora.ru@evil.example/vacancy/"), false},
        {QStringLiteral("https://ann@www.velmora.ru/vacancy/"), false},
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=a\tb"), false},
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=a\x1b[2J"), false},
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=a") + QChar(0x9b), false},
        {QStringLiteral("https://www.velmora.ru/vacancy/?query=a b"), false},
        {QStringLiteral("www.velmora.ru/vacancy/"), false},
        {QStringLiteral("https:///vacancy/"), false},
        {QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(IsTeamSearchAddress(c.address, hosts), c.taken);
    }
}

} // namespace
