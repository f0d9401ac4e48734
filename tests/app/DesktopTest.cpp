// What the window tells the desktop, seen from a private session bus: the notifications of a run's
// end, of a soft block, of a failed export and of a search with nothing new while the user looks
// elsewhere, none while the window
// is active, the taskbar entry's progress, and nothing changed by a desktop without a notification
// service or without a bus at all.
#include "app/MainForm.h"
#include "app/WindowRunTest.h"
#include "desktop/DesktopBus.h"
#include "journal/Journal.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"
#include "support/PrivateSessionBus.h"
#include "support/RequiredTool.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QByteArray kTarget = "/vacancy/?query=desktop";
const QString kEndSummary = QStringLiteral("Парсер Velmora: сбор завершён");
const QString kBlockSummary = QStringLiteral("Парсер Velmora: сайт ограничил доступ");
const QString kBlockBody =
    QStringLiteral("Откройте сайт в браузере, проверьте его и нажмите «пауза», чтобы продолжить.");
const QString kFailedSummary = QStringLiteral("Парсер Velmora: файл не сохранён");

std::string Json(const QList<QJsonObject>& records) {
    std::string text;
    for (const QJsonObject& r : records)
        text += QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString() + '\n';
    return text;
}

class DesktopTest : public TWindowRunTest {
protected:
    void SetUp() override {
        REQUIRE_TOOL("dbus-daemon", "dbus-daemon");
        ASSERT_FALSE(bus.Address().isEmpty()) << "the test's own dbus-daemon did not start";
        UseBus(QDBusConnection::connectToBus(bus.Address(), QStringLiteral("desktop-test")));
        ASSERT_TRUE(DesktopBus().isConnected());
        TWindowRunTest::SetUp();
    }
    void TearDown() override {
        if (bus.Address().isEmpty())
            return;
        TWindowRunTest::TearDown();
        SetDesktopBus(std::nullopt);
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop-test"));
    }
    TRunTimings Timings() const override { return TRunTimings{.cardPaceMs = 50}; }
    void ConfigureWorker(TScraper& worker) override {
        if (!programDir.isEmpty())
            worker.Settings.logDirectory = programDir;
    }

    static void UseBus(const QDBusConnection& connection) { SetDesktopBus(connection); }

    // The window made again, so that it meets the desktop's bus as it stands now.
    void RemakeWindow() {
        form.reset();
        form = std::make_unique<TMainForm>();
        form->CreateWorker = [this] {
            auto worker = std::make_unique<TScraper>(Timings());
            worker->Settings.logDirectory = logDir.path();
            ConfigureWorker(*worker);
            return worker;
        };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The user looks at the window, or at another one.
    void Look(bool atTheWindow) {
        QApplication::setActiveWindow(atTheWindow ? form.get() : nullptr);
        ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow() == atTheWindow; }, 2000));
    }

    // `count` cards on one list page, the ones in `blank` without any value.
    void ServeCards(TFixtureSite& site, int count, QList<int> blank = {}) {
        TListPage list;
        list.vacancyCount = QString::number(count);
        for (int i = 1; i <= count; ++i) {
            const QString path = QStringLiteral("/vacancy/%1/").arg(800 + i);
            list.items.append({site.Url(path), QStringLiteral("Сварщик")});
            TCardPage card;
            if (!blank.contains(i)) {
                card.title = QStringLiteral("Сварщик %1").arg(i);
                card.company = QStringLiteral("Завод");
            }
            site.Serve(path.toLatin1(), OkResponse(CardPageHtml(card)));
        }
        site.Serve(kTarget, OkResponse(ListPageHtml(list)));
    }

    // Until the taskbar has been told the run is over; by then every notification of the run is in.
    bool WaitTaskbarEnd(int count = 1) {
        return WaitUntil([&] { return bus.UpdateTexts().count(QStringLiteral("hidden")) >= count; }, 10000);
    }

    static void ExpectNotification(const QJsonObject& n, const QString& summary, const QString& body, int urgency,
                                   const QStringList& actions) {
        EXPECT_EQ(n.value(QStringLiteral("app_name")).toString(), QStringLiteral("Парсер Velmora"));
        EXPECT_EQ(n.value(QStringLiteral("replaces_id")).toInt(), 0);
        EXPECT_EQ(n.value(QStringLiteral("app_icon")).toString(), QStringLiteral("parservelmora"));
        EXPECT_EQ(n.value(QStringLiteral("summary")).toString(), summary);
        EXPECT_EQ(n.value(QStringLiteral("body")).toString(), body);
        EXPECT_EQ(n.value(QStringLiteral("expire_timeout")).toInt(), -1);
        EXPECT_EQ(n.value(QStringLiteral("actions")).toArray().toVariantList(), QVariant(actions).toList());
        const QJsonObject hints = n.value(QStringLiteral("hints")).toObject();
        EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ParserVelmora"));
        EXPECT_EQ(hints.value(QStringLiteral("urgency")).toInt(), urgency);
        EXPECT_EQ(hints.size(), 2);
    }

    TPrivateSessionBus bus;
    QString programDir;
};

