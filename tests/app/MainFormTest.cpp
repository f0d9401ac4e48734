/*
 * Tests the main window by driving it with a scripted worker. Each MainFormTest builds a fresh
 * window whose CreateWorker hands out a TestScraper that runs the test's crawl and exportResults
 * scripts, reports to one shared WorkerProbe and writes its log into a temporary directory unless
 * useProgramDir is set. A test clicks buttons or calls the handlers directly, then polls the memo
 * lines, the probe and the global Scraper pointer with WaitUntil until the run ends. TearDown
 * releases the probe and stops any live worker, so no worker outlives its test. Further suites
 * check the address completer fed from the delivered-run journal and validate the desktop file
 * with an external tool.
 */
#include "app/MainForm.h"
#include "CloseLimit.h"
#include "TestScraper.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/GradientProgressBar.h"
#include "journal/Journal.h"
#include "platform/TickCount.h"
#include "scraper/RunFrontEnd.h"
#include "support/RequiredTool.h"
#include "support/TestTime.h"
#include "support/TestWait.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using testsupport::CloseLimitMs;
using testsupport::FindTool;
using testsupport::ScaledMs;
using Clock = std::chrono::steady_clock;

// The whole memo before any run; tests compare the memo text with it exactly.
const QString kGreeting = QStringLiteral("Спасибо, что пользуетесь парсером от сервиса «Янтарный циркуль»!");
// Tails of memo lines. Each memo line begins with the date (see Today), so the tests match these
// with endsWith, never with equality.
const QString kStartLine = QStringLiteral(": Начинаем работу.");
const QString kEndLine = QStringLiteral(": Работа завершена");
const QString kPauseOn = QStringLiteral(": Включаем паузу");
const QString kPauseOff = QStringLiteral(": Отключаем паузу, продолжаем работу");
const QString kStopLine = QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена");
const QString kErrorPause = QStringLiteral(": Включаем паузу на 30 секунд");
const QString kCollected = QStringLiteral(": Сбор данных завершен");

// Whole milliseconds between two steady_clock points, truncated by duration_cast: 1999.9 ms counts
// as 1999.
qint64 MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The system locale's short date, which every memo line is expected to start with.
QString Today() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// A delivered run of `search`, `minutesAgo` before now, in the journal the window's runs use.
void DeliverRun(const QString& search, int minutesAgo) {
    // Opens the journal at the same default path the window reads its suggestions from; the
    // unique_ptr closes it again when this helper returns.
    const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
    TDeliveredRun run;
    run.search = search;
    // Delivered minutesAgo minutes back (30 gives now minus 1800 s) and started a minute before
    // that; the delivery times are what rank the suggestions newest first.
    run.deliveredAt = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    run.startedAt = run.deliveredAt.addSecs(-60);
    run.rows = 1;
    run.newRows = 1;
    run.csvPath = QStringLiteral("/tmp/results-1.csv");
    VacancyRow row;
    // A card address built from the search, so runs of different searches carry different rows.
    row.CardUrl = search + QStringLiteral("/card/1");
    journal->Deliver(run, {row});
}

// The completer's list as a plain string list; the static_cast relies on the window having given
// the completer a QStringListModel.
QStringList Suggestions(const TMainForm& form) {
    return static_cast<const QStringListModel*>(form.UrlEdit->completer()->model())->stringList();
}

class MainFormTest : public ::testing::Test {
protected:
    // A new window for every test, so no state carries over between tests.
    void SetUp() override {
        ASSERT_TRUE(logDir.isValid());
        form = std::make_unique<TMainForm>();
        // Counts every worker made in `created`, so a test can tell whether a click really started
        // a run.
        form->CreateWorker = [this] {
            ++created;
            auto worker = std::make_unique<TestScraper>(probe, crawl, exportResults);
            // With useProgramDir the worker keeps its default log directory, which
            // TheRunWritesItsLogBesideTheProgram expects to be the program's own directory.
            if (!useProgramDir)
                worker->Settings.logDirectory = logDir.path();
            return worker;
        };
        // Clicks, key presses and focus need a window that is shown and exposed.
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        // Never leave a worker behind for the next test.
        probe->release = true;
        // Stops only a worker still alive, then waits for the global pointer to clear before the
        // window goes.
        if (Scraper != nullptr) {
            form->StopButtonClick(form->StopButton);
            EXPECT_TRUE(WaitUntil([] { return Scraper == nullptr; }));
        }
        // Destroying the window first lets its own close path run before the final check.
        form.reset();
        EXPECT_EQ(Scraper, nullptr);
    }

