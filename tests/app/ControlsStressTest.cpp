// Many short runs through the real window against the local site, with the pause button (which also
// resumes), the resume timer's tick, stop and close pressed in a random order at random moments. The
// presses come from timers, so they also land inside the hand-over that lets the window's events through
// mid-run. A fixed seed makes every failure repeatable; the number of runs and the time of each are
// bounded.
//
// Every run must end within its bound; a paused worker sends no request and adds no log line; the
// worker's lines are the run's own lines in order, each once, so no hand-over ran twice; a stop before
// the final report writes no result file; a closed window hears nothing more from its run.
#include "CloseLimit.h"
#include "app/WindowRunTest.h"
#include "support/FixtureSite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 20240517;
constexpr int kRuns = 12;
constexpr int kMaxPresses = 4;
// A clean run takes about 1.1 s (list page, card, the one-second pace, card, export): presses fall
// anywhere in it and a little beyond.
constexpr int kPressWindowMs = 1600;
constexpr int kEarlyMs = 150;
// From the last press to the end of the run, pauses included; far above a clean run. Scaled, like the
// bounds below, in a slower build tree (support/TestTime.h).
constexpr int kEndBoundMs = 15000;
// A request the worker had begun before a pause, a stop or a close may still arrive (TLS set-up
// included); one that arrives later was sent afterwards.
constexpr qint64 kInFlightMs = 1000;

const QString kStartLine = QStringLiteral(": Начинаем работу.");
const QString kPauseOn = QStringLiteral(": Включаем паузу");
const QString kPauseOff = QStringLiteral(": Отключаем паузу, продолжаем работу");
const QString kStopLine = QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена");
const QString kEndLine = QStringLiteral(": Работа завершена");
const QString kSummary = QStringLiteral(": Итого: ");
const QString kCollected = QStringLiteral(": Сбор данных завершен");
const QString kSaving = QStringLiteral(": Сохраняем данные в файл Excel: ");
const QString kOpening = QStringLiteral(": Открываем файл с результатами");

enum class TPress { Pause, Stop, TimerTick, Close };

const char* Name(TPress press) {
    switch (press) {
    case TPress::Pause:
        return "pause";
    case TPress::Stop:
        return "stop";
    case TPress::TimerTick:
        return "tick";
    case TPress::Close:
        return "close";
    }
    return "?";
}

struct TPlannedPress {
    int atMs;
    TPress press;
};

struct TRunPlan {
    bool cardFailsOnce = false; // the first card answers 500 once: an error pause with its timer
    std::vector<TPlannedPress> presses;

    std::string Describe() const {
        std::ostringstream out;
        out << (cardFailsOnce ? "card fails once;" : "clean;");
        for (const TPlannedPress& p : presses)
            out << ' ' << Name(p.press) << '@' << p.atMs;
        return out.str();
    }
};

TRunPlan MakePlan(std::mt19937& rng) {
    TRunPlan plan;
    plan.cardFailsOnce = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
    const int count = std::uniform_int_distribution<int>(1, kMaxPresses)(rng);
    // Pauses most often, as they come in pairs; closes least, as a close ends the run.
    std::discrete_distribution<int> kind({5, 2, 2, 1});
    // Half of them in the first moments, where the start, the list page and the first card crowd the
    // hand-overs together; the rest anywhere, mostly in the pace before the second card.
    std::uniform_int_distribution<int> early(0, kEarlyMs);
    std::uniform_int_distribution<int> anywhere(0, kPressWindowMs);
    std::bernoulli_distribution isEarly(0.5);
    for (int i = 0; i < count; ++i) {
        const int at = isEarly(rng) ? early(rng) : anywhere(rng);
        plan.presses.push_back({at, static_cast<TPress>(kind(rng))});
    }
    std::sort(plan.presses.begin(), plan.presses.end(),
              [](const TPlannedPress& a, const TPlannedPress& b) { return a.atMs < b.atMs; });
    return plan;
}

