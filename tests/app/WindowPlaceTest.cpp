// The window's size and place in the settings file: restored at the next start, a place off every
// screen dropped, and nothing read or written before the window first closes. Every test has a
// configuration directory of its own (support/TestDataHome.h).
#include "app/WindowPlace.h"
#include "app/MainForm.h"
#include "app/controls/GradientProgressBar.h"
#include "team/TeamSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

void WriteSettings(const QSize& size, const std::optional<QPoint>& position) {
    const QString path = SettingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("window"));
    settings.setValue(QStringLiteral("size"), size);
    if (position)
        settings.setValue(QStringLiteral("position"), *position);
    settings.endGroup();
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

TEST(WindowPlaceTest, TheSettingsFileIsTheProgramsOwnInTheConfigurationDirectory) {
    EXPECT_EQ(SettingsFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Парсер Velmora/velmora.conf"));
    // The journal stays where it was: no organisation name moves the data directory.
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
              qEnvironmentVariable("XDG_DATA_HOME") + u'/' + QCoreApplication::applicationName());
}

TEST(WindowPlaceTest, WithoutASettingsFileTheWindowStartsAtItsDesignSizeAndPlacesNothing) {
    TMainForm form;
    EXPECT_EQ(form.size(), QSize(644, 417));
    EXPECT_FALSE(form.testAttribute(Qt::WA_Moved));
    EXPECT_FALSE(QFileInfo::exists(SettingsFilePath())) << "nothing is written before the window closes";
}

TEST(WindowPlaceTest, ASavedPlaceComesBackAndOneOffEveryScreenIsDropped) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* name;
        QPoint position;
        bool placed;
    };
    const Case cases[] = {
        {"on the screen", screen.topLeft() + QPoint(30, 40), true},
        {"right of every screen", screen.topRight() + QPoint(500, 0), false},
        {"above every screen", screen.topLeft() - QPoint(0, 2000), false},
        {"showing only a sliver", screen.bottomRight() - QPoint(10, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(QSize(700, 450), c.position);
        TMainForm form;
        EXPECT_EQ(form.size(), QSize(700, 450)) << "the size comes back wherever the window was";
        EXPECT_EQ(form.testAttribute(Qt::WA_Moved), c.placed);
        if (c.placed) {
            EXPECT_EQ(form.pos(), c.position);
        }
        // The controls follow the restored size as they follow any other.
        EXPECT_EQ(form.StagesProgressBar->geometry(), QRect(0, 450 - 17, 700, 17));
    }
}

TEST(WindowPlaceTest, ClosingTheWindowSavesItsPlaceForTheNextStart) {
    {
        TMainForm form;
        form.resize(720, 480);
        form.move(50, 60);
        form.show();
        form.close();
    }
    ASSERT_TRUE(QFileInfo::exists(SettingsFilePath()));
    QSettings saved(SettingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("window/size")).toSize(), QSize(720, 480));

    TMainForm next;
    EXPECT_EQ(next.size(), QSize(720, 480));
    EXPECT_EQ(next.pos(), saved.value(QStringLiteral("window/position")).toPoint());
    EXPECT_TRUE(next.testAttribute(Qt::WA_Moved));
}

// The same file holds the team database's connection string, which its user wrote by hand: the
// window keeps it as written when it saves its place, commas, comments and other groups included.
TEST(WindowPlaceTest, SavingThePlaceKeepsTheRestOfTheFileAsWritten) {
    const QString conninfo =
        QStringLiteral("host=db1.example.lan,db2.example.lan port=5432,5433 dbname=velmora sslmode=verify-full");
    const QByteArray others =
        "; the team's server\n[team]\nteam_database = " + conninfo.toUtf8() + "\n\n[other]\nkey=a, b\n";
    const QString path = SettingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[window]\nsize=@Size(600 400)\n\n" + others);
    file.close();
    // Every line but the window's group, as the user wrote it.
    const auto rest = [&path] {
        QFile saved(path);
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        QByteArray kept;
        bool window = false;
        for (const QByteArray& line : saved.readAll().split('\n')) {
            if (line.startsWith('['))
                window = line == "[window]";
            if (!window && !line.isEmpty())
                kept += line + '\n';
        }
        return kept;
    };
    const QByteArray expected = rest();

    QByteArray firstSave;
    for (int closed = 1; closed <= 2; ++closed) {
        SCOPED_TRACE(closed);
        TMainForm form;
        EXPECT_EQ(form.size(), closed == 1 ? QSize(600, 400) : QSize(720, 480)) << "the saved place is read back";
        form.resize(720, 480);
        form.show();
        form.close();
        EXPECT_EQ(TeamDatabaseSetting(), conninfo);
        EXPECT_EQ(rest(), expected);
        QSettings saved(path, QSettings::IniFormat);
        EXPECT_EQ(saved.value(QStringLiteral("window/size")).toSize(), QSize(720, 480));
        EXPECT_EQ(saved.value(QStringLiteral("other/key")).toStringList(), (QStringList{"a", "b"}));
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        if (closed == 1)
            firstSave = again.readAll();
        else
            EXPECT_EQ(again.readAll(), firstSave) << "saving the same place again changes nothing";
    }
}

} // namespace
