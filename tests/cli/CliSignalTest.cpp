// Signals to a running velmora-cli, in the phases where a run spends its time: a request the site
// does not answer, the pace between cards, the error pause. Ctrl-C is the stop button, SIGTERM and
// SIGHUP (a closed terminal) are closing the window, Ctrl-Z and fg are the pause button pressed twice.
#include "cli/CliProcess.h"
#include "scraper/RunFrontEnd.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/TestTime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

using namespace testsupport;

namespace {

const QByteArray kListTarget = "/vacancy/?query=signals";
const QString kStopLine = QStringLiteral(": Останавливаем работу, выгрузка не будет сохранена");
const QString kErrorPauseLine = QStringLiteral(": Включаем паузу на 30 секунд");
const QString kPauseLine = QStringLiteral(": Включаем паузу");
const QString kResumeLine = QStringLiteral(": Отключаем паузу, продолжаем работу");
// SIGTERM gives a busy run a second and a half; the program must be gone well within two. A second
// Ctrl-C is held to the same limit. The front end's wait is as long in every build; what the program
// does around it (its exit, LeakSanitizer's pass included) may take a slower build tree longer
// (support/TestTime.h).
constexpr qint64 kExitWorkMs = 500;
static_assert(TRunFrontEnd::kAbandonWaitMs + kExitWorkMs <= 2000, "the program's promise is two seconds");
qint64 TermLimitMs() {
    return TRunFrontEnd::kAbandonWaitMs + ScaledMs(kExitWorkMs);
}

enum class TPhase {
    Request,    // the first card's request hangs on a server that never answers
    Pace,       // between the first card and the second, in the wait between cards
    ErrorPause, // the first card failed, and the run waits out its 30-second pause
};

struct TSignalRow {
    const char* name;
    TPhase phase;
};

// "R" running, "S" sleeping, "T" stopped, ... from /proc; empty once the process is gone.
QByteArray ProcessState(pid_t pid) {
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QByteArray() : stat.mid(close + 2, 1);
}

class CliSignalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dirs.ready); }

    // A list of three cards; the first behaves as the phase needs, the others answer.
    void ServeSite(TPhase phase) {
        TListPage list;
        list.vacancyCount = QStringLiteral("3");
        for (int i = 1; i <= 3; ++i)
            list.items.append({site.Url(Card(i)), QStringLiteral("Кассир")});
        site.Serve(kListTarget, OkResponse(ListPageHtml(list)));
        TCardPage card;
        card.title = QStringLiteral("Кассир");
        for (int i = 2; i <= 3; ++i)
            site.Serve(Card(i).toLatin1(), OkResponse(CardPageHtml(card)));
        switch (phase) {
        case TPhase::Request:
            site.Serve(Card(1).toLatin1(), {[](TTestConnection& c) { c.GoSilent(); }});
            break;
        case TPhase::Pace:
            site.Serve(Card(1).toLatin1(), OkResponse(CardPageHtml(card)));
            // Long enough that the signal surely lands in the wait after the first card.
            cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("5000"));
            break;
        case TPhase::ErrorPause:
            site.FaultsThen(Card(1).toLatin1(), {StatusResponse("HTTP/1.1 500 Internal Server Error")},
                            OkResponse(CardPageHtml(card)));
            cli.SetEnv(QStringLiteral("VELMORA_TEST_PAUSE_MS"), QStringLiteral("30000"));
            break;
        }
    }
    static QString Card(int i) { return QStringLiteral("/vacancy/%1/").arg(300 + i); }

    void Start() {
        ASSERT_TRUE(
            cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QString::fromLatin1(kListTarget))}));
    }
    // Until the run is in the phase: the signal must land there and nowhere else.
    bool ReachPhase(TPhase phase) {
        switch (phase) {
        case TPhase::Request:
            return cli.WaitFor([this] { return site.Targets().contains(Card(1).toLatin1()); });
        case TPhase::Pace:
            // The first card is in; its row is kept once the next card's bar moves.
            return cli.WaitFor([this] { return site.Targets().contains(Card(1).toLatin1()); }) && (PumpFor(300), true);
        case TPhase::ErrorPause:
            return cli.WaitFor([this] { return Texts(ErrLines(cli.Err())).contains(kErrorPauseLine); });
        }
        return false;
    }

    TCliWorkDirs dirs;
    TFixtureSite site;
    TCliProcess cli;
};

