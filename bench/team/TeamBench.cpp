#include "support/PostgresServer.h"
#include "team/TeamStore.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <QUuid>
#include <benchmark/benchmark.h>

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

BENCHMARK(BM_PushNewCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PushKnownCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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