    // The memo split on LF; after a run starts the greeting is gone, so every entry is a logged
    // line.
    QStringList Lines() const { return form->LogsMemo->toPlainText().split(u'\n'); }
    // Matched by tail, since each line begins with a date prefix the tests cannot know exactly.
    bool HasLineEnding(const QString& tail) const {
        for (const QString& line : Lines())
            if (line.endsWith(tail))
                return true;
        return false;
    }
    int CountLinesEnding(const QString& tail) const {
        int n = 0;
        for (const QString& line : Lines())
            n += line.endsWith(tail) ? 1 : 0;
        return n;
    }
    // Calls the handler directly instead of clicking. The worker must exist at once; the start
    // line arrives later. An ASSERT failing here leaves only this helper, not the calling test.
    void StartRun() {
        form->StartButtonClick(form->StartButton);
        ASSERT_NE(Scraper, nullptr);
        ASSERT_TRUE(WaitUntil([this] { return HasLineEnding(kStartLine); }));
    }
    // A run counts as ended only when the global worker pointer is cleared and the end line has
    // been logged.
    bool WaitRunEnded() {
        return WaitUntil([this] { return Scraper == nullptr && HasLineEnding(kEndLine); });
    }

    // Shared with every worker the test makes, so the test can still read what a worker reported
    // after the window has let it go.
    std::shared_ptr<WorkerProbe> probe = std::make_shared<WorkerProbe>();
    // The script each worker runs; tests assign it before starting a run.
    TestScraper::Script crawl;
    // Called when a run exports; a test throws from it to make the export fail.
    std::function<void()> exportResults;
    bool useProgramDir = false;
    int created = 0;
    QTemporaryDir logDir;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, StartsWithTheGreetingOnlyAndTheSampleAddress) {
    EXPECT_EQ(form->LogsMemo->toPlainText(), kGreeting);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora"));
    // The sample address is compared byte for byte, percent-encoding included.
    EXPECT_EQ(form->UrlEdit->text(),
              QStringLiteral("https://www.velmora.ru/vacancy/?query=%D0%B4%D0%B8%D1%80%D0%B5%D0%BA%D1%82%D0%BE%D1%80"
                             "&location.kind%3Dregion&location.radius=any&location.regionId=295"
                             "&location.name=%D0%A2%D0%B2%D0%B5%D1%80%D1%8C&sort=relevance"));
    EXPECT_FALSE(form->ResumeTimer->isActive());
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    // Each listed icon size must be offered; other sizes may be present too.
    for (int size : {16, 24, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

// Only the presence of "://" decides: "://" alone and a padded ftp address start runs, while
// "https:/" and "https//" are refused with two hint lines under the untouched greeting.
TEST_F(MainFormTest, AddressIsCheckedOnlyForTheSchemeSeparator) {
    struct Case {
        const char* text;
        bool starts;
    };
    const Case cases[] = {
        {"", false},
        {"www.velmora.ru/vacancy/?query=x", false},
        {"https:/www.velmora.ru/vacancy/", false},
        {"https//www.velmora.ru", false},
        {"://", true},
        {"  ftp://x  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The memo is reset each case, so the three-line check sees only this case's output.
        form->LogsMemo->setPlainText(kGreeting);
        const int before = created;
        form->UrlEdit->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        // An accepted case waits for its run to end, so the next case starts from an idle window.
        if (c.starts) {
            EXPECT_EQ(created, before + 1);
            EXPECT_TRUE(WaitRunEnded());
            continue;
        }
        EXPECT_EQ(created, before);
        EXPECT_EQ(Scraper, nullptr);
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], kGreeting); // not cleared
        EXPECT_EQ(lines[1], QStringLiteral("Задайте ссылку на страницу со списком вакансий!"));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Пример: https://www.velmora.ru/vacancy/")))
            << lines[2].toStdString();
    }
}

// Exactly one worker and one start and end line: Enter must not be handled twice.
TEST_F(MainFormTest, EnterInTheAddressFieldStartsExactlyOneRun) {
    form->UrlEdit->setFocus();
    QTest::keyClick(form->UrlEdit, Qt::Key_Return);
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_EQ(created, 1);
    EXPECT_EQ(CountLinesEnding(kStartLine), 1);
    EXPECT_EQ(CountLinesEnding(kEndLine), 1);

    // Other keys only edit the text.
    QTest::keyClick(form->UrlEdit, Qt::Key_A);
    EXPECT_EQ(created, 1);
}

// Whatever was selected before, a click at either point selects the whole text.
TEST_F(MainFormTest, AClickInTheAddressFieldSelectsAllOfIt) {
    form->UrlEdit->setSelection(2, 3);
    QTest::mouseClick(form->UrlEdit, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(form->UrlEdit->selectedText(), form->UrlEdit->text());
    QTest::mouseClick(form->UrlEdit, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(form->UrlEdit->selectedText(), form->UrlEdit->text());
}

// BusyUntilStopped keeps the worker stepping; more than three steps proves the run is under way
// before the pause.
TEST_F(MainFormTest, PauseThenPauseAgainHoldsAndContinuesTheRun) {
    crawl = [](TestScraper& w) { w.BusyUntilStopped(); };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return probe->steps > 3; }));
    EXPECT_FALSE(form->UrlEdit->isEnabled());
    EXPECT_FALSE(form->StartButton->isEnabled());

    // The first click suspends the worker and logs the pause line, dated today.
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    EXPECT_TRUE(Scraper->Suspended());
    EXPECT_TRUE(Lines().last().endsWith(kPauseOn));
    EXPECT_TRUE(Lines().last().startsWith(Today()));
    // A step already in flight may end during the settle; after that, 150 ms with no new step
    // proves the hold.
    SettleFor(30); // the step in flight may still finish
    const int held = probe->steps;
    PumpFor(150);
    EXPECT_EQ(probe->steps, held);

    // The second click resumes, and the steps must move on by more than three.
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    EXPECT_FALSE(Scraper->Suspended());
    EXPECT_TRUE(Lines().last().endsWith(kPauseOff));
    EXPECT_TRUE(WaitUntil([&] { return probe->steps > held + 3; }));
    EXPECT_FALSE(form->ResumeTimer->isActive()); // the toggle never touches the timer

    // Stop ends the run, and both the address field and Start come back enabled.
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_TRUE(form->UrlEdit->isEnabled());
    EXPECT_TRUE(form->StartButton->isEnabled());
}

// The crawl sets both bars, then keeps running until stopped.
TEST_F(MainFormTest, StopWhilePausedResumesStopsAndResetsBothBars) {
    crawl = [](TestScraper& w) {
        w.Bar(10, 5);
        w.StagesBar(200, 60);
        w.BusyUntilStopped();
    };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return form->StagesProgressBar->Position() == 60; }));
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    ASSERT_TRUE(Scraper->Suspended());

    // Stop during a pause sets both positions to 0 but keeps both maxima; the per-page hint still
    // reads 5 of 10, as the reset does not rewrite it.
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    EXPECT_TRUE(Lines().last().endsWith(kStopLine));
    EXPECT_EQ(form->ProgressBar->Position(), 0);
    EXPECT_EQ(form->StagesProgressBar->Position(), 0);
    EXPECT_EQ(form->ProgressBar->Max(), 10);
    EXPECT_EQ(form->StagesProgressBar->Max(), 200);
    EXPECT_EQ(form->ProgressBar->Hint(), QStringLiteral("5 из 10, осталось 5"));

    // A stopped run logs no collected line and exports nothing, yet still writes its one log file.
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_FALSE(HasLineEnding(kCollected));
    EXPECT_EQ(probe->exports, 0);
    EXPECT_TRUE(Lines().last().endsWith(kEndLine));
    EXPECT_EQ(QDir(logDir.path()).entryList({"log-*.txt"}).size(), 1);
}

