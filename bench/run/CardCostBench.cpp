// What a card costs the run beyond the pace, through the engine alone and through the window, against
// the local fixture site over plain HTTP (no TLS handshake in the figures) with a journal on disk.
//
// BM_CardActiveTime: the engine's active time from a card's answer to being ready to send the next
// card request (the client begins it): extraction, the row's commit, the pending request, the log
// lines and the hand-overs to the main thread, with no wait at all (the card pace is 0). The site
// holds each card's answer back for a while first, so the main thread is as idle at the answer as it
// is after a real pace.
// BM_GapBeyondPace: at the real pace of one second, how much later than that second after a card's
// answer the next card request begins: whatever the run does after its wait, and how late the wait
// ends.
//
// median_ms, p90_ms and max_ms are to the start of the next request on the client; site_median_ms to
// its arrival at the site, connection included. worker_cpu_ms and main_cpu_ms are the worker's and the
// main thread's CPU time per card (the window's drawing is the main thread's).
//
// The main thread runs its event loop as the program does, so a hand-over is served as soon as it is
// posted.
#include "SilentRunView.h"
#include "app/MainForm.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/ShellOpen.h"
#include "scraper/Scraper.h"
#include "site/VelmoraSite.h"
#include "support/FixtureSite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace testsupport;