class CliTermTest : public CliSignalTest, public ::testing::WithParamInterface<TSignalRow> {};

// As closing the window: the run is given up at once, with no result file and no log file, and the
// site hears nothing more.
TEST_P(CliTermTest, SigtermEndsTheRunAtOnceWithoutFiles) {
    const TPhase phase = GetParam().phase;
    ServeSite(phase);
    Start();
    ASSERT_TRUE(ReachPhase(phase)) << cli.ErrText().toStdString();

    const std::size_t requests = site.Requests().size();
    QElapsedTimer timer;
    timer.start();
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.WaitFinished(10000));
    EXPECT_LT(timer.elapsed(), TermLimitMs());
    EXPECT_FALSE(cli.Crashed());
    EXPECT_EQ(cli.ExitCode(), 143) << cli.ErrText().toStdString();

    EXPECT_TRUE(cli.Out().isEmpty());
    EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("results-*.csv")).isEmpty());
    EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("log-*.txt")).isEmpty());
    PumpFor(200);
    EXPECT_EQ(site.Requests().size(), requests);
}

INSTANTIATE_TEST_SUITE_P(Phases, CliTermTest,
                         ::testing::Values(TSignalRow{"Request", TPhase::Request}, TSignalRow{"Pace", TPhase::Pace},
                                           TSignalRow{"ErrorPause", TPhase::ErrorPause}),
                         [](const ::testing::TestParamInfo<TSignalRow>& info) { return info.param.name; });

class CliInterruptTest : public CliSignalTest, public ::testing::WithParamInterface<TSignalRow> {};

// As the stop button: the stop line, the run's end and its log file, no result file, status 130. A
// paused run (the error pause) is let go to notice the stop, rather than waiting the pause out.
TEST_P(CliInterruptTest, CtrlCStopsTheRunWithoutAResult) {
    const TPhase phase = GetParam().phase;
    ServeSite(phase);
    Start();
    ASSERT_TRUE(ReachPhase(phase)) << cli.ErrText().toStdString();

    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFinished(5000)) << cli.ErrText().toStdString();
    EXPECT_FALSE(cli.Crashed());
    EXPECT_EQ(cli.ExitCode(), 130) << cli.ErrText().toStdString();

    const QStringList texts = Texts(ErrLines(cli.Err()));
    EXPECT_TRUE(texts.contains(kStopLine)) << Lines(texts);
    EXPECT_FALSE(texts.contains(QStringLiteral(": Сбор данных завершен"))) << Lines(texts);
    EXPECT_EQ(texts.last(), QStringLiteral(": Работа завершена"));
    EXPECT_TRUE(cli.Out().isEmpty());
    EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("results-*.csv")).isEmpty());
    EXPECT_EQ(dirs.FilesNamed(QStringLiteral("log-*.txt")).size(), 1);
    EXPECT_FALSE(site.Targets().contains(Card(3).toLatin1()));
}

INSTANTIATE_TEST_SUITE_P(Phases, CliInterruptTest,
                         ::testing::Values(TSignalRow{"Pace", TPhase::Pace},
                                           TSignalRow{"ErrorPause", TPhase::ErrorPause}),
                         [](const ::testing::TestParamInfo<TSignalRow>& info) { return info.param.name; });

// A stop is noticed only once the request in hand ends, which a silent site drags out for minutes: a
// second Ctrl-C does not wait for that.
TEST_F(CliSignalTest, ASecondCtrlCQuitsAtOnce) {
    ServeSite(TPhase::Request);
    Start();
    ASSERT_TRUE(ReachPhase(TPhase::Request));

    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFor([this] { return Texts(ErrLines(cli.Err())).contains(kStopLine); }));
    EXPECT_FALSE(cli.WaitFinished(500)) << "the hanging request should hold the first stop";

    QElapsedTimer timer;
    timer.start();
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFinished(5000));
    EXPECT_LT(timer.elapsed(), TermLimitMs());
    EXPECT_FALSE(cli.Crashed());
    EXPECT_EQ(cli.ExitCode(), 130);
    EXPECT_TRUE(cli.Out().isEmpty());
    EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("results-*.csv")).isEmpty());
}

