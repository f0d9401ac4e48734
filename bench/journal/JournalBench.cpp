// The journal's costs at a run's pace: one card's commit (WAL, synchronous=FULL: an fsync per
// card), one log line, and the resume of a run of 10,000 rows; and with 100,000 cards a search has
// delivered: one card's lookup (only-new) and status, the statuses of a run's export, the opening
// of such a journal, and the upgrade of a journal of an older schema as large; and for a search of
// 3,000 cards, the judgement and record of a complete run and the journal's growth per run.
//
// The journal lies in a fresh directory under the current working directory, so run it from a
// directory on the disk the program's data lives on (not tmpfs), or fsync costs nothing:
//     cd build && bench/journal/journal_bench
#include "journal/Journal.h"
#include "journal/SqliteHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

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

// --- 100,000 delivered cards in one search ---

constexpr qint64 kDelivered = 100000;

QString ScratchBase() {
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// A journal whose search has delivered kDelivered cards, built once where fsync is free and copied to
// the disk for each benchmark that reads it.
const QString& DeliveredJournal() {
    static QTemporaryDir scratch(ScratchBase() + QStringLiteral("/journal-bench-XXXXXX"));
    static const QString path = [] {
        const QString p = scratch.filePath(QStringLiteral("delivered.sqlite"));
        auto journal = TJournal::Open(p);
        QList<VacancyRow> rows;
        rows.reserve(kDelivered);
        for (qint64 k = 0; k < kDelivered; ++k)
            rows.append(CardRow(k));
        const QDateTime now = QDateTime::currentDateTime();
        journal->Deliver({kAddress, now, now, qint32(kDelivered), qint32(kDelivered), 0, QStringLiteral("/r.csv")},
                         rows);
        return p;
    }();
    return path;
}

struct TDiskCopy {
    QTemporaryDir dir = DiskDir();
    QString path;
};

std::unique_ptr<TDiskCopy> CopyToDisk(benchmark::State& state, const QString& from) {
    auto copy = std::make_unique<TDiskCopy>();
    copy->path = copy->dir.filePath(QStringLiteral("journal.sqlite"));
    if (!QFile::copy(from, copy->path)) {
        state.SkipWithError("cannot copy the journal to the disk");
        return nullptr;
    }
    state.SetLabel(QDir::toNativeSeparators(copy->dir.path()).toStdString());
    state.counters["file_MB"] = double(QFileInfo(copy->path).size()) / (1024 * 1024);
    return copy;
}

// One card's lookup as an only-new run makes it before each card: half of them delivered.
void BM_WasDelivered100k(benchmark::State& state) {
    const std::unique_ptr<TDiskCopy> copy = CopyToDisk(state, DeliveredJournal());
    if (!copy)
        return;
    auto journal = TJournal::Open(copy->path);
    QRandomGenerator random(21);
    std::vector<double> ms;
    qint64 found = 0;
    for (auto _ : state) {
        const QString url = CardRow(qint64(random.bounded(2 * kDelivered))).CardUrl;
        const auto start = std::chrono::steady_clock::now();
        found += journal->WasDelivered(kAddress, url) ? 1 : 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(found);
    ReportSpread(state, ms);
}
BENCHMARK(BM_WasDelivered100k)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One row's status: the lookup and the comparison of its seven values.
void BM_StatusOfOneRow100k(benchmark::State& state) {
    const std::unique_ptr<TDiskCopy> copy = CopyToDisk(state, DeliveredJournal());
    if (!copy)
        return;
    auto journal = TJournal::Open(copy->path);
    QRandomGenerator random(21);
    std::vector<double> ms;
    for (auto _ : state) {
        const QList<VacancyRow> row{CardRow(qint64(random.bounded(kDelivered)))};
        const auto start = std::chrono::steady_clock::now();
        const QList<TRowStatus> statuses = journal->StatusesOf(kAddress, row);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (statuses != QList<TRowStatus>{TRowStatus::Same}) {
            state.SkipWithError("a delivered card came back other than the same");
            return;
        }
    }
    ReportSpread(state, ms);
}
BENCHMARK(BM_StatusOfOneRow100k)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The statuses of a whole export of 3,000 rows, the size of a large daily search.
void BM_StatusesOfAnExport3k(benchmark::State& state) {
    const std::unique_ptr<TDiskCopy> copy = CopyToDisk(state, DeliveredJournal());
    if (!copy)
        return;
    auto journal = TJournal::Open(copy->path);
    QList<VacancyRow> rows;
    for (qint64 k = 0; k < 3000; ++k)
        rows.append(CardRow(k * 50)); // a third of them beyond the delivered ones
    for (auto _ : state)
        benchmark::DoNotOptimize(journal->StatusesOf(kAddress, rows));
}
BENCHMARK(BM_StatusesOfAnExport3k)->Unit(benchmark::kMillisecond)->UseRealTime();

// A start's opening of the journal: the file's check (quick_check) over 100,000 delivered cards.
void BM_Open100kDelivered(benchmark::State& state) {
    const std::unique_ptr<TDiskCopy> copy = CopyToDisk(state, DeliveredJournal());
    if (!copy)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(TJournal::Open(copy->path));
}
BENCHMARK(BM_Open100kDelivered)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- a search of 3,000 cards, seen by one complete run a morning ---

constexpr qint64 kSearchCards = 3000;
constexpr qint64 kLinksPerListPage = 20;

// Sizes as the file would have them once checkpointed, read beside the journal (the WAL included).
qint64 DatabaseBytes(const QString& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const journal::SqlitePtr db(raw);
    auto integer = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr);
        const journal::SqliteStmtPtr owned(stmt);
        return sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : qint64(-1);
    };
    return integer("PRAGMA page_count") * integer("PRAGMA page_size");
}