namespace {

using TClock = std::chrono::steady_clock;

double MsBetween(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// When the worker began each of its requests, and the CPU time its thread had used by its last one.
struct TRequestStarts {
    std::mutex lock;
    std::vector<TClock::time_point> starts;
    double firstCpuMs = 0;
    double lastCpuMs = 0;
};

// The real worker, noting when the client begins each request: the moment the run is ready to send.
class TMeasuredScraper final : public TScraper {
public:
    TMeasuredScraper(const TRunTimings& timings, const TRunSettings& settings, TRequestStarts& starts)
        : TScraper(timings, ProgramOutputDirectory(), settings), m_starts(starts) {}

protected:
    void HttpRequestHeaderBegin(THttpCli& Sender) override {
        const TClock::time_point now = TClock::now();
        const double cpu = ThreadCpuMs();
        {
            const std::lock_guard lock(m_starts.lock);
            if (m_starts.starts.empty())
                m_starts.firstCpuMs = cpu;
            m_starts.lastCpuMs = cpu;
            m_starts.starts.push_back(now);
        }
        TScraper::HttpRequestHeaderBegin(Sender);
    }

private:
    TRequestStarts& m_starts;
};

constexpr int kCardsPerPage = velmora_site::kCardsPerListPage;

QByteArray ListTarget(int page) {
    return page == 0 ? QByteArray("/vacancy/?query=cost")
                     : "/vacancy/?query=cost&amp;page=" + QByteArray::number(page + 1);
}

QByteArray CardTarget(int i) {
    return "/vacancy/" + QByteArray::number(1000 + i) + '/';
}

// The site, and when it finished answering each card.
class TCostSite {
public:
    TCostSite(int cards, int answerDelayMs) : m_site(TTestServer::TOptions{}) {
        for (int page = 0; page * kCardsPerPage < cards; ++page) {
            TListPage list;
            list.vacancyCount = QString::number(cards);
            for (int i = page * kCardsPerPage; i < std::min(cards, (page + 1) * kCardsPerPage); ++i)
                list.items.append(
                    {m_site.Url(QString::fromLatin1(CardTarget(i))), QStringLiteral("Вакансия %1").arg(i)});
            if ((page + 1) * kCardsPerPage < cards)
                list.nextHref = m_site.Url(QString::fromLatin1(ListTarget(page + 1)));
            m_site.Serve(ListTarget(page), OkResponse(ListPageHtml(list), {"Set-Cookie: sid=bench; path=/"}));
        }
        for (int i = 0; i < cards; ++i) {
            TCardPage card;
            card.title = QStringLiteral("Водитель <span>кат.&nbsp;C</span> №%1").arg(i);
            card.company = QStringLiteral("ООО \\\"Ромашка\\\"");
            card.salary = QStringLiteral("от 50&nbsp;000 руб.");
            card.duties = QStringLiteral("Перевозка грузов\\u002Fэкспедирование");
            card.contact = TContactPerson{QStringLiteral("Иванова Анна"), QStringLiteral("+7 (900) 123-45-67"),
                                          QStringLiteral("hr@romashka.ru")};
            const QByteArray target = CardTarget(i);
            const QByteArray raw = OkResponse(CardPageHtml(card));
            m_site.Serve(target, QList<TTestHandler>{[this, target, raw, answerDelayMs](TTestConnection& c) {
                             if (answerDelayMs > 0)
                                 c.Pause(answerDelayMs);
                             c.Write(raw);
                             const std::lock_guard lock(m_lock);
                             m_answered[target] = TClock::now();
                         }});
        }
    }

    QString Address() const { return m_site.Url(QString::fromLatin1(ListTarget(0))); }

    struct TGaps {
        std::vector<double> toStart;   // from a card's answer to the start of the next card request
        std::vector<double> toArrival; // ... to its arrival at the site
    };
    // For cards next to each other on one list page; `starts` are the worker's request starts, one for
    // each request the site recorded, in the same order. Empty when they do not match.
    TGaps Gaps(const std::vector<TClock::time_point>& starts) const {
        const std::vector<TRecordedRequest> requests = m_site.Requests();
        const std::lock_guard lock(m_lock);
        TGaps gaps;
        if (starts.size() != requests.size())
            return gaps;
        for (std::size_t k = 1; k < requests.size(); ++k) {
            const TRecordedRequest& before = requests[k - 1];
            if (!before.target.startsWith("/vacancy/1") || !requests[k].target.startsWith("/vacancy/1"))
                continue;
            const auto answered = m_answered.find(before.target);
            if (answered == m_answered.end())
                continue;
            gaps.toStart.push_back(MsBetween(answered->second, starts[k]));
            gaps.toArrival.push_back(MsBetween(answered->second, requests[k].arrival));
        }
        return gaps;
    }

    int CardRequests() const {
        int count = 0;
        for (const TRecordedRequest& r : m_site.Requests())
            count += r.target.startsWith("/vacancy/1") ? 1 : 0;
        return count;
    }

private:
    TFixtureSite m_site;
    mutable std::mutex m_lock;
    std::map<QByteArray, TClock::time_point> m_answered;
};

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
    check.start(100);
    loop.exec();
    return ended();
}

// One run of the site's search, through the window or the engine alone; false when it did not end.
bool RunOnce(bool window, const TCostSite& site, const TRunTimings& timings, const QString& workDir, int limitMs,
             TRequestStarts& starts) {
    const QString logDir = QDir(workDir).filePath(QStringLiteral("results"));
    const QString journal = QDir(workDir).filePath(QStringLiteral("data/journal.sqlite"));
    QDir().mkpath(logDir);
    const auto newWorker = [&] {
        TRunSettings settings;
        settings.logDirectory = logDir;
        settings.journalPath = journal;
        return std::unique_ptr<TScraper>(std::make_unique<TMeasuredScraper>(timings, settings, starts));
    };
    if (window) {
        TMainForm form;
        form.CreateWorker = newWorker;
        form.show();
        form.UrlEdit->setText(site.Address());
        form.StartButtonClick(form.StartButton);
        return RunEventLoopUntil([&form] { return Scraper == nullptr && form.StartButton->isEnabled(); }, limitMs);
    }
    TSilentView view;
    view.address = site.Address();
    bool ended = false;
    std::unique_ptr<TScraper> worker = newWorker();
    worker->View = &view;
    worker->OnTerminate = [&ended](TThread*) { ended = true; };
    worker.release()->Resume();
    return RunEventLoopUntil([&ended] { return ended; }, limitMs);
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// Runs `cards` cards once and fills the counters from the gaps between a card's answer and the next
// card request; `paceMs` is subtracted from them.
void MeasureRun(benchmark::State& state, int cards, int answerDelayMs, int paceMs) {
    const bool window = state.range(0) != 0;
    QTemporaryDir workDir;
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    SetShellOpenHandler([](const QString&) {});

    TCostSite site(cards, answerDelayMs);
    TRequestStarts starts;
    bool ended = false;
    double mainCpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuMs();
        ended = RunOnce(window, site, TRunTimings{.cardPaceMs = paceMs}, workDir.path(),
                        30000 + cards * (answerDelayMs + paceMs + 500), starts);
        mainCpuMs = ThreadCpuMs() - cpuBefore;
    }
    SetShellOpenHandler({});
    QDir::setCurrent(previousDir);

    TCostSite::TGaps gaps = site.Gaps(starts.starts);
    if (!ended || site.CardRequests() != cards || gaps.toStart.empty()) {
        state.SkipWithError("the run did not fetch every card once and end");
        return;
    }
    for (std::vector<double>* list : {&gaps.toStart, &gaps.toArrival})
        for (double& gap : *list)
            gap -= paceMs;
    state.counters["cards"] = cards;
    state.counters["median_ms"] = Percentile(gaps.toStart, 0.5);
    state.counters["p90_ms"] = Percentile(gaps.toStart, 0.9);
    state.counters["max_ms"] = Percentile(gaps.toStart, 1.0);
    state.counters["site_median_ms"] = Percentile(gaps.toArrival, 0.5);
    state.counters["worker_cpu_ms"] = (starts.lastCpuMs - starts.firstCpuMs) / cards;
    state.counters["main_cpu_ms"] = mainCpuMs / cards;
}

void BM_CardActiveTime(benchmark::State& state) {
    MeasureRun(state, 200, 100, 0);
}
BENCHMARK(BM_CardActiveTime)->ArgName("window")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GapBeyondPace(benchmark::State& state) {
    MeasureRun(state, 40, 0, 1000);
}
BENCHMARK(BM_GapBeyondPace)->ArgName("window")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