qint64 MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class ControlsStressTest : public TWindowRunTest {
protected:
    // One run from the start press to its checks.
    void Run(TFixtureSite& site, int index, const TRunPlan& plan);

private:
    // The run's requests so far, those of earlier runs left out.
    std::vector<TRecordedRequest> RunRequests() const {
        const std::vector<TRecordedRequest> all = m_site->Requests();
        return {all.begin() + qsizetype(std::min(all.size(), m_requestsBefore)), all.end()};
    }
    bool WorkerLive() const { return Scraper != nullptr && !Scraper->Finished(); }
    // Notices a pause (the button's or the error pause) as soon as the main thread can see it.
    void WatchPause();
    // Before anything that may let a paused worker go: nothing came from it while it was held.
    void CheckPauseHeld();
    void Press(TPress press);
    // Requests that arrived after `since`: at most the one already under way, and that one soon.
    void ExpectQuietAfter(Clock::time_point since, const char* what);
    void CheckRun(const TRunPlan& plan);

    TFixtureSite* m_site = nullptr;
    std::size_t m_requestsBefore = 0;
    QString m_listUrl;
    QString m_card1Url;
    QString m_card2Url;
    QByteArray m_listTarget;
    QByteArray m_card1Target;
    QByteArray m_card2Target;

    // What the presses saw.
    bool m_pauseSeen = false;
    QString m_memoAtPause;
    Clock::time_point m_pausedAt;
    bool m_stopped = false;
    bool m_reportedBeforeStop = false; // the final report had already run when stop was pressed
    Clock::time_point m_stoppedAt;
    std::size_t m_fired = 0;
    bool m_closed = false;
    qint64 m_closeMs = -1;
    QString m_memoAtClose;
    Clock::time_point m_closedAt;
};

void ControlsStressTest::WatchPause() {
    const bool paused = WorkerLive() && Scraper->Suspended();
    if (paused && !m_pauseSeen) {
        m_pauseSeen = true;
        m_memoAtPause = form->LogsMemo->toPlainText();
        m_pausedAt = Clock::now();
    } else if (!paused && m_pauseSeen) {
        CheckPauseHeld(); // the worker ended while paused
    }
}

void ControlsStressTest::CheckPauseHeld() {
    if (!m_pauseSeen)
        return;
    m_pauseSeen = false;
    EXPECT_EQ(form->LogsMemo->toPlainText(), m_memoAtPause) << "a paused worker added a log line";
    ExpectQuietAfter(m_pausedAt, "pause");
}

void ControlsStressTest::ExpectQuietAfter(Clock::time_point since, const char* what) {
    int later = 0;
    for (const TRecordedRequest& r : RunRequests()) {
        if (r.arrival <= since)
            continue;
        ++later;
        EXPECT_LE(MsSince(since, r.arrival), ScaledMs(kInFlightMs))
            << r.target.toStdString() << " sent after the " << what;
    }
    EXPECT_LE(later, 1) << "requests after the " << what;
}

void ControlsStressTest::Press(TPress press) {
    if (m_closed)
        return; // the window has gone, and with it every control
    WatchPause();
    switch (press) {
    case TPress::Pause:
        CheckPauseHeld();
        form->PauseButtonClick(form->PauseButton);
        break;
    case TPress::TimerTick:
        CheckPauseHeld();
        form->ResumeTimerTimer(form->ResumeTimer);
        break;
    case TPress::Stop:
        CheckPauseHeld();
        if (WorkerLive() && !m_stopped) {
            m_stopped = true;
            m_stoppedAt = Clock::now();
            m_reportedBeforeStop = Texts().contains(kCollected);
        }
        form->StopButtonClick(form->StopButton);
        break;
    case TPress::Close: {
        CheckPauseHeld();
        m_closed = true;
        m_memoAtClose = form->LogsMemo->toPlainText();
        m_closedAt = Clock::now();
        QElapsedTimer timer;
        timer.start();
        form->close();
        m_closeMs = timer.elapsed();
        break;
    }
    }
    WatchPause();
}