// Ctrl-Z pauses the run and really stops the process for the shell; fg (SIGCONT) goes on with it, and
// the run completes as if nothing had happened. The process has a group of its own, as a shell gives
// each job, so that the system does not discard the stop.
TEST_F(CliSignalTest, CtrlZAndFgPauseAndResumeTheRun) {
    cli.SetChildSetup([] { ::setpgid(0, 0); });
    TListPage list;
    list.vacancyCount = QStringLiteral("3");
    TCardPage card;
    card.title = QStringLiteral("Кассир");
    for (int i = 1; i <= 3; ++i) {
        list.items.append({site.Url(Card(i)), QStringLiteral("Кассир")});
        site.Serve(Card(i).toLatin1(), OkResponse(CardPageHtml(card)));
    }
    site.Serve(kListTarget, OkResponse(ListPageHtml(list)));
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("200"));
    Start();
    ASSERT_TRUE(cli.WaitFor([this] { return site.Targets().contains(Card(1).toLatin1()); }));

    cli.Signal(SIGTSTP);
    ASSERT_TRUE(WaitUntil([this] { return ProcessState(cli.Pid()) == "T"; })) << ProcessState(cli.Pid()).constData();
    const std::size_t requests = site.Requests().size();
    PumpFor(800);
    EXPECT_EQ(site.Requests().size(), requests);
    EXPECT_EQ(ProcessState(cli.Pid()), "T");

    cli.Signal(SIGCONT);
    ASSERT_TRUE(cli.WaitFinished());
    EXPECT_EQ(cli.ExitCode(), 0) << cli.ErrText().toStdString();
    const QStringList texts = Texts(ErrLines(cli.Err()));
    const qsizetype pause = texts.indexOf(kPauseLine);
    ASSERT_GE(pause, 0) << Lines(texts);
    ASSERT_LT(pause + 1, texts.size());
    EXPECT_EQ(texts.at(pause + 1), kResumeLine) << Lines(texts);
    EXPECT_EQ(texts.count(kPauseLine), 1);
    EXPECT_EQ(texts.count(kResumeLine), 1);
    const QStringList results = dirs.FilesNamed(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(ReadAll(QDir(dirs.Files()).filePath(results.first())).count("\r\n"), 4); // the titles and three rows
}

// Ctrl-Z in an error pause stops the process but does not cut the pause short when fg follows at
// once: the site still gets its full pause before the failed card is asked for again.
TEST_F(CliSignalTest, CtrlZAndFgKeepTheErrorPause) {
    // Long enough that the stop surely lands inside the pause on a busy machine.
    constexpr int kPauseMs = 3000;
    cli.SetChildSetup([] { ::setpgid(0, 0); });
    ServeSite(TPhase::ErrorPause);
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PAUSE_MS"), QString::number(kPauseMs));
    Start();
    ASSERT_TRUE(ReachPhase(TPhase::ErrorPause));

    cli.Signal(SIGTSTP);
    ASSERT_TRUE(WaitUntil([this] { return ProcessState(cli.Pid()) == "T"; }));
    cli.Signal(SIGCONT);
    ASSERT_TRUE(cli.WaitFinished());
    EXPECT_EQ(cli.ExitCode(), 0) << cli.ErrText().toStdString();

    std::vector<std::chrono::steady_clock::time_point> card1;
    for (const TRecordedRequest& r : site.Requests())
        if (r.target == Card(1).toLatin1())
            card1.push_back(r.arrival);
    ASSERT_EQ(card1.size(), 2u);
    EXPECT_GE(card1[1] - card1[0], std::chrono::milliseconds(kPauseMs));
    const QStringList texts = Texts(ErrLines(cli.Err()));
    EXPECT_FALSE(texts.contains(kPauseLine)) << Lines(texts);
    EXPECT_EQ(texts.count(kResumeLine), 1) << Lines(texts);
}

} // namespace

namespace {

// SIGTERM keeps the run, as closing the window does: the next run of the address takes it up
// without asking for the card it had, and --fresh starts over instead.
TEST_F(CliSignalTest, ARunEndedBySigtermIsTakenUpByTheNextRun) {
    ServeSite(TPhase::Pace);
    Start();
    ASSERT_TRUE(ReachPhase(TPhase::Pace)) << cli.ErrText().toStdString();
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.WaitFinished(10000));
    EXPECT_EQ(cli.ExitCode(), 143) << cli.ErrText().toStdString();

