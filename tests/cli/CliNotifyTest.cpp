// velmora-cli --notify on a private session bus with a recording notification service: one
// notification at a run's end and one for a result file that cannot be saved, whatever the focus and
// without actions; none without the option, and none for an only-new run with nothing new; and a desktop without the
// service or without any bus changes nothing the run writes.
#include "cli/CliProcess.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/PrivateSessionBus.h"
#include "support/RequiredTool.h"
#include "support/TestTime.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QByteArray kTarget = "/vacancy/?query=notify";

class CliNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("dbus-daemon", "dbus-daemon");
        ASSERT_FALSE(bus.Address().isEmpty()) << "the test's own dbus-daemon did not start";
        ASSERT_TRUE(dirs.ready);
        ASSERT_TRUE(runtimeDir.isValid());
        ServeBakers(2);
    }

    // The search lists `count` bakers' cards on one list page.
    void ServeBakers(int count) {
        TListPage list;
        list.vacancyCount = QString::number(count);
        for (int i = 1; i <= count; ++i) {
            const QString path = QStringLiteral("/vacancy/%1/").arg(900 + i);
            list.items.append({site.Url(path), QStringLiteral("Пекарь")});
            TCardPage card;
            card.title = QStringLiteral("Пекарь %1").arg(i);
            site.Serve(path.toLatin1(), OkResponse(CardPageHtml(card)));
        }
        site.Serve(kTarget, OkResponse(ListPageHtml(list)));
    }

    // A whole run; `address` empty leaves the process without any session bus: no address, and no
    // runtime directory where the library would look for one.
    TCliResult Run(const QStringList& options, const QString& address) {
        TCliProcess cli;
        cli.SetEnv(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        cli.SetEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   address.isEmpty() ? QStringLiteral("unix:path=") + runtimeDir.filePath(QStringLiteral("none"))
                                     : address);
        TCliResult result;
        if (!cli.Start(dirs.Work(), options + QStringList{QStringLiteral("-d"), dirs.Files(),
                                                          site.Url(QString::fromLatin1(kTarget))}))
            return result;
        result.finished = cli.WaitFinished(20000);
        result.exitCode = cli.ExitCode();
        result.out = cli.Out();
        result.err = cli.Err();
        return result;
    }

    // The journal's record of earlier runs removed, so that the next run is the search's first and its
    // rows are all new, like those of the run it is compared with.
    static void ForgetEarlierRuns() {
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Парсер Velmora")).removeRecursively();
    }

    // Notify calls, once the recorder has had a moment for any that is still on its way.
    QList<QJsonObject> Notifications(qsizetype atLeast) {
        WaitUntil([&] { return bus.Calls(QStringLiteral("Notify")).size() >= atLeast; }, 5000);
        PumpFor(200);
        return bus.Calls(QStringLiteral("Notify"));
    }

    TPrivateSessionBus bus;
    TCliWorkDirs dirs;
    TFixtureSite site;
    QTemporaryDir runtimeDir;
};

TEST_F(CliNotifyTest, TheEndOfARunIsNotifiedWithoutActionsAndNotWithoutTheOption) {
    ASSERT_TRUE(bus.StartRecorder());
    const TCliResult plain = Run({}, bus.Address());
    ASSERT_TRUE(plain.finished);
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(Notifications(0).isEmpty());
    EXPECT_TRUE(bus.Records().isEmpty()) << "without --notify the program does not even ask";

    const TCliResult notified = Run({QStringLiteral("--notify")}, bus.Address());
    ASSERT_TRUE(notified.finished);
    EXPECT_EQ(notified.exitCode, 0) << notified.err.toStdString();
    const QString workbook = QString::fromUtf8(notified.out).split(u'\n').filter(QStringLiteral(".xlsx")).value(0);
    ASSERT_FALSE(workbook.isEmpty()) << notified.out.toStdString();
    const QList<QJsonObject> notes = Notifications(1);
    ASSERT_EQ(notes.size(), 1);
    const QJsonObject& n = notes.first();
    EXPECT_EQ(n.value(QStringLiteral("app_name")).toString(), QStringLiteral("Парсер Velmora"));
    EXPECT_EQ(n.value(QStringLiteral("app_icon")).toString(), QStringLiteral("parservelmora"));
    EXPECT_EQ(n.value(QStringLiteral("summary")).toString(), QStringLiteral("Парсер Velmora: сбор завершён"));
    // The plain run before delivered both cards, so neither is new.
    EXPECT_EQ(n.value(QStringLiteral("body")).toString(),
              QStringLiteral("Собрано вакансий: 2, новых: 0. Файл: ") + QFileInfo(workbook).fileName());
    EXPECT_TRUE(n.value(QStringLiteral("actions")).toArray().isEmpty()) << "the service offers actions; nobody clicks";
    EXPECT_EQ(n.value(QStringLiteral("expire_timeout")).toInt(), -1);
    const QJsonObject hints = n.value(QStringLiteral("hints")).toObject();
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ParserVelmora"));
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).toInt(), 1);
    EXPECT_TRUE(bus.Updates().isEmpty()) << "the command line has no taskbar entry";
}

