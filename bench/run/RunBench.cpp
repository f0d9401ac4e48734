// A whole run of 30 cards through the window against the local fixture site with no latency: the
// run's wall time is the card pace and whatever the run adds to it. The counters give the total and
// the shortest and longest gap between consecutive card requests as the site saw them.
#include "app/MainForm.h"
#include "support/TestWait.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/ShellOpen.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>

using namespace testsupport;

namespace {

constexpr int kCards = 30;
constexpr int kCardsPerPage = 15;

QString CardTarget(int i) {
    return QStringLiteral("/vacancy/%1/").arg(1000 + i);
}

// Two list pages of fifteen cards, each card a full one.
void BuildSite(TFixtureSite& site) {
    for (int page = 0; page < kCards / kCardsPerPage; ++page) {
        TListPage list;
        list.vacancyCount = QString::number(kCards);
        for (int i = page * kCardsPerPage; i < (page + 1) * kCardsPerPage; ++i)
            list.items.append({site.Url(CardTarget(i)), QStringLiteral("Вакансия %1").arg(i)});
        if (page + 1 < kCards / kCardsPerPage)
            list.nextHref = site.Url(QStringLiteral("/vacancy/?query=x&amp;page=%1").arg(page + 2));
        const QByteArray target =
            page == 0 ? QByteArray("/vacancy/?query=x") : "/vacancy/?query=x&amp;page=" + QByteArray::number(page + 1);
        site.Serve(target, OkResponse(ListPageHtml(list), {"Set-Cookie: sid=bench; path=/"}));
    }
    for (int i = 0; i < kCards; ++i) {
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

void BM_WholeRun(benchmark::State& state) {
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
    BuildSite(site);
    TMainForm form;
    form.CreateWorker = [&logDir] {
        auto worker = std::make_unique<TScraper>();
        worker->Settings.logDirectory = logDir.path();
        return worker;
    };
    form.show();
    form.UrlEdit->setText(site.Url(QStringLiteral("/vacancy/?query=x")));

    bool ended = false;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        form.StartButtonClick(form.StartButton);
        ended = WaitUntil([&form] { return Scraper == nullptr && form.StartButton->isEnabled(); }, 120000);
        seconds = double(timer.nsecsElapsed()) / 1e9;
    }

    long long minGap = std::numeric_limits<long long>::max();
    long long maxGap = 0;
    int cards = 0;
    std::chrono::steady_clock::time_point last;
    for (const TRecordedRequest& r : site.Requests()) {
        if (!r.target.startsWith("/vacancy/1"))
            continue;
        if (cards++ > 0) {
            const long long gap = std::chrono::duration_cast<std::chrono::milliseconds>(r.arrival - last).count();
            minGap = std::min(minGap, gap);
            maxGap = std::max(maxGap, gap);
        }
        last = r.arrival;
    }
    const QStringList results = QDir(logDir.path()).entryList({QStringLiteral("results-*.csv")}, QDir::Files);

    SetShellOpenHandler({});
    QDir::setCurrent(previousDir);
    if (!ended || cards != kCards || results.size() != 1) {
        state.SkipWithError("the run did not fetch every card and write its file");
        return;
    }
    state.counters["total_s"] = seconds;
    state.counters["budget_s"] = kCards * 1.03 + 2;
    state.counters["min_gap_ms"] = double(minGap);
    state.counters["max_gap_ms"] = double(maxGap);
}
BENCHMARK(BM_WholeRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
