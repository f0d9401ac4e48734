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

} // namespace
