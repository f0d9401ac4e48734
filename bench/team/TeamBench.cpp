#include "ThrottlingProxy.h"
#include "scraper/TeamExport.h"
#include "support/PostgresServer.h"
#include "team/TeamPace.h"
#include "team/TeamStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 10000;

QList<VacancyRow> Rows(const QString& edition) {
    QList<VacancyRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows.append({QStringLiteral("https://velmora.example/vacancy/%1").arg(100000 + i),
                     QStringLiteral("Сварщик на полуавтомат, смена %1 %2").arg(i).arg(edition),
                     QStringLiteral("ООО «Завод металлоконструкций №%1»").arg(i % 300),
                     QStringLiteral("Сварка узлов металлоконструкций; чтение чертежей; контроль качества швов. "
                                    "График 5/2, официальное оформление.")
                         .repeated(2),
                     QStringLiteral("от %1 000 руб.").arg(60 + i % 90), QStringLiteral("Иванова Мария Петровна"),
                     QStringLiteral("+7 (900) %1-00-00").arg(100 + i % 900),
                     QStringLiteral("hr%1@zavod.example").arg(i % 300)});
    }
    return rows;
}

TTeamDelivery Delivery(const QString& search, const QDateTime& at, const QList<VacancyRow>& rows) {
    TTeamDelivery delivery;
    delivery.tag = {QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("bench@host")};
    delivery.run = {search, at.addSecs(-600), at, kRows, kRows, 0, QStringLiteral("/tmp/out.csv")};
    delivery.rows = rows;
    return delivery;
}

testsupport::TTeamDatabase& Database() {
    static testsupport::TTeamDatabase database;
    return database;
}