// With several searches, each search's end is notified on its own, naming its own workbook.
TEST_F(CliNotifyTest, EachSearchOfACommandIsNotified) {
    ASSERT_TRUE(bus.StartRecorder());
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items.append({site.Url(QStringLiteral("/vacancy/901/")), QStringLiteral("Пекарь")});
    site.Serve("/vacancy/?query=other", OkResponse(ListPageHtml(list)));

    const TCliResult run =
        Run({QStringLiteral("--notify"), site.Url(QStringLiteral("/vacancy/?query=other"))}, bus.Address());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList workbooks = QString::fromUtf8(run.out).split(u'\n').filter(QStringLiteral(".xlsx"));
    ASSERT_EQ(workbooks.size(), 2) << run.out.toStdString();
    const QList<QJsonObject> notes = Notifications(2);
    ASSERT_EQ(notes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString body = notes[i].value(QStringLiteral("body")).toString();
        EXPECT_TRUE(body.startsWith(QStringLiteral("Собрано вакансий: %1").arg(i == 0 ? 1 : 2))) << i;
        EXPECT_TRUE(body.endsWith(QStringLiteral(" Файл: ") + QFileInfo(workbooks[i]).fileName()))
            << body.toStdString();
    }
}

// A daily only-new run from a timer: the quiet morning sends nothing, the morning with news one end
// notification.
TEST_F(CliNotifyTest, AnOnlyNewRunWithNothingNewSendsNone) {
    ASSERT_TRUE(bus.StartRecorder());
    const TCliResult first = Run({}, bus.Address());
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(dirs.FilesNamed(QStringLiteral("results-*.csv")).size(), 1);

    const TCliResult quiet = Run({QStringLiteral("--notify"), QStringLiteral("--only-new")}, bus.Address());
    ASSERT_TRUE(quiet.finished);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_TRUE(Texts(ErrLines(quiet.err)).contains(QStringLiteral(": Новых вакансий нет"))) << quiet.err.toStdString();
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("results-*.csv")).size(), 1);
    EXPECT_TRUE(Notifications(0).isEmpty()) << bus.Calls(QStringLiteral("Notify")).size();

    // The same option with news: the end is notified, so the recorder did listen.
    ServeBakers(3);
    const TCliResult news = Run({QStringLiteral("--notify"), QStringLiteral("--only-new")}, bus.Address());
    ASSERT_TRUE(news.finished);
    EXPECT_EQ(news.exitCode, 0) << news.err.toStdString();
    const QList<QJsonObject> notes = Notifications(1);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().value(QStringLiteral("summary")).toString(),
              QStringLiteral("Парсер Velmora: сбор завершён"));
}

// The CSV's name taken, for every second the run may end in, by a folder: the export fails.
TEST_F(CliNotifyTest, AResultFileThatCannotBeSavedIsNotified) {
    ASSERT_TRUE(bus.StartRecorder());
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -2; s < 60; ++s)
        ASSERT_TRUE(
            QDir(dirs.Files()).mkdir(now.addSecs(s).toString(QStringLiteral("'results-'yyyyMMddHHmmss'.csv'"))));

    const TCliResult run = Run({QStringLiteral("--notify")}, bus.Address());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList errors = Texts(ErrLines(run.err)).filter(QRegularExpression(QStringLiteral("^: Ошибка: ERROR_")));
    ASSERT_EQ(errors.size(), 1) << run.err.toStdString();
    const QList<QJsonObject> notes = Notifications(1);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().value(QStringLiteral("summary")).toString(),
              QStringLiteral("Парсер Velmora: файл не сохранён"));
    EXPECT_EQ(notes.first().value(QStringLiteral("body")).toString(), errors.first().mid(2));
    EXPECT_EQ(notes.first().value(QStringLiteral("hints")).toObject().value(QStringLiteral("urgency")).toInt(), 2);
}

TEST_F(CliNotifyTest, NoServiceAndNoBusChangeNothing) {
    struct TVariant {
        const char* name;
        bool bus;
        bool service;
    };
    const TVariant variants[] = {
        {"a notification service", true, true},
        {"a bus without a notification service", true, false},
        {"no bus at all", false, false},
    };
    QList<QStringList> logs;
    QList<QByteArray> csvs;
    QList<qint64> times;
    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.name);
        ASSERT_TRUE(bus.StartRecorder(v.service ? QStringList() : QStringList{QStringLiteral("--no-service")}));
        for (const QString& name : dirs.FilesNamed(QStringLiteral("*")))
            QFile::remove(QDir(dirs.Files()).filePath(name));
        ForgetEarlierRuns();
        QElapsedTimer timer;
        timer.start();
        const TCliResult run = Run({QStringLiteral("--notify")}, v.bus ? bus.Address() : QString());
        times.append(timer.elapsed());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList log = WithRunTimeMasked(Texts(ErrLines(run.err)));
        log.replaceInStrings(QRegularExpression(QStringLiteral("results-\\d{14}")), QStringLiteral("results-T"));
        logs.append(log);
        const QStringList csv = dirs.FilesNamed(QStringLiteral("results-*.csv"));
        ASSERT_EQ(csv.size(), 1);
        csvs.append(ReadAll(QDir(dirs.Files()).filePath(csv.first())));
        EXPECT_EQ(Notifications(v.service ? 1 : 0).size(), v.service ? 1 : 0);
    }
    for (int i = 1; i < logs.size(); ++i) {
        EXPECT_EQ(Lines(logs.at(i)), Lines(logs.first())) << variants[i].name;
        EXPECT_EQ(csvs.at(i), csvs.first()) << variants[i].name;
        // No wait for an answer that never comes: a D-Bus call's timeout would cost seconds.
        EXPECT_LT(times.at(i), times.first() + ScaledMs(1000)) << variants[i].name;
    }
}

} // namespace
