// The journal's costs at a run's pace: one card's commit (WAL, synchronous=FULL: an fsync per
// card), one log line, and the resume of a run of 10,000 rows.
//
// The journal lies in a fresh directory under the current working directory, so run it from a
// directory on the disk the program's data lives on (not tmpfs), or fsync costs nothing:
//     cd build && bench/journal/journal_bench
#include "journal/Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

const QString kAddress =
    QStringLiteral("https://velmora.example/search/?q=%D0%B2%D0%BE%D0%B4%D0%B8%D1%82%D0%B5%D0%BB%D1%8C");

// A card of ordinary size: the duties make up most of it.
VacancyRow CardRow(qint64 k) {
    return {QStringLiteral("https://velmora.example/vacancy/%1/").arg(100000 + k),
            QStringLiteral("Водитель-экспедитор категории C"),
            QStringLiteral("ООО \"Северная логистика\""),
            QStringLiteral("Доставка грузов по городу и области; погрузка и разгрузка; оформление документов; "
                           "поддержание автомобиля в порядке. ")
                .repeated(5),
            QStringLiteral("от 60 000 до 90 000 руб."),
            QStringLiteral("Мария Иванова"),
            QStringLiteral("+79001234567"),
            QStringLiteral("hr@example.ru")};
}

TCrawlPosition PositionAfter(qint64 k) {
    return {QStringLiteral("https://velmora.example/search/?page=%1").arg(k / 20 + 1), qint32(k % 20 + 1),
            qint32(k / 20 * 20), 10000};
}

QTemporaryDir DiskDir() {
    return QTemporaryDir(QDir::current().filePath(QStringLiteral("journal-bench-XXXXXX")));
}

// Google Benchmark reports the mean; a commit that meets a checkpoint costs more than the others,
// so the median and the worst case are reported beside it.
void ReportSpread(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
}

template <typename Write> void TimeEachWrite(benchmark::State& state, Write write) {
    QTemporaryDir dir = DiskDir();
    auto journal = TJournal::Open(dir.filePath(QStringLiteral("journal.sqlite")));
    const qint64 id = journal->BeginRun(kAddress, QDateTime::currentDateTime());
    state.SetLabel(QDir::toNativeSeparators(dir.path()).toStdString());
    std::vector<double> ms;
    qint64 k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        write(*journal, id, k++);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ReportSpread(state, ms);
}

void BM_CommitCard(benchmark::State& state) {
    TimeEachWrite(state,
                  [](TJournal& journal, qint64 id, qint64 k) { journal.CommitCard(id, CardRow(k), PositionAfter(k)); });
}
BENCHMARK(BM_CommitCard)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendLog(benchmark::State& state) {
    TimeEachWrite(state, [](TJournal& journal, qint64 id, qint64 k) {
        journal.AppendLog(id,
                          QStringLiteral("12.12.2026 19:00:00: Загружаем вакансию: https://velmora.example/vacancy/%1/")
                              .arg(100000 + k));
    });
}
BENCHMARK(BM_AppendLog)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a start does when there is something to resume: open the journal (with its check of the
// file) and take the run with its 10,000 rows and log lines.
void BM_OpenAndTakeResumable10k(benchmark::State& state) {
    constexpr qint64 kRows = 10000;
    // Filling costs 10,000 fsyncs on a disk; the run is built where fsync is free and then copied.
    const QString scratchBase =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir scratch(scratchBase + QStringLiteral("/journal-bench-XXXXXX"));
    const QString scratchPath = scratch.filePath(QStringLiteral("journal.sqlite"));
    {
        auto journal = TJournal::Open(scratchPath);
        const qint64 id = journal->BeginRun(kAddress, QDateTime::currentDateTime());
        for (qint64 k = 0; k < kRows; ++k) {
            journal->AppendLog(id, QStringLiteral("Загружаем вакансию: https://velmora.example/vacancy/%1/").arg(k));
            journal->CommitCard(id, CardRow(k), PositionAfter(k));
        }
        journal->SetState(id, TRunState::Interrupted);
    }
    QTemporaryDir dir = DiskDir();
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    if (!QFile::copy(scratchPath, path)) {
        state.SkipWithError("cannot copy the journal to the disk");
        return;
    }
    state.SetLabel(QDir::toNativeSeparators(dir.path()).toStdString());
    for (auto _ : state) {
        auto journal = TJournal::Open(path);
        std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
        if (!run || run->rows.size() != kRows) {
            state.SkipWithError("the run did not come back whole");
            return;
        }
        benchmark::DoNotOptimize(run);
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024 * 1024);
}
BENCHMARK(BM_OpenAndTakeResumable10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