// Each pass seeds the bar at 4 of 9 and arms the timer, then pauses, stops and ticks. Only the
// tick has an effect: it disarms the timer; memo, bar and Start stay as they were.
TEST_F(MainFormTest, HandlersDoNothingWithoutALiveWorker) {
    auto check = [this](const char* when) {
        SCOPED_TRACE(when);
        const QString memo = form->LogsMemo->toPlainText();
        form->ProgressBar->SetMax(9);
        form->ProgressBar->SetPosition(4);
        form->ResumeTimer->start(30000);

        QTest::mouseClick(form->PauseButton, Qt::LeftButton);
        QTest::mouseClick(form->StopButton, Qt::LeftButton);
        form->ResumeTimerTimer(form->ResumeTimer);

        EXPECT_EQ(form->LogsMemo->toPlainText(), memo);
        EXPECT_EQ(form->ProgressBar->Position(), 4);
        EXPECT_FALSE(form->ResumeTimer->isActive()); // the tick still disarms the timer
        EXPECT_TRUE(form->StartButton->isEnabled());
    };
    // Checked with no worker ever made, and again after a run has ended and cleared the pointer.
    check("before any run");
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    check("after a run");
}

// The skip depends on the message, not the status alone: 500 pauses, 404 "Not Found" does not, and
// 404 with an empty message pauses.
TEST_F(MainFormTest, AnErrorReportPausesUnlessNotFoundAndTheTimerTickEndsThePause) {
    struct Case {
        const char* message;
        int status;
        bool pauses;
    };
    const Case cases[] = {{"Internal Server Error", 500, true}, {"Not Found", 404, false}, {"", 404, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Reset every case; the crawl sets it only once its error report has returned.
        probe->afterError = false;
        const QString message = QString::fromUtf8(c.message);
        // Message and status are copied into the crawl, which runs on the worker thread.
        crawl = [message, status = c.status](TestScraper& w) {
            w.Fail(message, status);
            w.probe->afterError = true;
        };
        StartRun();
        const QString errorLine = QStringLiteral(": Ошибка: ERROR_") + message;
        ASSERT_TRUE(WaitUntil([&] { return HasLineEnding(errorLine); }));

        // A not-found report neither pauses nor arms the timer, and the crawl carries on past it
        // to the end.
        if (!c.pauses) {
            EXPECT_TRUE(WaitRunEnded());
            EXPECT_TRUE(probe->afterError);
            EXPECT_FALSE(HasLineEnding(kErrorPause));
            EXPECT_FALSE(form->ResumeTimer->isActive());
            continue;
        }
        // The error pause is a 30 000 ms precise timer with the worker suspended; afterError
        // staying false for 150 ms shows the report call has not returned yet.
        ASSERT_TRUE(WaitUntil([&] { return HasLineEnding(kErrorPause); }));
        EXPECT_TRUE(form->ResumeTimer->isActive());
        EXPECT_EQ(form->ResumeTimer->interval(), 30000);
        EXPECT_EQ(form->ResumeTimer->timerType(), Qt::PreciseTimer); // never a second early
        ASSERT_NE(Scraper, nullptr);
        EXPECT_TRUE(Scraper->Suspended());
        PumpFor(150);
        EXPECT_FALSE(probe->afterError); // held inside the report's hand-over

        // Calling the tick handler stands for the 30 s passing: it disarms the timer, logs the
        // resume line and lets the run end.
        form->ResumeTimerTimer(form->ResumeTimer);
        EXPECT_FALSE(form->ResumeTimer->isActive());
        EXPECT_TRUE(Lines().last().endsWith(kPauseOff));
        EXPECT_TRUE(WaitRunEnded());
        EXPECT_TRUE(probe->afterError);
    }
}

// A pause click during the error pause resumes at once and leaves the timer armed; the later tick
// then only disarms it, adding no line and suspending nothing.
TEST_F(MainFormTest, PauseDuringTheErrorPauseResumesAtOnceAndTheLaterTickDoesNothing) {
    crawl = [](TestScraper& w) {
        w.Fail(QStringLiteral("Service Unavailable"));
        w.probe->afterError = true;
        w.BusyUntilStopped();
    };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return HasLineEnding(kErrorPause); }));
    QTest::mouseClick(form->PauseButton, Qt::LeftButton);
    EXPECT_TRUE(Lines().last().endsWith(kPauseOff));
    EXPECT_TRUE(WaitUntil([this] { return probe->afterError.load(); }));
    EXPECT_TRUE(form->ResumeTimer->isActive()); // stays armed

    const QString memo = form->LogsMemo->toPlainText();
    form->ResumeTimerTimer(form->ResumeTimer);
    EXPECT_FALSE(form->ResumeTimer->isActive());
    EXPECT_EQ(form->LogsMemo->toPlainText(), memo);
    EXPECT_FALSE(Scraper->Suspended());
}