void ControlsStressTest::Run(TFixtureSite& site, int index, const TRunPlan& plan) {
    m_site = &site;
    const QByteArray n = QByteArray::number(index);
    m_listTarget = "/vacancy/?query=stress" + n;
    m_card1Target = "/vacancy/" + n + "01/";
    m_card2Target = "/vacancy/" + n + "02/";
    m_listUrl = site.Url(QString::fromLatin1(m_listTarget));
    m_card1Url = site.Url(QString::fromLatin1(m_card1Target));
    m_card2Url = site.Url(QString::fromLatin1(m_card2Target));
    TListPage list;
    list.vacancyCount = QStringLiteral("2");
    list.items = {{m_card1Url, QStringLiteral("Кассир")}, {m_card2Url, QStringLiteral("Продавец")}};
    site.Serve(m_listTarget, OkResponse(ListPageHtml(list)));
    TCardPage card;
    card.title = QStringLiteral("Кассир");
    card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("+7 900 000-00-00"), QStringLiteral("a@b.ru")};
    if (plan.cardFailsOnce)
        site.FaultsThen(m_card1Target, {StatusResponse("HTTP/1.1 500 Internal Server Error")},
                        OkResponse(CardPageHtml(card)));
    else
        site.Serve(m_card1Target, OkResponse(CardPageHtml(card)));
    site.Serve(m_card2Target, OkResponse(CardPageHtml(card)));

    m_requestsBefore = site.Requests().size();
    m_pauseSeen = m_stopped = m_reportedBeforeStop = m_closed = false;
    m_closeMs = -1;
    ClearLogDir();
    opened.clear();
    // So that a run closed before its first step shows none of the last run's lines.
    form->LogsMemo->clear();

    form->UrlEdit->setText(m_listUrl);
    form->StartButtonClick(form->StartButton);
    ASSERT_NE(Scraper, nullptr);
    const Clock::time_point start = Clock::now();
    m_fired = 0;
    // Tied to the window: a close ends the run, and the presses still to come go with the window.
    for (const TPlannedPress& p : plan.presses)
        QTimer::singleShot(p.atMs, form.get(), [this, press = p.press] {
            ++m_fired;
            Press(press);
        });

    // Once every press is in, whatever pause is left is ended: an error pause as its timer would end
    // it, any other pause (the timer ends no other) by the pause button.
    const Clock::time_point deadline = start + std::chrono::milliseconds(kPressWindowMs + ScaledMs(kEndBoundMs));
    while (!m_closed && !(m_fired == plan.presses.size() && Scraper == nullptr)) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end in time\n" << form->LogsMemo->toPlainText().toStdString();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        WatchPause();
        if (m_fired == plan.presses.size() && m_pauseSeen) {
            CheckPauseHeld();
            if (Scraper->InErrorPause())
                form->ResumeTimerTimer(form->ResumeTimer);
            else
                form->PauseButtonClick(form->PauseButton);
        }
    }
    if (m_closed) {
        EXPECT_LT(m_closeMs, CloseLimitMs());
        EXPECT_EQ(Scraper, nullptr);
        // A worker cut off inside a hand-over frees itself once that returns.
        EXPECT_TRUE(WaitUntil([] { return TThread::DetachedRunning() == 0; }, kEndBoundMs));
        PumpFor(100);
        EXPECT_EQ(form->LogsMemo->toPlainText(), m_memoAtClose) << "a control was touched after the window closed";
    }
    CheckRun(plan);

    // The error pause's timer may still be armed: its tick with no run only disarms it, so it cannot
    // resume the next run's pause.
    form->ResumeTimerTimer(form->ResumeTimer);
    if (m_closed) {
        const auto createWorker = form->CreateWorker;
        form = std::make_unique<TMainForm>();
        form->CreateWorker = createWorker;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
}