// The run's end while the user is elsewhere: one notification naming the rows and the workbook, whose
// default action opens the workbook as the end of the run did; the taskbar follows each card and is
// cleared at the end.
TEST_F(DesktopTest, TheEndOfARunIsNotifiedAndItsActionOpensTheWorkbook) {
    ASSERT_TRUE(bus.StartRecorder({QStringLiteral("--invoke-default")}));
    RemakeWindow(); // the capabilities are asked when the window is made, now with the service there
    TFixtureSite site;
    ServeCards(site, 2);
    Look(false);

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();
    ASSERT_TRUE(WaitTaskbarEnd());

    EXPECT_EQ(bus.Calls(QStringLiteral("GetCapabilities")).size(), 1);
    const QList<QJsonObject> notes = bus.Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1) << Json(bus.Records());
    const QStringList workbooks = LogDirFiles(QStringLiteral("results-*.xlsx"));
    ASSERT_EQ(workbooks.size(), 1);
    ExpectNotification(notes.first(), kEndSummary,
                       QStringLiteral("Собрано вакансий: 2, новых: 2. Файл: ") + workbooks.first(), 1,
                       {QStringLiteral("default"), QStringLiteral("Открыть")});
    // Once by the run's end, once by the click the recorder made.
    const QString workbook = QDir(logDir.path()).filePath(workbooks.first());
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 2; }, 5000)) << opened.join(u' ').toStdString();
    EXPECT_EQ(opened, QStringList({workbook, workbook}));

    EXPECT_EQ(bus.UpdateTexts(), QStringList({QStringLiteral("0 shown"), QStringLiteral("0.5 shown"),
                                              QStringLiteral("1 shown"), QStringLiteral("hidden")}));
    for (const QJsonObject& update : bus.Updates())
        EXPECT_EQ(update.value(QStringLiteral("app_uri")).toString(),
                  QStringLiteral("application://ParserVelmora.desktop"));
}

// The same run with the user looking at the window: the taskbar still moves, but nothing is notified.
// Without "actions" among the service's capabilities, an end notification offers none.
TEST_F(DesktopTest, NothingIsNotifiedWhileTheWindowIsActive) {
    ASSERT_TRUE(bus.StartRecorder({QStringLiteral("--no-actions")}));
    RemakeWindow();
    TFixtureSite site;
    ServeCards(site, 2);

    Look(true);
    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    ASSERT_TRUE(WaitRunEnded(20000));
    ASSERT_TRUE(WaitTaskbarEnd());
    EXPECT_TRUE(bus.Calls(QStringLiteral("Notify")).isEmpty()) << Json(bus.Records());
    EXPECT_EQ(bus.UpdateTexts().size(), 4);

    // The user looks away for the next run.
    ClearLogDir();
    Look(false);
    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    ASSERT_TRUE(WaitRunEnded(20000));
    ASSERT_TRUE(WaitTaskbarEnd(2));
    const QList<QJsonObject> notes = bus.Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1) << Json(bus.Records());
    EXPECT_TRUE(notes.first().value(QStringLiteral("actions")).toArray().isEmpty());
    EXPECT_EQ(opened.size(), 2); // each run's own end, nothing more
}