    const QString address = site.Url(QString::fromLatin1(kListTarget));
    TCliProcess fresh;
    ASSERT_TRUE(fresh.Start(dirs.Work(), {QStringLiteral("--fresh"), QStringLiteral("-d"), dirs.Files(), address}));
    ASSERT_TRUE(fresh.WaitFinished(20000)) << fresh.ErrText().toStdString();
    EXPECT_EQ(fresh.ExitCode(), 0) << fresh.ErrText().toStdString();
    EXPECT_FALSE(fresh.ErrText().contains(QStringLiteral("Продолжаем"))) << fresh.ErrText().toStdString();
    EXPECT_EQ(site.Targets().count(Card(1).toLatin1()), 2);

    TCliProcess again;
    ASSERT_TRUE(again.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), address}));
    ASSERT_TRUE(again.WaitFinished(20000)) << again.ErrText().toStdString();
    EXPECT_EQ(again.ExitCode(), 0) << again.ErrText().toStdString();
    const QStringList texts = Texts(ErrLines(again.Err()));
    EXPECT_FALSE(texts.filter(QStringLiteral(": Продолжаем прерванный сбор от ")).isEmpty()) << Lines(texts);
    EXPECT_FALSE(texts.contains(QStringLiteral(": Загружаем вакансию: ") + site.Url(Card(1)))) << Lines(texts);
    EXPECT_EQ(site.Targets().count(Card(1).toLatin1()), 2);
    // Its result file, whose path it prints, stands (the fresh run's may share its second and name).
    const QString csv = QString::fromUtf8(again.Out()).section(u'\n', 0, 0);
    EXPECT_TRUE(csv.endsWith(QStringLiteral(".csv")) && QFile::exists(csv)) << csv.toStdString();
}

// A closed terminal: as SIGTERM, the run is given up at once without files, exit status 129, and kept
// for the next run of its address. Started under nohup (SIGHUP ignored), the run does not hear it and
// goes on to its result.
TEST_F(CliSignalTest, SighupEndsTheRunLikeSigtermUnlessItIsIgnored) {
    struct TCase {
        const char* name;
        bool ignoredByParent;
        int exitCode;
    };
    const TCase cases[] = {
        {"from a terminal", false, 129},
        {"under nohup", true, 0},
    };
    ServeSite(TPhase::Pace);
    const QString address = site.Url(QString::fromLatin1(kListTarget));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCliProcess run;
        run.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("1500"));
        if (c.ignoredByParent)
            run.SetChildSetup([] { std::signal(SIGHUP, SIG_IGN); });
        // --fresh: the first case leaves its run to be resumed; the second must make a whole run.
        ASSERT_TRUE(run.Start(dirs.Work(), {QStringLiteral("--fresh"), QStringLiteral("-d"), dirs.Files(), address}));
        const qsizetype before = site.Targets().count(Card(1).toLatin1());
        ASSERT_TRUE(run.WaitFor([&] { return site.Targets().count(Card(1).toLatin1()) > before; }))
            << run.ErrText().toStdString();
        PumpFor(300);
        QElapsedTimer timer;
        timer.start();
        run.Signal(SIGHUP);
        ASSERT_TRUE(run.WaitFinished(20000)) << run.ErrText().toStdString();
        EXPECT_FALSE(run.Crashed());
        EXPECT_EQ(run.ExitCode(), c.exitCode) << run.ErrText().toStdString();
        if (c.ignoredByParent) {
            EXPECT_EQ(dirs.FilesNamed(QStringLiteral("results-*.csv")).size(), 1);
            continue;
        }
        EXPECT_LT(timer.elapsed(), TermLimitMs());
        EXPECT_TRUE(run.Out().isEmpty());
        EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("results-*.csv")).isEmpty());
        EXPECT_TRUE(dirs.FilesNamed(QStringLiteral("log-*.txt")).isEmpty());

        TCliProcess again;
        again.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("50"));
        ASSERT_TRUE(again.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), address}));
        ASSERT_TRUE(again.WaitFinished(20000)) << again.ErrText().toStdString();
        EXPECT_EQ(again.ExitCode(), 0) << again.ErrText().toStdString();
        const QStringList texts = Texts(ErrLines(again.Err()));
        EXPECT_FALSE(texts.filter(QStringLiteral(": Продолжаем прерванный сбор от ")).isEmpty()) << Lines(texts);
        for (const QString& name : dirs.FilesNamed(QStringLiteral("*")))
            QFile::remove(QDir(dirs.Files()).filePath(name));
    }
}

} // namespace