// One morning's complete run of the search after its crawl: its list pages kept as the crawl went
// (150 durable writes spread over the run, untimed), then what the run's end costs, the judgement of
// which cards closed and the record of the complete run with the removal of the run, each timed. The
// search delivered its 3,000 cards on the first morning and shows all of them every morning, so the
// journal's growth per run is the observation's own.
void BM_JudgeAndRecordComplete3k(benchmark::State& state) {
    QTemporaryDir dir = DiskDir();
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    auto journal = TJournal::Open(path);
    state.SetLabel(QDir::toNativeSeparators(dir.path()).toStdString());
    QList<VacancyRow> rows;
    QStringList links;
    for (qint64 k = 0; k < kSearchCards; ++k) {
        rows.append(CardRow(k));
        links.append(rows.last().CardUrl);
    }
    QDateTime morning = QDateTime::currentDateTime().addDays(-1000);
    const qint64 emptyBytes = DatabaseBytes(path);
    journal->Deliver(
        {kAddress, morning, morning, qint32(kSearchCards), qint32(kSearchCards), 0, QStringLiteral("/r.csv")}, rows);

    std::vector<double> judgeMs, recordMs;
    qint64 firstRunBytes = 0;
    qint64 bytesBefore = DatabaseBytes(path);
    // For scale: what the search's delivery of its 3,000 cards added.
    state.counters["bytes_delivery"] = double(bytesBefore - emptyBytes);
    qint64 runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        morning = morning.addDays(1);
        const qint64 id = journal->BeginRun(kAddress, morning);
        for (qint64 first = 0; first < kSearchCards; first += kLinksPerListPage)
            journal->KeepListPage(id, {QStringLiteral("%1&page=%2").arg(kAddress).arg(first / kLinksPerListPage + 1),
                                       links.mid(first, kLinksPerListPage), true});
        const TSearchObservation seen{kAddress, morning, links};
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        const TClosedVerdict verdict = journal->JudgeClosed(seen);
        auto judged = std::chrono::steady_clock::now();
        journal->RecordComplete(seen, id);
        auto recorded = std::chrono::steady_clock::now();

        state.PauseTiming();
        if (!verdict.closed.isEmpty() || verdict.open != qint32(kSearchCards)) {
            state.SkipWithError("a card that every run saw was judged closed");
            return;
        }
        judgeMs.push_back(std::chrono::duration<double, std::milli>(judged - start).count());
        recordMs.push_back(std::chrono::duration<double, std::milli>(recorded - judged).count());
        // The first complete run writes every card's first sight; the later ones update them in place.
        if (++runs == 1) {
            const qint64 after = DatabaseBytes(path);
            firstRunBytes = after - bytesBefore;
            bytesBefore = after;
        }
        state.ResumeTiming();
    }
    if (runs > 1)
        state.counters["bytes_per_later_run"] = double(DatabaseBytes(path) - bytesBefore) / double(runs - 1);
    state.counters["bytes_first_run"] = double(firstRunBytes);
    std::sort(judgeMs.begin(), judgeMs.end());
    std::sort(recordMs.begin(), recordMs.end());
    if (!judgeMs.empty()) {
        state.counters["judge_median_ms"] = judgeMs[judgeMs.size() / 2];
        state.counters["record_median_ms"] = recordMs[recordMs.size() / 2];
        state.counters["record_max_ms"] = recordMs.back();
    }
}
BENCHMARK(BM_JudgeAndRecordComplete3k)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first start after the program's update: a journal of the previous schema as large (an
// interrupted run of 100,000 rows) is checked, upgraded in its one transaction and opened.
void BM_UpgradeFrom2AndOpen100k(benchmark::State& state) {
    static QTemporaryDir scratch(ScratchBase() + QStringLiteral("/journal-bench-XXXXXX"));
    const QString old = scratch.filePath(QStringLiteral("schema2.sqlite"));
    {
        auto journal = TJournal::Open(old);
        const qint64 id = journal->BeginRun(kAddress, QDateTime::currentDateTime());
        for (qint64 k = 0; k < kDelivered; ++k)
            journal->CommitCard(id, CardRow(k), PositionAfter(k));
        journal->SetState(id, TRunState::Interrupted);
    }
    {
        // Back to what a version-2 program wrote: no delivered cards, no run mode, nothing kept for
        // the team, no list pages, complete runs, closed cards or observations.
        sqlite3* raw = nullptr;
        sqlite3_open_v2(QFile::encodeName(old).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const journal::SqlitePtr db(raw);
        if (sqlite3_exec(db.get(),
                         "DROP TABLE delivered_cards; DROP TABLE delivered_runs; ALTER TABLE runs DROP COLUMN "
                         "only_new; DROP TABLE team_delivery_rows; DROP TABLE team_deliveries; DROP TABLE "
                         "run_list_pages; DROP TABLE complete_runs; DROP TABLE seen_cards; DROP TABLE "
                         "reported_closed; DROP TABLE team_observations; PRAGMA user_version=2; PRAGMA "
                         "wal_checkpoint(TRUNCATE); VACUUM;",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db.get()));
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TDiskCopy> copy = CopyToDisk(state, old);
        if (!copy)
            return;
        state.ResumeTiming();
        auto journal = TJournal::Open(copy->path);
        benchmark::DoNotOptimize(journal);
        state.PauseTiming();
        journal.reset();
        copy.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpgradeFrom2AndOpen100k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
