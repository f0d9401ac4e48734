// The window's group of the settings file, where its place and the only-new switch are saved at
// different moments: each save changes its own keys only, in whatever order they come, and every
// other line of the file stays byte for byte. Every test has a configuration directory of its own
// (support/TestDataHome.h).
#include "app/WindowSettings.h"
#include "TestScraper.h"
#include "app/MainForm.h"
#include "app/controls/DotNetButton.h"
#include "platform/FileLocations.h"
#include "support/TestWait.h"
#include "team/TeamSettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using TSave = QList<TWindowSetting>;

const TSave kPlace = {{QStringLiteral("size"), QStringLiteral("@Size(720 480)")},
                      {QStringLiteral("position"), QStringLiteral("@Point(50 60)")}};
const TSave kOtherPlace = {{QStringLiteral("size"), QStringLiteral("@Size(800 500)")},
                           {QStringLiteral("position"), QStringLiteral("@Point(5 6)")}};
const TSave kOnlyNew = {{QStringLiteral("only_new"), QStringLiteral("true")}};
const TSave kNotOnlyNew = {{QStringLiteral("only_new"), QStringLiteral("false")}};

// As a user writes it: comments, other groups, blanks around "=", a connection string with commas,
// the window's group between two others.
const QByteArray kHandWritten = "; settings of Парсер Velmora\n"
                                "[team]\n"
                                "team_database = host=db1.lan,db2.lan port=5432,5433 dbname=velmora\n"
                                "\n"
                                "[window]\n"
                                "  size = @Size(600 400)\n"
                                "# where it was\n"
                                "position=@Point(10 20)\n"
                                "\n"
                                "; other tools\n"
                                "[other]\n"
                                "key=a, b\n"
                                "only_new=keep me\n";

QByteArray ReadSettingsFile() {
    QFile file(SettingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteSettingsFile(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFilePath()).absolutePath()));
    QFile file(SettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
}