// An exception thrown from the crawl is logged as an error line with the ERROR_ prefix and pauses
// the run, while the per-page bar holds at 3.
TEST_F(MainFormTest, AnErrorEscapingTheCrawlIsReportedPausedAndFollowedByTheProgressReset) {
    crawl = [](TestScraper& w) {
        w.Bar(7, 3);
        w.StagesBar(40, 20);
        throw std::runtime_error("Сломалось");
    };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return HasLineEnding(kErrorPause); }));
    EXPECT_TRUE(HasLineEnding(QStringLiteral(": Ошибка: ERROR_Сломалось")));
    EXPECT_EQ(form->ProgressBar->Position(), 3);

    // After the tick the bars reset to 0 with their maxima kept and the hints rewritten (0 of 7, 7
    // left), and the collected line never appears.
    form->ResumeTimerTimer(form->ResumeTimer);
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_EQ(form->ProgressBar->Position(), 0);
    EXPECT_EQ(form->ProgressBar->Max(), 7);
    EXPECT_EQ(form->ProgressBar->Hint(), QStringLiteral("0 из 7, осталось 7"));
    EXPECT_EQ(form->StagesProgressBar->Position(), 0);
    EXPECT_EQ(form->StagesProgressBar->Hint(), QStringLiteral("0 из 40, осталось 40"));
    EXPECT_FALSE(HasLineEnding(kCollected));
}