// The same 10,000 new cards (about 7 MB of JSON) over a link of 1 Mbit/s each way: every statement must go
// up within the wait for the server (TTeamStore::kMaxWaitMs), so the push goes in statements small enough
// for the link. The counter says how long the push took in all, against the link's own time for its bytes.
void BM_PushOverOneMegabit(benchmark::State& state) {
    constexpr std::int64_t kBytesPerSecond = 1'000'000 / 8;
    const QStringList fields = Database().conninfo.split(u' ');
    quint16 port = 0;
    QStringList through;
    for (const QString& field : fields) {
        if (field.startsWith(QStringLiteral("port=")))
            port = quint16(field.mid(5).toUInt());
        else
            through.append(field);
    }
    bench::TThrottlingProxy proxy(port, kBytesPerSecond);
    // The password file names the server's own port.
    through.append(QStringLiteral("port=%1 password=%2").arg(proxy.Port()).arg(Database().password));
    const QList<VacancyRow> rows = Rows(QStringLiteral("slow"));
    int search = 0;
    for (auto _ : state) {
        auto store = TTeamStore::Connect(through.join(u' '));
        const TTeamDelivery delivery = Delivery(QStringLiteral("https://velmora.example/slow?q=%1").arg(++search),
                                                QDateTime::currentDateTimeUtc(), rows);
        try {
            store->Push(delivery);
        } catch (const ETeamError& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// Every card new to the team: 10,000 inserts.
void BM_PushNewCards(benchmark::State& state) {
    auto store = TTeamStore::Connect(Database().conninfo);
    const QList<VacancyRow> rows = Rows(QStringLiteral("a"));
    int search = 0;
    for (auto _ : state) {
        const TTeamDelivery delivery = Delivery(QStringLiteral("https://velmora.example/list?q=%1").arg(++search),
                                                QDateTime::currentDateTimeUtc(), rows);
        if (!store->Push(delivery))
            state.SkipWithError("the run was there already");
    }
}

// Every card known and delivered again with other values: 10,000 updates.
void BM_PushKnownCards(benchmark::State& state) {
    auto store = TTeamStore::Connect(Database().conninfo);
    const QString search = QStringLiteral("https://velmora.example/list?q=known");
    QDateTime at(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc());
    store->Push(Delivery(search, at, Rows(QStringLiteral("first"))));
    const QList<VacancyRow> rows[] = {Rows(QStringLiteral("b")), Rows(QStringLiteral("c"))};
    int edition = 0;
    for (auto _ : state) {
        at = at.addSecs(60);
        if (!store->Push(Delivery(search, at, rows[++edition % 2])))
            state.SkipWithError("the run was there already");
    }
}

constexpr int kSearchCards = 3000;

// Google Benchmark reports the mean; the goal is the median, reported beside it with the worst case.
template <typename Step> void TimeEach(benchmark::State& state, Step step) {
    std::vector<double> ms;
    int k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        step(++k);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
}

QStringList Links(const QList<VacancyRow>& rows) {
    QStringList links;
    for (const VacancyRow& row : rows)
        links.append(row.CardUrl);
    return links;
}

// A 3,000-card search the team has delivered and watched for a month: what a run reads at its start
// to judge which cards closed.
void BM_ReadSightings(benchmark::State& state) {
    auto store = TTeamStore::Connect(Database().conninfo);
    const QString search = QStringLiteral("https://velmora.example/list?q=watched");
    const QList<VacancyRow> rows = Rows(QStringLiteral("w")).mid(0, kSearchCards);
    QDateTime at(QDate(2026, 2, 1), QTime(9, 0), QTimeZone::utc());
    store->Push(Delivery(search, at, rows));
    const QStringList links = Links(rows);
    for (int day = 0; day < 30; ++day) {
        // Each day a few cards leave the list.
        at = at.addDays(1);
        store->PushObservation({{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("bench@host")},
                                search,
                                at,
                                links.mid(day * 10)});
    }
    TimeEach(state, [&](int) {
        if (store->Sightings(search).cards.size() != kSearchCards)
            state.SkipWithError("the read lost cards");
    });
}

// A complete run of that search reports the 3,000 links it saw: each card's last sight moves on.
void BM_PushObservation(benchmark::State& state) {
    auto store = TTeamStore::Connect(Database().conninfo);
    const QString search = QStringLiteral("https://velmora.example/list?q=observed");
    const QStringList links = Links(Rows(QStringLiteral("o")).mid(0, kSearchCards));
    const QDateTime first(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    TimeEach(state, [&](int k) {
        const TTeamObservation observation{
            {QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("bench@host")},
            search,
            first.addDays(k),
            links};
        if (!store->PushObservation(observation))
            state.SkipWithError("the run was there already");
    });
}

// One request's turn in the team's pace at a site: one statement on the connection a run keeps, with its
// look at the row for a time beyond the ahead limit (goal: under 5 ms median on the local server). Only
// taken, not waited for.
void BM_TakeSlot(benchmark::State& state) {
    auto pace = TTeamPace::Connect(Database().conninfo);
    TimeEach(state, [&](int) { pace->Take(QStringLiteral("www.velmora.ru"), 1000); });
}

// Four programs of one office take 200 slots at once, as fast as their connections go: no two of the
// slots may lie under a second apart by the server's clock, however the statements interleave.
void BM_FourProgramsTake200Slots(benchmark::State& state) {
    constexpr int kPrograms = 4;
    constexpr int kSlotsEach = 50;
    int round = 0;
    for (auto _ : state) {
        const QString host = QStringLiteral("office-%1.velmora.ru").arg(++round);
        std::array<std::unique_ptr<TTeamPace>, kPrograms> programs;
        for (auto& program : programs)
            program = TTeamPace::Connect(Database().conninfo);
        std::array<std::vector<qint64>, kPrograms> taken;
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < kPrograms; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < kSlotsEach; ++i)
                    taken[p].push_back(programs[p]->Take(host, 1000).atUs);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        state.counters["all_taken_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::vector<qint64> all;
        for (const auto& each : taken)
            all.insert(all.end(), each.begin(), each.end());
        std::sort(all.begin(), all.end());
        qint64 closestUs = std::numeric_limits<qint64>::max();
        for (size_t i = 1; i < all.size(); ++i)
            closestUs = std::min(closestUs, all[i] - all[i - 1]);
        state.counters["slots"] = double(all.size());
        state.counters["closest_slots_ms"] = double(closestUs) / 1000.0;
        if (all.size() != kPrograms * kSlotsEach || closestUs < 1000000)
            state.SkipWithError("two slots under a second apart");
    }
}

// A 10,000-card search the team has delivered, a hundred of them closed by its last two complete runs,
// exported by a member: the team's read, this user's statuses from the journal, the CSV, the export's
// delivery into the journal and the workbook, each time as a member exporting it again.
void BM_ExportTenThousandCards(benchmark::State& state) {
    auto store = TTeamStore::Connect(Database().conninfo);
    const QString search = QStringLiteral("https://velmora.example/list?q=export");
    const QList<VacancyRow> rows = Rows(QStringLiteral("x"));
    QDateTime at(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    store->Push(Delivery(search, at, rows));
    // Seen by the first complete run, then no more by the next two.
    const QStringList all = Links(rows);
    for (int day = 1; day <= 3; ++day)
        store->PushObservation({{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("bench@host")},
                                search,
                                at.addDays(day),
                                day == 1 ? all : all.mid(100)});
    QTemporaryDir folder;
    QSet<QString> taken;
    TTeamExportSettings settings;
    settings.directory = folder.path();
    settings.journalPath = folder.filePath(QStringLiteral("journal.sqlite"));
    settings.resultNamesTaken = &taken;
    qint32 exported = 0;
    TimeEach(state, [&](int) {
        exported = ExportTeamSearch(
                       *store, search, settings, [](const QString&) {}, [](const QString&) {})
                       .rows;
    });
    state.counters["rows"] = exported;
    if (exported != kRows - 100)
        state.SkipWithError("the export did not hold the open cards");
}

BENCHMARK(BM_TakeSlot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_FourProgramsTake200Slots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PushOverOneMegabit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PushNewCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PushKnownCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ReadSightings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_PushObservation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_ExportTenThousandCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
