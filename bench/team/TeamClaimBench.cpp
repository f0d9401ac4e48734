#include "support/PostgresServer.h"
#include "team/TeamSearches.h"
#include "team/TeamStore.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimeZone>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kPrograms = 8;
constexpr int kSearches = 40;
constexpr int kDaysRun = 20;

QString Search(int n) {
    return QStringLiteral("https://www.velmora.ru/vacancy/?query=%1&area=%2").arg(n).arg(n % 7);
}

// A team of forty searches, each run every day for twenty days, the last a day and a half ago: all due,
// each with its history in `observations` for the claim to weigh.
QString TeamDatabase() {
    static testsupport::TTeamDatabase database;
    static const bool filled = [] {
        auto searches = TTeamSearches::Connect(database.conninfo);
        auto store = TTeamStore::Connect(database.conninfo);
        const QDateTime last = QDateTime::currentDateTimeUtc().addSecs(-36 * 3600);
        for (int n = 0; n < kSearches; ++n) {
            searches->Add(Search(n), QStringLiteral("bench@host"));
            for (int day = 0; day < kDaysRun; ++day)
                store->PushObservation(
                    {{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("bench@host")},
                     Search(n),
                     last.addDays(-day).addSecs(n * 60),
                     {QStringLiteral("https://www.velmora.ru/vacancy/%1/").arg(n)}});
        }
        return true;
    }();
    Q_UNUSED(filled);
    return database.conninfo;
}

// Eight programs (a connection each, from threads of their own) claim a due search at the same moment,
// as desktops woken by the same timer do. Goal: the median claim under 50 ms on the local server.
// Between rounds each gives its search up again, outside the time.
void BM_EightProgramsClaimAtOnce(benchmark::State& state) {
    std::array<std::unique_ptr<TTeamSearches>, kPrograms> programs;
    for (auto& program : programs)
        program = TTeamSearches::Connect(TeamDatabase());
    std::vector<double> ms;
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::array<std::optional<TTeamClaim>, kPrograms> claims;
        std::array<double, kPrograms> took{};
        std::vector<std::thread> threads;
        for (int p = 0; p < kPrograms; ++p) {
            threads.emplace_back([&, p] {
                ++ready;
                while (ready.load() < kPrograms)
                    std::this_thread::yield();
                const auto start = std::chrono::steady_clock::now();
                claims[p] =
                    programs[p]->ClaimDue(TTeamSearches::kEveryHours, {}, QStringLiteral("bench%1@host").arg(p));
                took[p] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        state.PauseTiming();
        QSet<QString> claimed;
        for (int p = 0; p < kPrograms; ++p) {
            ms.push_back(took[p]);
            if (claims[p]) {
                claimed.insert(claims[p]->search);
                programs[p]->Release(*claims[p]);
            }
        }
        if (claimed.size() != kPrograms)
            state.SkipWithError("a search claimed twice, or a program left without one");
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["claims"] = double(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}

BENCHMARK(BM_EightProgramsClaimAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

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
