#include "results/CompanySummary.h"
#include "results/XlsxFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// Starts the peak RSS afresh from the current RSS, so that VmHWM then tells the peak of what
// follows. Memory freed by an earlier run goes back to the system first; kept in the heap, it
// would let a later run grow unseen.
void ResetPeakRss() {
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

QList<VacancyRow> Rows(qsizetype count) {
    QList<VacancyRow> rows;
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        rows.append({QStringLiteral("https://example.ru/vacancy/%1/").arg(100000 + i),
                     QStringLiteral("Водитель-экспедитор категории C"), QStringLiteral("ООО \"Северная логистика\""),
                     QStringLiteral("Доставка грузов по городу и области; погрузка и разгрузка; оформление "
                                    "документов; поддержание автомобиля в порядке."),
                     QStringLiteral("от 60 000 до 90 000 руб."), QStringLiteral("Мария Иванова"),
                     QStringLiteral("+79001234567"), QStringLiteral("hr@example.ru")});
    }
    return rows;
}

// The writer's own memory is the peak RSS above what the process held with the rows already
// built: "peak_rss_growth_MiB" should stay flat from 10k to 100k rows.
void BM_WriteXlsxFile(benchmark::State& state) {
    const QList<VacancyRow> rows = Rows(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.xlsx"));
    ResetPeakRss();
    const double before = StatusKb("VmRSS");
    for (auto _ : state)
        WriteXlsxFile(path, rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_growth_MiB"] = (StatusKb("VmHWM") - before) / 1024;
    state.counters["file_MiB"] = double(QFile(path).size()) / (1024 * 1024);
}
BENCHMARK(BM_WriteXlsxFile)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// A search as a market looks: its rows spread over 5,000 companies, each with a few contacts, and
// salaries in every form the site writes, some in another currency and some without numbers.
QList<TOpenVacancy> Market(qsizetype count) {
    const QString salaries[] = {QStringLiteral("от %1 000 до %2 000 руб."),
                                QStringLiteral("от %1 000 руб."),
                                QStringLiteral("до %2 000 руб. на руки"),
                                QStringLiteral("%1 000 – %2 000 руб."),
                                QStringLiteral("от %1 до %2 тыс. руб."),
                                QStringLiteral("%1 000 - %2 000 USD"),
                                QStringLiteral("договорная")};
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0));
    QList<TOpenVacancy> open;
    open.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype company = i % 5000;
        const int low = 30 + int(i % 50);
        open.append(
            {{QStringLiteral("https://example.ru/vacancy/%1/").arg(100000 + i),
              QStringLiteral("Водитель-экспедитор категории C"), QStringLiteral("ООО \"Компания %1\"").arg(company),
              QStringLiteral("Доставка грузов по городу и области; погрузка и разгрузка; оформление "
                             "документов; поддержание автомобиля в порядке."),
              QString(salaries[i % 7])
                  .replace(QLatin1String("%1"), QString::number(low))
                  .replace(QLatin1String("%2"), QString::number(low + 20 + int(i % 30))),
              QStringLiteral("Менеджер %1").arg(i % 3), QStringLiteral("+7900%1").arg(1000000 + company * 3 + i % 3),
              QStringLiteral("hr%1@example.ru").arg(company)},
             first.addSecs(i * 60)});
    }
    return open;
}

// The whole workbook of a search: its rows, then its companies and its trend, the companies counted
// from the record as a run counts them. "peak_rss_growth_MiB" should stay flat from 10k to 100k rows.
void BM_WriteXlsxFileWithSummary(benchmark::State& state) {
    const QList<TOpenVacancy> open = Market(state.range(0));
    QList<VacancyRow> rows;
    QList<TRowStatus> statuses;
    rows.reserve(open.size());
    statuses.reserve(open.size());
    for (qsizetype i = 0; i < open.size(); ++i) {
        rows.append(open[i].row);
        statuses.append(i % 10 == 0 ? TRowStatus::New : i % 10 == 1 ? TRowStatus::Changed : TRowStatus::Same);
    }
    TXlsxSummary summary;
    for (int day = 0; day < 90; ++day)
        summary.trend.append({QDateTime(QDate(2026, 1, 1).addDays(day), QTime(8, 0)), qint32(state.range(0)),
                              qint32(day % 40), qint32(day % 25), qint32(day % 30), 45000, 80000,
                              QStringLiteral("RUB")});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.xlsx"));
    ResetPeakRss();
    const double before = StatusKb("VmRSS");
    for (auto _ : state) {
        summary.companies = SummariseCompanies(open, rows, statuses, QDateTime::currentDateTime());
        WriteXlsxFile(path, rows, statuses, {}, summary);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["companies"] = double(summary.companies.size());
    state.counters["peak_rss_growth_MiB"] = (StatusKb("VmHWM") - before) / 1024;
    state.counters["file_MiB"] = double(QFile(path).size()) / (1024 * 1024);
}
BENCHMARK(BM_WriteXlsxFileWithSummary)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