// No cards means no export; two cards mean one export; a throwing export is still counted once and
// pauses on its error line. The collected line appears once in every case.
TEST_F(MainFormTest, TheCompletionReportExportsOnlyWhenCardsWereCollected) {
    struct Case {
        const char* name;
        int cards;
        bool exportThrows;
        int exports;
        bool errorPause;
    };
    const Case cases[] = {
        {"no cards", 0, false, 0, false},
        {"two cards", 2, false, 1, false},
        {"export fails", 1, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe->exports = 0;
        const int cards = c.cards;
        crawl = [cards](TestScraper& w) {
            w.Bar(cards, cards);
            for (int i = 0; i < cards; ++i)
                w.AddCard(QStringLiteral("https://www.velmora.ru/vacancy/%1").arg(i));
        };
        // Takes the case by reference, which is fine because the case array outlives every run of
        // the loop.
        exportResults = [&c] {
            if (c.exportThrows)
                throw std::runtime_error("Cannot create file");
        };
        StartRun();
        if (c.errorPause) {
            ASSERT_TRUE(WaitUntil([this] { return HasLineEnding(kErrorPause); }));
            EXPECT_TRUE(HasLineEnding(QStringLiteral(": Ошибка: ERROR_Cannot create file")));
            form->ResumeTimerTimer(form->ResumeTimer);
        }
        ASSERT_TRUE(WaitRunEnded());
        EXPECT_EQ(probe->exports, c.exports);
        EXPECT_EQ(CountLinesEnding(kCollected), 1);
        EXPECT_TRUE(Lines().last().endsWith(kEndLine));
        // After the end the per-page bar stands at 0 of the last page's links.
        EXPECT_EQ(form->ProgressBar->Hint(), QStringLiteral("0 из %1, осталось %1").arg(c.cards));
    }
}

// The log lands beside the program as log-<tick>.txt, the tick being the count taken at the run's
// start.
TEST_F(MainFormTest, TheRunWritesItsLogBesideTheProgram) {
    useProgramDir = true;
    crawl = [](TestScraper& w) { w.Log(QStringLiteral("Загружаем страницу списка: ") + w.Url()); };
    form->UrlEdit->setText(QStringLiteral("https://www.velmora.ru/"));
    const QDir programDir(QCoreApplication::applicationDirPath());
    // Logs left by earlier runs are removed from the list afterwards, so only the new one remains.
    const QStringList existing = programDir.entryList({"log-*.txt"}, QDir::Files);

    const quint32 before = GetTickCount();
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    const quint32 after = GetTickCount();

    QStringList made = programDir.entryList({"log-*.txt"}, QDir::Files);
    for (const QString& old : existing)
        made.removeAll(old);
    ASSERT_EQ(made.size(), 1);
    const QString path = programDir.filePath(made.first());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Removed once read, so the program's directory does not fill with test logs.
    QFile::remove(path);

    bool ok = false;
    // Drops the four characters of "log-" and of ".txt": "log-123456.txt" (14 characters) gives
    // mid(4, 6) = "123456".
    const qint32 tick = made.first().mid(4, made.first().size() - 8).toInt(&ok);
    ASSERT_TRUE(ok) << made.first().toStdString();
    // Unsigned differences survive a 32-bit wrap: before 0xFFFFFFF0 and tick 0x10 differ by 0x20.
    EXPECT_GE(quint32(tick) - before, 0u);
    EXPECT_LE(quint32(tick) - before, after - before);

    const QStringList lines = Lines();
    // Starting clears the greeting, so exactly five lines remain, the summary being the fourth.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(kStartLine));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": Загружаем страницу списка: https://www.velmora.ru/")));
    EXPECT_TRUE(lines[2].endsWith(kCollected));
    EXPECT_TRUE(lines[3].contains(QStringLiteral(": Итого: собрано вакансий 0, "))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(kEndLine));
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(Today())) << line.toStdString();
    // The file is the memo's lines in UTF-8, each one ending with CR LF, the last one included.
    EXPECT_EQ(bytes, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

// The no-break spaces must reach the file unchanged.
TEST_F(MainFormTest, TheLogFileHoldsTheMemoCharacterForCharacter) {
    // No-break spaces, as a pasted address may carry one at its end.
    const QString odd = QStringLiteral("Загружаем страницу списка: https://www.velmora.ru/?q=a\u00A0b\u00A0");
    crawl = [odd](TestScraper& w) { w.Log(odd); };
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    const QStringList logs = QDir(logDir.path()).entryList({"log-*.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile file(QDir(logDir.path()).filePath(logs.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Splitting on LF gives the five lines plus the empty piece after the final LF.
    ASSERT_EQ(lines.size(), 6); // start, the odd line, collected, summary, end: each ended by CR LF
    EXPECT_TRUE(lines[1].endsWith(": " + odd.toUtf8() + "\r")) << lines[1].toStdString();
    EXPECT_EQ(lines[5], QByteArray());
}

// A link the site writes with line breaks in it shows as several memo lines; the file must read the
// same, line for line.
TEST_F(MainFormTest, ALineWithBreaksIsSplitInTheFileAsTheMemoShowsIt) {
    // Carries CR LF, LF, CR, U+2029 and U+2028 in a single logged line.
    const QString broken = QStringLiteral("Загружаем вакансию: a\r\nb\nc\rd\u2029e\u2028f");
    crawl = [broken](TestScraper& w) { w.Log(broken); };
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    const QStringList logs = QDir(logDir.path()).entryList({"log-*.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile file(QDir(logDir.path()).filePath(logs.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray expected;
    // The expected file is built from the memo's own blocks, each plus CR LF, so the file must
    // split wherever the memo does.
    for (QTextBlock block = form->LogsMemo->document()->begin(); block.isValid(); block = block.next())
        expected += block.text().toUtf8() + "\r\n";
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_GE(form->LogsMemo->document()->blockCount(), 8);
}

// The log directory sits under a plain file and cannot be created. The error naming that path
// comes after the end line, and the controls still work.
TEST_F(MainFormTest, ALogThatCannotBeWrittenIsReportedAndTheWindowStaysUsable) {
    QTemporaryFile notADir;
    ASSERT_TRUE(notADir.open());
    // This worker gets no export script.
    form->CreateWorker = [this, &notADir] {
        ++created;
        auto worker = std::make_unique<TestScraper>(probe, crawl);
        worker->Settings.logDirectory = notADir.fileName() + QStringLiteral("/logs");
        return worker;
    };
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(kEndLine));
    EXPECT_TRUE(lines.last().contains(QStringLiteral(": Ошибка: "))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(notADir.fileName())) << lines.last().toStdString();
    EXPECT_TRUE(form->UrlEdit->isEnabled());
    EXPECT_TRUE(form->StartButton->isEnabled());
}

// The crawl blocks in a request until it is aborted.
TEST_F(MainFormTest, ClosingTheWindowDuringARequestAbandonsTheRunQuickly) {
    crawl = [](TestScraper& w) {
        w.Log(QStringLiteral("Загружаем страницу списка: https://www.velmora.ru/"));
        w.RequestUntilAborted();
    };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return HasLineEnding(QStringLiteral("https://www.velmora.ru/")); }));
    const QString memo = form->LogsMemo->toPlainText();

    QElapsedTimer timer;
    timer.start();
    // Closing aborts the request; the worker must end, be joined and freed within the close limit,
    // leaving no detached thread, no further memo line and no log file.
    form->close();
    const qint64 closeMs = timer.elapsed();
    // The abort ended the request and the worker ended before the front end's wait ran out, by the
    // front end's own clock: it was joined and freed, not cut off.
    EXPECT_TRUE(probe->aborted);
    EXPECT_EQ(Scraper, nullptr);
    EXPECT_TRUE(probe->destroyed);
    EXPECT_EQ(TThread::DetachedRunning(), 0);
    EXPECT_LT(closeMs, CloseLimitMs());
    PumpFor(100);
    EXPECT_EQ(form->LogsMemo->toPlainText(), memo); // no error line, no end line
    EXPECT_TRUE(QDir(logDir.path()).entryList({"log-*.txt"}).isEmpty());
}

// The crawl ignores the abort and spins until the probe is released.
TEST_F(MainFormTest, ClosingTheWindowDuringARequestThatWillNotEndLeavesTheWorkerCutOff) {
    crawl = [](TestScraper& w) {
        ++w.probe->steps;
        while (!w.probe->release) // ignores the abort, like a stuck connection
            QThread::msleep(1);
        w.Log(QStringLiteral("never shown"));
    };
    StartRun();
    ASSERT_TRUE(WaitUntil([this] { return probe->steps > 0; }));
    const QString memo = form->LogsMemo->toPlainText();

    // steady_clock, the same clock the probe's abortedAt is read against.
    const Clock::time_point closing = Clock::now();
    form->close();
    const Clock::time_point closed = Clock::now();
    EXPECT_EQ(Scraper, nullptr);
    EXPECT_FALSE(probe->destroyed);
    EXPECT_EQ(TThread::DetachedRunning(), 1);
    // The window aborted the run, waited the front end's time for it and no longer, then let it go;
    // the rest of the close is the window's own work.
    Clock::time_point aborted;
    {
        std::lock_guard lk(probe->m);
        ASSERT_TRUE(probe->aborted);
        aborted = probe->abortedAt;
    }
    // The window waited at least the front end's abandon time after the abort before letting the
    // worker go.
    EXPECT_GE(MsBetween(aborted, closed), TRunFrontEnd::kAbandonWaitMs);
    EXPECT_LT(MsBetween(closing, closed), CloseLimitMs());

    // Once released, the cut-off worker finishes and is destroyed on its own, still adding no memo
    // line and no log file.
    probe->release = true;
    EXPECT_TRUE(WaitUntil([this] { return probe->destroyed.load(); }));
    EXPECT_TRUE(WaitUntil([] { return TThread::DetachedRunning() == 0; }));
    PumpFor(50);
    EXPECT_EQ(form->LogsMemo->toPlainText(), memo);
    EXPECT_TRUE(QDir(logDir.path()).entryList({"log-*.txt"}).isEmpty());
}

// Growing the window from 644 x 417 to 800 x 500 adds 156 to widths and 83 to heights: the address
// field and memo widen by 156, Pause and Stop shift right by 156, the memo grows 83 taller and the
// bars drop by 83, while the labels, the box and Start keep their place.
TEST_F(MainFormTest, ControlsSitWhereDesignedAndFollowTheirAnchors) {
    struct Expect {
        QWidget* control;
        QRect atDesign;
        QRect grown; // at 800 x 500
    };
    const Expect expects[] = {
        {form->Label1, {8, 8, 589, 13}, {8, 8, 589, 13}},
        {form->UrlEdit, {4, 27, 632, 21}, {4, 27, 788, 21}},
        {form->PauseButton, {484, 54, 75, 25}, {640, 54, 75, 25}},
        {form->StopButton, {565, 54, 75, 25}, {721, 54, 75, 25}},
        {form->StartButton, {127, 110, 358, 37}, {127, 110, 358, 37}},
        {form->OnlyNewBox, {8, 58, 220, 17}, {8, 58, 220, 17}},
        {form->Label2, {8, 157, 24, 13}, {8, 157, 24, 13}},
        {form->LogsMemo, {8, 176, 632, 201}, {8, 176, 788, 284}},
        {form->ProgressBar, {0, 383, 644, 17}, {0, 466, 800, 17}},
        {form->StagesProgressBar, {0, 400, 644, 17}, {0, 483, 800, 17}},
    };
    EXPECT_EQ(form->size(), QSize(644, 417));
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.control->objectName().toStdString());
        EXPECT_EQ(e.control->geometry(), e.atDesign);
    }
    form->resize(800, 500);
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.control->objectName().toStdString());
        EXPECT_EQ(e.control->geometry(), e.grown);
    }
}

