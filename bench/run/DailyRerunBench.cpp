// What a daily re-run of a search costs, full against only-new: the engine alone (no window) against
// the local fixture site with no latency and the tests' card pace of 50 ms. The site lists 60 cards
// on three list pages; an earlier run of the search delivered 55 of them. The counters give the
// requests the site saw and the run's wall time; the card pace is most of it, so at the real pace
// of one second a full re-run costs about a second per card and an only-new one a second per new card.
#include "SilentRunView.h"
#include "journal/Journal.h"
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace testsupport;

namespace {

constexpr int kCards = 60;
constexpr int kNew = 5;
constexpr int kCardsPerPage = 20;
constexpr int kPaceMs = 50;

QByteArray ListTarget(int page) {
    return page == 0 ? QByteArray("/vacancy/?query=daily")
                     : "/vacancy/?query=daily&amp;page=" + QByteArray::number(page + 1);
}

QString CardTarget(int i) {
    return QStringLiteral("/vacancy/%1/").arg(1000 + i);
}

// The list pages hold the first `listed` cards.
void ServeSite(TFixtureSite& site, int listed) {
    for (int page = 0; page * kCardsPerPage < listed; ++page) {
        TListPage list;
        list.vacancyCount = QString::number(listed);
        for (int i = page * kCardsPerPage; i < std::min(listed, (page + 1) * kCardsPerPage); ++i)
            list.items.append({site.Url(CardTarget(i)), QStringLiteral("Вакансия %1").arg(i)});
        if ((page + 1) * kCardsPerPage < listed)
            list.nextHref = site.Url(QString::fromLatin1(ListTarget(page + 1)));
        site.Serve(ListTarget(page), OkResponse(ListPageHtml(list)));
    }
    for (int i = 0; i < listed; ++i) {
        TCardPage card;
        card.title = QStringLiteral("Водитель №%1").arg(i);
        card.company = QStringLiteral("ООО Ромашка");
        card.salary = QStringLiteral("от 50&nbsp;000 руб.");
        card.duties = QStringLiteral("Перевозка грузов");
        card.contact = TContactPerson{QStringLiteral("Иванова Анна"), QStringLiteral("+7 (900) 123-45-67"),
                                      QStringLiteral("hr@romashka.ru")};
        site.Serve(CardTarget(i).toLatin1(), OkResponse(CardPageHtml(card)));
    }
}

// One run to its end; false when it did not end in time.
bool RunOnce(const QString& address, const QString& logDir, const QString& journal, bool onlyNew) {
    TSilentView view;
    view.address = address;
    bool ended = false;
    auto worker = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = kPaceMs});
    worker->View = &view;
    worker->Settings.logDirectory = logDir;
    worker->Settings.journalPath = journal;
    worker->Settings.onlyNew = onlyNew;
    worker->OnTerminate = [&ended](TThread*) { ended = true; };
    worker.release()->Resume();
    return WaitUntil([&ended] { return ended; }, 120000);
}

void BM_DailyRerun(benchmark::State& state) {
    const bool onlyNew = state.range(0) != 0;
    QTemporaryDir workDir;
    QTemporaryDir logDir;
    QTemporaryDir dataDir;
    const QString certDir = qEnvironmentVariable("VELMORA_CERT_DIR", QStringLiteral(VELMORA_DEFAULT_CERT_DIR));
    for (const char* name : {"01cert.pem", "01key.pem"}) {
        if (!QFile::copy(QDir(certDir).filePath(QLatin1String(name)),
                         QDir(workDir.path()).filePath(QLatin1String(name)))) {
            state.SkipWithError("no client certificate: set VELMORA_CERT_DIR to the build directory");
            return;
        }
    }
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    const QString journal = QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite"));

    TFixtureSite site;
    const QString address = site.Url(QString::fromLatin1(ListTarget(0)));
    // Yesterday's run: 55 cards delivered.
    ServeSite(site, kCards - kNew);
    bool ok = RunOnce(address, logDir.path(), journal, false);
    ServeSite(site, kCards);
    const std::size_t before = site.Requests().size();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ok = RunOnce(address, logDir.path(), journal, onlyNew) && ok;
        seconds = double(timer.nsecsElapsed()) / 1e9;
    }
    int cardRequests = 0;
    int listRequests = 0;
    const std::vector<TRecordedRequest> requests = site.Requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        ++(requests[i].target.startsWith("/vacancy/1") ? cardRequests : listRequests);
    const QList<TDeliveredRun> history = TJournal::Open(journal)->DeliveredRuns();
    QDir::setCurrent(previousDir);
    if (!ok || history.size() != 2 || history.first().newRows != kNew) {
        state.SkipWithError("the runs did not deliver what they should");
        return;
    }
    state.counters["total_s"] = seconds;
    state.counters["card_requests"] = cardRequests;
    state.counters["list_requests"] = listRequests;
    state.counters["rows"] = history.first().rows;
}
BENCHMARK(BM_DailyRerun)->ArgName("only_new")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