// An only-new run that finds nothing new, while the user looks elsewhere: a low notice that nothing
// came, without an action, since there is nothing to open; none while the user looks at the window.
TEST_F(DesktopTest, NothingNewIsNoticedQuietly) {
    ASSERT_TRUE(bus.StartRecorder());
    RemakeWindow();
    TFixtureSite site;
    ServeCards(site, 2);
    Look(true);
    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();
    ASSERT_TRUE(WaitTaskbarEnd());
    ClearLogDir();
    opened.clear();

    form->OnlyNewBox->setChecked(true);
    for (const bool looking : {true, false}) {
        SCOPED_TRACE(looking ? "looking at the window" : "looking elsewhere");
        Look(looking);
        TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
        ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();
        ASSERT_TRUE(WaitTaskbarEnd(looking ? 2 : 3));
        ASSERT_TRUE(Texts().contains(QStringLiteral(": Новых вакансий нет")))
            << form->LogsMemo->toPlainText().toStdString();
    }
    EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*")).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    const QList<QJsonObject> notes = bus.Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1) << Json(bus.Records());
    ExpectNotification(notes.first(), QStringLiteral("Парсер Velmora: новых вакансий нет"),
                       QStringLiteral("Все вакансии поиска уже собраны раньше"), 0, {});
}

// Three blank cards in a row hold the run until the user presses the pause button: a critical
// notification without actions, and the taskbar entry urgent until the run goes on.
TEST_F(DesktopTest, ASoftBlockIsNotifiedAndMarksTheTaskbarUrgent) {
    ASSERT_TRUE(bus.StartRecorder());
    RemakeWindow();
    TFixtureSite site;
    ServeCards(site, 4, {1, 2, 3});
    Look(false);

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    ASSERT_TRUE(WaitUntil([&] { return !bus.Calls(QStringLiteral("Notify")).isEmpty(); }, 20000))
        << form->LogsMemo->toPlainText().toStdString();
    ASSERT_NE(Scraper, nullptr);
    EXPECT_TRUE(Scraper->Suspended());
    ExpectNotification(bus.Calls(QStringLiteral("Notify")).first(), kBlockSummary, kBlockBody, 2, {});
    ASSERT_TRUE(WaitUntil([&] { return bus.UpdateTexts().contains(QStringLiteral("0.75 shown urgent")); }, 5000))
        << bus.UpdateTexts().join(u'|').toStdString();

    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    ASSERT_TRUE(WaitRunEnded(20000));
    ASSERT_TRUE(WaitTaskbarEnd());
    EXPECT_EQ(bus.UpdateTexts(),
              QStringList({QStringLiteral("0 shown"), QStringLiteral("0.25 shown"), QStringLiteral("0.5 shown"),
                           QStringLiteral("0.75 shown"), QStringLiteral("0.75 shown urgent"),
                           QStringLiteral("0.75 shown"), QStringLiteral("1 shown"), QStringLiteral("hidden")}));
    const QList<QJsonObject> notes = bus.Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 2) << Json(bus.Records());
    EXPECT_EQ(notes.at(1).value(QStringLiteral("summary")).toString(), kEndSummary);
}

// A run stopped or given up by closing the window ends on the taskbar too: one last signal that hides
// the bar; nothing is notified, since nothing was made.
TEST_F(DesktopTest, AStoppedOrClosedRunClearsTheTaskbarEntry) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "stopped");
        ASSERT_TRUE(bus.StartRecorder());
        RemakeWindow();
        TFixtureSite site;
        ServeCards(site, 4);
        Look(false);
        TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
        ASSERT_TRUE(WaitUntil([&] { return bus.UpdateTexts().contains(QStringLiteral("0.25 shown")); }, 20000));
        if (close)
            form->close();
        else
            QTest::mouseClick(form->StopButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([] { return Scraper == nullptr; }, 20000));
        ASSERT_TRUE(WaitTaskbarEnd());
        PumpFor(200);
        EXPECT_EQ(bus.UpdateTexts().last(), QStringLiteral("hidden"));
        EXPECT_EQ(bus.UpdateTexts().count(QStringLiteral("hidden")), 1);
        EXPECT_TRUE(bus.Calls(QStringLiteral("Notify")).isEmpty()) << Json(bus.Records());
    }
}