void ControlsStressTest::CheckRun(const TRunPlan& plan) {
    const QStringList texts = Texts();
    const std::string memo = form->LogsMemo->toPlainText().toStdString();

    // The worker's own lines, in the order of a whole run; a stopped or closed run shows a beginning
    // of it. A hand-over run twice would show one of them twice.
    QStringList expected = {kStartLine, QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
                            QStringLiteral(": Загружаем страницу списка: ") + m_listUrl,
                            QStringLiteral(": Найдено вакансий: 2"),
                            QStringLiteral(": Загружаем вакансию: ") + m_card1Url};
    if (plan.cardFailsOnce)
        expected +=
            {QStringLiteral(": Ошибка: ERROR_Internal Server Error"), QStringLiteral(": Включаем паузу на 30 секунд")};
    expected += {QStringLiteral(": Загружаем вакансию: ") + m_card2Url, kCollected, kSaving, kOpening};
    QStringList worker;
    for (const QString& t : texts) {
        if (t.isEmpty() || t == kPauseOn || t == kPauseOff || t == kStopLine)
            continue;
        // The export names every file it saves; one line stands for them all.
        if (t.startsWith(kSaving) && !worker.isEmpty() && worker.back().startsWith(kSaving))
            continue;
        worker.append(t);
    }
    const bool ended = !worker.isEmpty() && worker.back() == kEndLine;
    if (ended) {
        worker.removeLast();
        // Every run that ends closes with its summary right before its last line.
        const bool summed = !worker.isEmpty() && worker.back().startsWith(kSummary);
        EXPECT_TRUE(summed) << memo;
        if (summed)
            worker.removeLast();
    }
    // A close can come after the run's last line, while its thread is still ending.
    EXPECT_EQ(ended, !m_closed || m_memoAtClose.contains(kEndLine)) << memo;
    ASSERT_LE(worker.size(), expected.size()) << memo;
    for (qsizetype i = 0; i < worker.size(); ++i) {
        const bool same = expected.at(i) == kSaving ? worker.at(i).startsWith(kSaving) : worker.at(i) == expected.at(i);
        ASSERT_TRUE(same) << "line " << i << " should be " << expected.at(i).toStdString() << "\n" << memo;
    }
    if (!m_stopped && !m_closed) {
        EXPECT_EQ(worker.size(), expected.size()) << "a run left alone goes to its end\n" << memo;
    }

    // The result file exists exactly when the final report wrote it, and a stop before that report
    // keeps it from ever running.
    const bool reported = worker.contains(kCollected);
    if (m_stopped && !m_reportedBeforeStop) {
        EXPECT_FALSE(reported) << "the final report ran after a stop\n" << memo;
    }
    const int results = int(LogDirFiles(QStringLiteral("results-*.csv")).size());
    EXPECT_EQ(results, worker.contains(kOpening) ? 1 : 0) << memo;
    EXPECT_EQ(opened.size(), results);

    // The log file holds the memo as it stood at the end of the run; a closed run leaves none.
    const QStringList logs = LogDirFiles(QStringLiteral("log-*.txt"));
    if (!ended) {
        EXPECT_TRUE(logs.isEmpty());
    } else {
        ASSERT_EQ(logs.size(), 1);
        QByteArray expectedLog;
        for (const QString& line : form->LogsMemo->toPlainText().split(u'\n')) {
            expectedLog += line.toUtf8() + "\r\n";
            if (line.endsWith(kEndLine))
                break;
        }
        EXPECT_EQ(ReadAll(QDir(logDir.path()).filePath(logs.first())), expectedLog);
    }

    // Each page as often as the run had to ask for it, and nothing once it was told to go.
    const std::vector<TRecordedRequest> requests = RunRequests();
    const auto count = [&](const QByteArray& target) {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const TRecordedRequest& r) { return r.target == target; });
    };
    EXPECT_LE(count(m_listTarget), 1);
    EXPECT_LE(count(m_card1Target), plan.cardFailsOnce ? 2 : 1);
    EXPECT_LE(count(m_card2Target), 1);
    if (!m_stopped && !m_closed) {
        EXPECT_EQ(count(m_card2Target), 1);
    }
    if (m_stopped)
        ExpectQuietAfter(m_stoppedAt, "stop");
    if (m_closed)
        ExpectQuietAfter(m_closedAt, "close");
}

TEST_F(ControlsStressTest, RandomPressesLeaveEveryRunSound) {
    std::mt19937 rng(kSeed);
    TFixtureSite site;
    for (int run = 0; run < kRuns; ++run) {
        const TRunPlan plan = MakePlan(rng);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + plan.Describe());
        Run(site, run, plan);
        if (HasFatalFailure())
            return;
    }
}

// The crawl's last stop check comes before the final report is handed to the main thread; a stop
// pressed in between, while the report waits in the queue, must not write and open the result file
// under the stop's own "no result" line. Held here deterministically: the card's answer is let go
// while the main thread runs no events, so the report is queued when stop is pressed.
TEST_F(ControlsStressTest, StopWhileTheFinalReportIsQueuedWritesNoResultFile) {
    std::atomic<bool> answer{false}; // before the site, so it outlives the site's threads
    TFixtureSite site;
    const QByteArray listTarget = "/vacancy/?query=queued";
    const QByteArray cardTarget = "/vacancy/501/";
    TListPage list;
    list.vacancyCount = QStringLiteral("1");
    list.items = {{site.Url(QString::fromLatin1(cardTarget)), QStringLiteral("Кассир")}};
    site.Serve(listTarget, OkResponse(ListPageHtml(list)));
    TCardPage card;
    card.title = QStringLiteral("Кассир");
    site.Serve(cardTarget, {[&answer, body = OkResponse(CardPageHtml(card))](TTestConnection& c) {
                   while (!answer.load())
                       if (!c.Pause(5))
                           return;
                   c.Write(body);
               }});

    form->UrlEdit->setText(site.Url(QString::fromLatin1(listTarget)));
    form->StartButtonClick(form->StartButton);
    ASSERT_TRUE(WaitUntil([&] { return site.Targets().contains(cardTarget); }, 20000));
    answer = true;
    QThread::msleep(500); // the worker reads the card, passes its last check and queues the report
    form->StopButtonClick(form->StopButton);
    ASSERT_TRUE(WaitRunEnded(20000));

    EXPECT_FALSE(Texts().contains(kCollected)) << form->LogsMemo->toPlainText().toStdString();
    EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*.csv")).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
