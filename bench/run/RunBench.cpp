// A whole run through the window against the local fixture site with no latency: the run's wall time
// is the card pace and whatever the run adds to it. 30 cards, and a soak of 600 cards that takes ten
// minutes (pick one with --benchmark_filter=BM_WholeRun/cards:30). The counters give the total, its
// ratio to the politeness floor (a second before every card but the first), the process's CPU time,
// and the shortest, median and longest gap between consecutive card requests as the site saw them.
// The main thread runs its event loop as the program does, so hand-overs are served when posted.
#include "app/MainForm.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/ShellOpen.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kCardsPerPage = 15;

QString CardTarget(int i) {
    return QStringLiteral("/vacancy/%1/").arg(1000 + i);
}

// List pages of fifteen cards, each card a full one.
void BuildSite(TFixtureSite& site, int cards) {
    const int pages = (cards + kCardsPerPage - 1) / kCardsPerPage;
    for (int page = 0; page < pages; ++page) {
        TListPage list;
        list.vacancyCount = QString::number(cards);
        for (int i = page * kCardsPerPage; i < std::min(cards, (page + 1) * kCardsPerPage); ++i)
            list.items.append({site.Url(CardTarget(i)), QStringLiteral("Вакансия %1").arg(i)});
        if (page + 1 < pages)
            list.nextHref = site.Url(QStringLiteral("/vacancy/?query=x&amp;page=%1").arg(page + 2));
        const QByteArray target =
            page == 0 ? QByteArray("/vacancy/?query=x") : "/vacancy/?query=x&amp;page=" + QByteArray::number(page + 1);
        site.Serve(target, OkResponse(ListPageHtml(list), {"Set-Cookie: sid=bench; path=/"}));
    }
    for (int i = 0; i < cards; ++i) {
        TCardPage card;
        card.title = QStringLiteral("Водитель <span>кат.&nbsp;C</span> №%1").arg(i);
        card.company = QStringLiteral("ООО \\\"Ромашка\\\"");
        card.salary = QStringLiteral("от 50&nbsp;000 руб.");
        card.duties = QStringLiteral("Перевозка грузов\\u002Fэкспедирование");
        card.contact = TContactPerson{QStringLiteral("Иванова Анна"), QStringLiteral("+7 (900) 123-45-67"),
                                      QStringLiteral("hr@romashka.ru")};
        site.Serve(CardTarget(i).toLatin1(), OkResponse(CardPageHtml(card)));
    }
}

// The main thread's event loop, as the program runs it, until `ended` holds or the limit passes.
bool RunEventLoopUntil(const std::function<bool()>& ended, int limitMs) {
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended() || clock.elapsed() > limitMs)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    return ended();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_WholeRun(benchmark::State& state) {
    const int cards = int(state.range(0));
    QTemporaryDir workDir;
    QTemporaryDir logDir;
    QString certDir = qEnvironmentVariable("VELMORA_CERT_DIR");
    if (certDir.isEmpty())
        certDir = QStringLiteral(VELMORA_DEFAULT_CERT_DIR);
    for (const char* name : {"01cert.pem", "01key.pem"}) {
        if (!QFile::copy(QDir(certDir).filePath(QLatin1String(name)),
                         QDir(workDir.path()).filePath(QLatin1String(name)))) {
            state.SkipWithError("no client certificate: set VELMORA_CERT_DIR to the build directory");
            return;
        }
    }
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    SetShellOpenHandler([](const QString&) {});

    TFixtureSite site;
    BuildSite(site, cards);
    TMainForm form;
    form.CreateWorker = [&logDir] {
        auto worker = std::make_unique<TScraper>();
        worker->Settings.logDirectory = logDir.path();
        // Not the user's own journal.
        worker->Settings.journalPath = QDir(logDir.path()).filePath(QStringLiteral("data/journal.sqlite"));
        return worker;
    };
    form.show();
    form.UrlEdit->setText(site.Url(QStringLiteral("/vacancy/?query=x")));

    bool ended = false;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = CpuSeconds();
        form.StartButtonClick(form.StartButton);
        ended = RunEventLoopUntil([&form] { return Scraper == nullptr && form.StartButton->isEnabled(); },
                                  60000 + cards * 2000);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        cpu = CpuSeconds() - cpuBefore;
    }

    std::vector<double> gaps;
    int requested = 0;
    std::chrono::steady_clock::time_point last;
    for (const TRecordedRequest& r : site.Requests()) {
        if (!r.target.startsWith("/vacancy/1"))
            continue;
        if (requested++ > 0)
            gaps.push_back(std::chrono::duration<double, std::milli>(r.arrival - last).count());
        last = r.arrival;
    }
    std::sort(gaps.begin(), gaps.end());
    const QStringList results = QDir(logDir.path()).entryList({QStringLiteral("results-*.csv")}, QDir::Files);

    SetShellOpenHandler({});
    QDir::setCurrent(previousDir);
    if (!ended || requested != cards || results.size() != 1 || gaps.empty()) {
        state.SkipWithError("the run did not fetch every card and write its file");
        return;
    }
    state.counters["total_s"] = seconds;
    state.counters["budget_s"] = cards * 1.03 + 2;
    state.counters["floor_ratio"] = seconds / (cards - 1);
    state.counters["cpu_s"] = cpu;
    state.counters["min_gap_ms"] = gaps.front();
    state.counters["median_gap_ms"] = gaps[gaps.size() / 2];
    state.counters["max_gap_ms"] = gaps.back();
}
BENCHMARK(BM_WholeRun)->ArgName("cards")->Arg(30)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