TEST_F(MainFormTest, CaptionsFontsColoursAndTabOrder) {
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Ссылка на список вакансий на сайте Velmora (настройте фильтры в "
                                                   "браузере и скопируйте ссылку из браузера):"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Логи"));
    for (QLabel* label : {form->Label1, form->Label2}) // whole captions, whatever face stands in for Tahoma
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    EXPECT_EQ(form->StartButton->text(), QStringLiteral("СТАРТ"));
    EXPECT_EQ(form->PauseButton->text(), QStringLiteral("пауза"));
    EXPECT_EQ(form->StopButton->text(), QStringLiteral("стоп"));
    EXPECT_EQ(form->OnlyNewBox->text(), QStringLiteral("только новые вакансии"));
    EXPECT_FALSE(form->OnlyNewBox->isChecked()) << "unchecked at the first start";
    EXPECT_TRUE(form->OnlyNewBox->isEnabled());
    // The whole caption shows beside the box, in whatever face stands in for Tahoma.
    EXPECT_LE(form->OnlyNewBox->sizeHint().width(), form->OnlyNewBox->width());

    // Tahoma is asked for at 11 px; if it is missing, the face actually used must cover Cyrillic.
    EXPECT_EQ(form->font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->StartButton->font().pixelSize(), 19);
    EXPECT_EQ(form->UrlEdit->font().pixelSize(), 11);
    EXPECT_EQ(form->OnlyNewBox->font(), form->font());
    // Without Tahoma the text must still come out in a face that has Cyrillic.
    EXPECT_TRUE(QFontInfo(form->font()).family() == QStringLiteral("Tahoma") ||
                QFontDatabase::writingSystems(QFontInfo(form->font()).family()).contains(QFontDatabase::Cyrillic));

    // The gradient colour pairs of the per-page bar and of the stages bar.
    EXPECT_EQ(form->ProgressBar->BarColorFrom(), QColor(0, 128, 0));
    EXPECT_EQ(form->ProgressBar->BarColorTo(), QColor(192, 220, 192));
    EXPECT_EQ(form->StagesProgressBar->BarColorFrom(), QColor(0, 0, 128));
    EXPECT_EQ(form->StagesProgressBar->BarColorTo(), QColor(166, 202, 240));

    EXPECT_EQ(form->LogsMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(form->LogsMemo->isReadOnly());

    // Following the focus chain round from the address field, keeping only the first visit of each
    // listed widget, so unlisted widgets in between do not count.
    const QList<QWidget*> tabStops = {form->UrlEdit,    form->StartButton, form->PauseButton,
                                      form->StopButton, form->LogsMemo,    form->OnlyNewBox};
    QList<QWidget*> order;
    QWidget* w = form->UrlEdit;
    do {
        if (tabStops.contains(w) && !order.contains(w))
            order.append(w);
        w = w->nextInFocusChain();
    } while (w != form->UrlEdit);
    EXPECT_EQ(order, tabStops);
}

const QString kCooks = QStringLiteral("https://www.velmora.ru/vacancy/?query=cook");
const QString kBakers = QStringLiteral("https://www.velmora.ru/vacancy/?query=baker");

// The address field offers the searches delivered before, each once and newest first, once the user
// types; until then the window looks as it always did.
TEST(AddressCompleterTest, OffersEarlierSearchesNewestFirstAsTheUserTypes) {
    DeliverRun(kCooks, 30);
    DeliverRun(kBakers, 20);
    DeliverRun(kCooks, 10);
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Suggestions(form), (QStringList{kCooks, kBakers}));
    EXPECT_TRUE(form.UrlEdit->text().startsWith(QStringLiteral("https://www.velmora.ru/vacancy/?query=%D0%B4")));
    QCompleter* completer = form.UrlEdit->completer();
    // The popup stays hidden until the user types.
    EXPECT_FALSE(completer->popup()->isVisible());

    form.UrlEdit->setFocus();
    form.UrlEdit->clear();
    // "BAKER" finds kBakers, where "baker" sits mid-address, so matching ignores case and is not
    // limited to the start.
    QTest::keyClicks(form.UrlEdit, QStringLiteral("BAKER"));
    EXPECT_TRUE(WaitUntil([completer] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 1);
    EXPECT_EQ(completer->currentCompletion(), kBakers);

    form.UrlEdit->clear();
    // The prefix shared by both searches offers both, the newest first.
    QTest::keyClicks(form.UrlEdit, QStringLiteral("https://www.velmora"));
    EXPECT_EQ(completer->completionCount(), 2);
    EXPECT_EQ(completer->currentCompletion(), kCooks);
}

// A journal that cannot be opened costs the suggestions and nothing else.
TEST(AddressCompleterTest, AJournalThatCannotBeOpenedOffersNothing) {
    // 8192 bytes of 'x' where the journal should be; the window still builds, offers no
    // suggestions and writes no error into the memo.
    const QString path = TJournal::DefaultPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    TMainForm form;
    EXPECT_TRUE(Suggestions(form).isEmpty());
    EXPECT_EQ(form.LogsMemo->toPlainText(), QString());
}

// What a run delivered is offered once the run has ended, without a restart.
TEST_F(MainFormTest, TheSuggestionsAreReadAgainWhenARunEnds) {
    // No suggestions before the run; the delivery happens before the run ends, as an export's
    // would.
    EXPECT_TRUE(Suggestions(*form).isEmpty());
    // As the run's export would: delivered before the run's end.
    DeliverRun(kBakers, 0);
    StartRun();
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_EQ(Suggestions(*form), QStringList{kBakers});
}

// Merged channels make any hint count as output; the tool must exit with 0 and print nothing
// within a scaled 10 s.
TEST(DesktopFileTest, IsValid) {
    REQUIRE_TOOL("desktop-file-validate", "desktop-file-utils");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(FindTool("desktop-file-validate"), {QStringLiteral(VELMORA_SOURCE_DIR "/app/ParserVelmora.desktop")});
    ASSERT_TRUE(process.waitForFinished(int(ScaledMs(10000))));
    const QByteArray output = process.readAll();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString(); // no hints either
}

} // namespace