// A result file that cannot be written: a critical notification with the error line, and no end
// notification, since no file was made.
TEST_F(DesktopTest, AFailedExportIsNotifiedWithItsErrorLine) {
    ASSERT_TRUE(bus.StartRecorder());
    RemakeWindow();
    QTemporaryFile notADirectory;
    ASSERT_TRUE(notADirectory.open());
    programDir = notADirectory.fileName() + QStringLiteral("/program");
    TFixtureSite site;
    ServeCards(site, 1);
    Look(false);

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
    EXPECT_EQ(RunToTheEnd(20000), 1);
    ASSERT_TRUE(WaitTaskbarEnd());

    const QString memo = form->LogsMemo->toPlainText();
    const QStringList errors = Texts().filter(QRegularExpression(QStringLiteral("^: Ошибка: ERROR_")));
    ASSERT_EQ(errors.size(), 1) << memo.toStdString();
    const QList<QJsonObject> notes = bus.Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1) << Json(bus.Records());
    ExpectNotification(notes.first(), kFailedSummary, errors.first().mid(2), 2, {});
}

// A desktop without a notification service, and one without a session bus: the same run gives the
// same log and the same CSV, byte for byte, in about the same time.
TEST_F(DesktopTest, NoServiceAndNoBusChangeNothing) {
    TFixtureSite site;
    ServeCards(site, 3);
    struct TVariant {
        const char* name;
        bool service;
        bool connected;
    };
    const TVariant variants[] = {
        {"a notification service", true, true},
        {"a bus without a notification service", false, true},
        {"no bus at all", false, false},
    };
    QList<QStringList> logs;
    QList<QByteArray> csvs;
    QList<qint64> times;
    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.name);
        if (v.service)
            ASSERT_TRUE(bus.StartRecorder());
        else
            ASSERT_TRUE(bus.StartRecorder({QStringLiteral("--no-service")}));
        if (!v.connected)
            UseBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/velmora-bus"),
                                                 QStringLiteral("desktop-test-none")));
        RemakeWindow();
        EXPECT_EQ(DesktopBus().isConnected(), v.connected);
        ClearLogDir();
        // Each variant's run is its search's first, so that their summaries compare.
        QDir(QFileInfo(TJournal::DefaultPath()).path()).removeRecursively();
        Look(false);

        QElapsedTimer timer;
        timer.start();
        TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kTarget)));
        ASSERT_TRUE(WaitRunEnded(20000));
        times.append(timer.elapsed());
        logs.append(WithRunTimeMasked(Texts()));
        const QStringList csv = LogDirFiles(QStringLiteral("results-*.csv"));
        ASSERT_EQ(csv.size(), 1);
        csvs.append(ReadAll(QDir(logDir.path()).filePath(csv.first())));
        if (v.connected) {
            ASSERT_TRUE(WaitTaskbarEnd());
            EXPECT_EQ(bus.Calls(QStringLiteral("Notify")).size(), v.service ? 1 : 0);
        } else {
            EXPECT_TRUE(bus.Records().isEmpty()) << Json(bus.Records());
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop-test-none"));
    // The result file's and the log's names carry the time; their contents must not differ.
    for (QStringList& log : logs) {
        log.replaceInStrings(QRegularExpression(QStringLiteral("results-\\d{14}")), QStringLiteral("results-T"));
    }
    for (int i = 1; i < logs.size(); ++i) {
        EXPECT_EQ(Lines(logs.at(i)), Lines(logs.first())) << variants[i].name;
        EXPECT_EQ(csvs.at(i), csvs.first()) << variants[i].name;
        // No wait for an answer that never comes: a D-Bus call's timeout would cost seconds.
        EXPECT_LT(times.at(i), times.first() + ScaledMs(1000)) << variants[i].name;
    }
}

} // namespace