TEST(WindowSettingsTest, EachSaveChangesItsOwnKeysInWhateverOrderTheyCome) {
    struct Case {
        const char* name;
        QByteArray before; // empty: no file
        QList<TSave> saves;
        QByteArray after;
    };
    const QByteArray handWrittenAfter = "; settings of Парсер Velmora\n"
                                        "[team]\n"
                                        "team_database = host=db1.lan,db2.lan port=5432,5433 dbname=velmora\n"
                                        "\n"
                                        "[window]\n"
                                        "size=@Size(720 480)\n"
                                        "# where it was\n"
                                        "position=@Point(50 60)\n"
                                        "only_new=true\n"
                                        "\n"
                                        "; other tools\n"
                                        "[other]\n"
                                        "key=a, b\n"
                                        "only_new=keep me\n";
    const Case cases[] = {
        {"no file, the place then only_new",
         {},
         {kPlace, kOnlyNew},
         "[window]\nsize=@Size(720 480)\nposition=@Point(50 60)\nonly_new=true\n"},
        {"no file, only_new then the place",
         {},
         {kOnlyNew, kPlace},
         "[window]\nonly_new=true\nsize=@Size(720 480)\nposition=@Point(50 60)\n"},
        {"by hand, the place then only_new", kHandWritten, {kPlace, kOnlyNew}, handWrittenAfter},
        {"by hand, only_new then the place", kHandWritten, {kOnlyNew, kPlace}, handWrittenAfter},
        {"by hand, each saved again and again",
         kHandWritten,
         {kOnlyNew, kOtherPlace, kNotOnlyNew, kPlace, kOnlyNew, kPlace, kOnlyNew},
         handWrittenAfter},
        {"no window group, no newline at the end",
         "[team]\nteam_database = x",
         {kOnlyNew, kPlace},
         "[team]\nteam_database = x\n\n[window]\nonly_new=true\nsize=@Size(720 480)\nposition=@Point(50 60)\n"},
        {"an empty group, a comment that belongs to the next one",
         "[window]\n; the team's server\n[team]\nteam_database = y\n",
         {kPlace, kOnlyNew},
         "[window]\nsize=@Size(720 480)\nposition=@Point(50 60)\nonly_new=true\n; the team's server\n[team]\n"
         "team_database = y\n"},
        {"the group last, without a newline",
         "[window]\nsize=@Size(1 1)",
         {kOnlyNew},
         "[window]\nsize=@Size(1 1)\nonly_new=true\n"},
        {"CR LF line ends",
         "[team]\r\nteam_database = z\r\n\r\n[window]\r\nsize=@Size(1 1)\r\n",
         {kOnlyNew, kPlace},
         "[team]\r\nteam_database = z\r\n\r\n[window]\r\nsize=@Size(720 480)\r\nonly_new=true\r\n"
         "position=@Point(50 60)\r\n"},
        // QSettings reads the last line of a key, and merges a group written twice.
        {"a key twice, the group twice, a longer key alike",
         "[window]\nonly_new=false\nonly_new_before=1\nonly_new = false\n[x]\na=1\n [window] \nonly_new=false\nb=2\n",
         {kOnlyNew},
         "[window]\nonly_new=true\nonly_new_before=1\n[x]\na=1\n [window] \nb=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(SettingsFilePath());
        if (!c.before.isEmpty())
            WriteSettingsFile(c.before);
        for (const TSave& save : c.saves)
            SaveWindowSettings(save);
        EXPECT_EQ(ReadSettingsFile().toStdString(), c.after.toStdString());
        EXPECT_EQ(WithWindowSettings(c.after, c.saves.last()), c.after) << "saving the same again changes nothing";
        EXPECT_TRUE(OnlyNewSetting());
    }
}

// What QSettings, the window and the team's settings read back from a file the writer has saved.
TEST(WindowSettingsTest, WhatIsSavedIsWhatIsReadBack) {
    WriteSettingsFile(kHandWritten);
    EXPECT_FALSE(OnlyNewSetting()) << "no key in the window's group";
    SaveOnlyNewSetting(true);
    EXPECT_TRUE(OnlyNewSetting());
    SaveWindowSettings(kOtherPlace);
    EXPECT_TRUE(OnlyNewSetting());
    const QSettings read(SettingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(read.value(QStringLiteral("window/size")).toSize(), QSize(800, 500));
    EXPECT_EQ(read.value(QStringLiteral("window/position")).toPoint(), QPoint(5, 6));
    EXPECT_EQ(read.value(QStringLiteral("other/only_new")).toString(), QStringLiteral("keep me"));
    EXPECT_EQ(TeamDatabaseSetting(), QStringLiteral("host=db1.lan,db2.lan port=5432,5433 dbname=velmora"));
    SaveOnlyNewSetting(false);
    EXPECT_FALSE(OnlyNewSetting());

    struct Case {
        QByteArray file;
        bool onlyNew;
    };
    const Case cases[] = {
        {"[window]\n  only_new =  true  \n", true}, {"[window]\nonly_new=false\n", false},
        {"[window]\nonly_new=yes\n", false},        {"[window]\nonly_new=\n", false},
        {"[other]\nonly_new=true\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        WriteSettingsFile(c.file);
        EXPECT_EQ(OnlyNewSetting(), c.onlyNew);
    }
}

// The window's two moments of saving, through the window itself: a run's start saves the switch and
// keeps the place; the close saves both; the next start shows both again.
TEST(WindowSettingsTest, TheSwitchComesBackAfterARestartAndTheRestOfTheFileStays) {
    WriteSettingsFile(kHandWritten);
    // The file without the keys the window writes: what must stay, byte for byte.
    const auto rest = [](const QByteArray& file) {
        QByteArray kept;
        bool window = false;
        for (const QByteArray& line : file.split('\n')) {
            if (line.trimmed().startsWith('['))
                window = line.trimmed() == "[window]";
            const QByteArray key = line.left(line.indexOf('=')).trimmed();
            if (!(window && (key == "size" || key == "position" || key == "only_new")))
                kept += line + '\n';
        }
        return kept;
    };
    const QByteArray expectedRest = rest(kHandWritten);
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    const auto probe = std::make_shared<WorkerProbe>();
    const auto makeForm = [&] {
        auto form = std::make_unique<TMainForm>();
        form->CreateWorker = [&] {
            auto worker = std::make_unique<TestScraper>(probe, nullptr);
            worker->Settings.logDirectory = logDir.path();
            return worker;
        };
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    };

    {
        const std::unique_ptr<TMainForm> form = makeForm();
        EXPECT_EQ(form->size(), QSize(600, 400));
        EXPECT_FALSE(form->OnlyNewBox->isChecked());
        form->OnlyNewBox->click();
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([] { return Scraper == nullptr; }));
        const QByteArray atStart = ReadSettingsFile();
        EXPECT_TRUE(atStart.contains("\nonly_new=true\n")) << atStart.toStdString();
        EXPECT_TRUE(atStart.contains("\n  size = @Size(600 400)\n")) << "the start saves the switch alone";
        EXPECT_EQ(rest(atStart), expectedRest);
        EXPECT_TRUE(form->OnlyNewBox->isChecked());
        form->resize(720, 480);
        form->close();
    }
    const QByteArray atClose = ReadSettingsFile();
    EXPECT_EQ(rest(atClose), expectedRest);
    EXPECT_TRUE(atClose.contains("\nsize=@Size(720 480)\n")) << atClose.toStdString();
    EXPECT_EQ(atClose.count("only_new=true"), 1) << atClose.toStdString();

    {
        const std::unique_ptr<TMainForm> form = makeForm();
        EXPECT_EQ(form->size(), QSize(720, 480));
        EXPECT_TRUE(form->OnlyNewBox->isChecked()) << "the switch comes back at the next start";
        // Turned off and closed without a run: the close alone keeps it.
        form->OnlyNewBox->click();
        form->close();
    }
    EXPECT_EQ(rest(ReadSettingsFile()), expectedRest);
    EXPECT_TRUE(ReadSettingsFile().contains("\nonly_new=false\n"));
    const std::unique_ptr<TMainForm> form = makeForm();
    EXPECT_FALSE(form->OnlyNewBox->isChecked());
    EXPECT_EQ(form->size(), QSize(720, 480));
}

// A window closed while a run taken up from the journal shows that run's mode keeps the user's own
// choice for the next start, not the mode the run brought along.
TEST(WindowSettingsTest, AWindowClosedMidRunSavesTheUsersChoiceNotTheRunsMode) {
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    const auto probe = std::make_shared<WorkerProbe>();
    TMainForm form;
    form.CreateWorker = [&] {
        auto worker = std::make_unique<TestScraper>(probe, [](TestScraper& w) { w.BusyUntilStopped(); });
        worker->Settings.logDirectory = logDir.path();
        return worker;
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_FALSE(form.OnlyNewBox->isChecked());
    QTest::mouseClick(form.StartButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return probe->steps > 0; }));
    EXPECT_FALSE(form.OnlyNewBox->isEnabled());
    // As the engine tells it once it has taken the run up.
    form.RunView.RunModeKnown(true);
    EXPECT_TRUE(form.OnlyNewBox->isChecked());
    form.close();
    EXPECT_FALSE(OnlyNewSetting());
    EXPECT_TRUE(ReadSettingsFile().contains("\nonly_new=false\n")) << ReadSettingsFile().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return probe->destroyed.load(); }));
}

} // namespace
