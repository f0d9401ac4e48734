#include "JournalSamples.h"

#include "journal/Journal.h"
#include "journal/SqliteHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

namespace {

using journal_samples::kAddress;
using journal_samples::NumberedLogLine;
using journal_samples::NumberedRow;
using journal_samples::PositionAfter;

const QDateTime kStart = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15, 250));
constexpr qint64 kCurrentVersion = 8;

class JournalTest : public ::testing::Test {
protected:
    // Like the program's own data directory, with Cyrillic letters and a blank in its name.
    QString Path() const { return m_dir.filePath(QStringLiteral("data/Парсер Velmora/journal.sqlite")); }
    std::unique_ptr<TJournal> OpenJournal() { return TJournal::Open(Path()); }

    // A run of `address` left in `state` and released, as a window that ended that way leaves it.
    qint64 LeaveRun(const QString& address, TRunState state, int rows = 0) {
        auto journal = OpenJournal();
        const qint64 id = journal->BeginRun(address, kStart);
        for (int k = 0; k < rows; ++k)
            journal->CommitCard(id, NumberedRow(k), PositionAfter(k));
        journal->SetState(id, state);
        return id;
    }

    QTemporaryDir m_dir;
};

// Plain SQL on the journal's file through a connection of the test's own.
class TSideConnection {
public:
    explicit TSideConnection(const QString& path) {
        sqlite3* raw = nullptr;
        m_rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        m_db.reset(raw);
        if (m_rc == SQLITE_OK)
            sqlite3_busy_timeout(m_db.get(), 5000);
    }
    void Exec(const char* sql) {
        ASSERT_EQ(m_rc, SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db.get());
    }
    qint64 Integer(const char* sql) {
        sqlite3_stmt* raw = nullptr;
        if (m_rc != SQLITE_OK || sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db.get());
            return -1;
        }
        journal::SqliteStmtPtr stmt(raw);
        return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -1;
    }

private:
    int m_rc = SQLITE_ERROR;
    journal::SqlitePtr m_db;
};

// The hostile texts that a page can put into a value: empty, quotes and separators, line breaks,
// characters beyond the BMP, and what only raw bytes or character references produce (a NUL, a
// lone surrogate), besides a value far larger than any card gives.
QList<VacancyRow> HostileRows() {
    const QString nul = QString(QChar(u'\0'));
    const QString loneHigh = QString(QChar(char16_t(0xD83D)));
    const QString loneLow = QString(QChar(char16_t(0xDC00)));
    return {
        {},
        {QStringLiteral("\""), QStringLiteral("\"\""), QStringLiteral("';\";'"), QStringLiteral("a;b;c"),
         QStringLiteral("=1+1"), QStringLiteral("'"), QStringLiteral("+7 900"), QStringLiteral("\\")},
        {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("x\r\ny\r\n"),
         QStringLiteral(" \t "), QStringLiteral("\u2028"), QStringLiteral("\n\n"), QStringLiteral("\r\r")},
        {QStringLiteral("😀"), QStringLiteral("𝔘𝔫𝔦𝔠𝔬𝔡𝔢"), QStringLiteral("Ёж 🚚 доставка"), QStringLiteral("𠜎"),
         QStringLiteral("\uFFFF"), QStringLiteral("\uFEFF"), QStringLiteral("Я"), QStringLiteral("€")},
        {nul, QStringLiteral("a") + nul + QStringLiteral("b"), loneHigh, loneLow + QStringLiteral("z"),
         QStringLiteral("x") + loneHigh, nul + nul, loneLow + loneHigh, QString()},
        {QString(200000, QChar(u'Ж')), QStringLiteral("v"), QString(), QString(), QString(), QString(), QString(),
         QString()},
    };
}

TEST_F(JournalTest, RunComesBackWholeAfterReopening) {
    const QList<VacancyRow> rows = HostileRows();
    const QStringList lines = {QStringLiteral("12.12.2026 9:30:15: Начинаем работу."), QString(),
                               QStringLiteral("строка\r\nс переводом"), QStringLiteral("😀 \"кавычки\"; ;"),
                               QString(QChar(u'\0')) + QStringLiteral("после NUL")};
    TCrawlPosition last;
    qint64 id = 0;
    {
        auto journal = OpenJournal();
        // The address is stored trimmed, as the run compares it.
        id = journal->BeginRun(QStringLiteral(" \t") + kAddress + QStringLiteral("\r\n"), kStart);
        for (int k = 0; k < rows.size(); ++k) {
            last = {QStringLiteral("https://velmora.example/search/?p=") + QString::number(k) +
                        QStringLiteral("&x=\"'"),
                    k + 1, 20 * k, 1000 + k};
            journal->CommitCard(id, rows[k], last);
            if (k < lines.size())
                journal->AppendLog(id, lines[k]);
        }
        journal->SetState(id, TRunState::Interrupted);
    }

    auto reopened = OpenJournal();
    const std::optional<TJournalRun> run = reopened->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->id, id);
    EXPECT_EQ(run->address, kAddress);
    EXPECT_EQ(run->startedAt, kStart);
    EXPECT_EQ(run->state, TRunState::Interrupted);
    EXPECT_EQ(run->position, last);
    ASSERT_EQ(run->rows.size(), rows.size());
    for (int k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(run->rows[k], rows[k]) << "row " << k;
        // Equality of QString would not tell a lost NUL from a kept one in every case; the code
        // units must be the same.
        EXPECT_EQ(run->rows[k].FirmName.size(), rows[k].FirmName.size()) << "row " << k;
        EXPECT_EQ(run->rows[k].Duty.size(), rows[k].Duty.size()) << "row " << k;
    }
    EXPECT_EQ(run->logLines, lines);
}

TEST_F(JournalTest, PositionWithoutRowIsKept) {
    {
        auto journal = OpenJournal();
        const qint64 id = journal->BeginRun(kAddress, kStart);
        journal->CommitCard(id, NumberedRow(0), PositionAfter(0));
        // A card given up after its last attempt, then the next list page.
        journal->SavePosition(id, PositionAfter(1));
        journal->SavePosition(id, {QStringLiteral("https://velmora.example/search/?page=3"), 0, 40, 57});
    }
    const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(0)});
    EXPECT_EQ(run->position, (TCrawlPosition{QStringLiteral("https://velmora.example/search/?page=3"), 0, 40, 57}));
    EXPECT_EQ(run->state, TRunState::Running);
}

TEST_F(JournalTest, OnlyUnfinishedRunsAreTaken) {
    const struct {
        const char* name;
        TRunState state;
        bool taken;
    } cases[] = {
        {"running without a holder (crashed)", TRunState::Running, true},
        {"interrupted", TRunState::Interrupted, true},
        {"export failed", TRunState::ExportFailed, true},
        {"finished", TRunState::Finished, false},
        {"stopped", TRunState::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = kAddress + QStringLiteral("&case=") + QLatin1String(c.name);
        const qint64 id = LeaveRun(address, c.state, 2);
        const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(address);
        ASSERT_EQ(run.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(run->id, id);
            EXPECT_EQ(run->state, c.state); // left for the caller to act on
            EXPECT_EQ(run->rows, (QList<VacancyRow>{NumberedRow(0), NumberedRow(1)}));
        }
    }
}

TEST_F(JournalTest, TakesTheNewestRunOfThatAddressOnly) {
    const QString other = QStringLiteral("https://velmora.example/search/?q=other");
    const qint64 older = LeaveRun(kAddress, TRunState::Interrupted, 1);
    const qint64 newer = LeaveRun(kAddress, TRunState::ExportFailed, 3);
    LeaveRun(other, TRunState::Interrupted, 2);
    LeaveRun(kAddress, TRunState::Finished, 4);
    LeaveRun(kAddress, TRunState::Stopped, 5);

    auto first = OpenJournal();
    EXPECT_FALSE(first->TakeResumable(kAddress + QStringLiteral("&x")).has_value());
    EXPECT_FALSE(first->TakeResumable(QStringLiteral("https://velmora.example/search/")).has_value());
    const std::optional<TJournalRun> taken =
        first->TakeResumable(QStringLiteral("  ") + kAddress + QStringLiteral("\t"));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->id, newer);
    EXPECT_EQ(taken->rows.size(), 3);

    // The newest is held now; another window gets the one left, and then nothing.
    auto second = OpenJournal();
    const std::optional<TJournalRun> rest = second->TakeResumable(kAddress);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->id, older);
    EXPECT_FALSE(OpenJournal()->TakeResumable(kAddress).has_value());
}

TEST_F(JournalTest, LiveHolderInThisProcessKeepsItsRun) {
    auto owner = OpenJournal();
    const qint64 id = owner->BeginRun(kAddress, kStart);
    owner->CommitCard(id, NumberedRow(0), PositionAfter(0));
    auto other = OpenJournal();
    EXPECT_FALSE(other->TakeResumable(kAddress).has_value());
    EXPECT_FALSE(owner->TakeResumable(kAddress).has_value()) << "a journal must not take a run it holds twice";

    // An hour-long run's lock file is old: age alone must not make it look abandoned.
    const QString lockPath = Path() + QStringLiteral(".run-%1.lock").arg(id);
    QFile lockFile(lockPath);
    ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    lockFile.close();
    owner->SetState(id, TRunState::Interrupted);
    EXPECT_FALSE(other->TakeResumable(kAddress).has_value());

    owner->ReleaseRun(id);
    const std::optional<TJournalRun> run = other->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->id, id);
    // The run has changed hands: the former holder may no longer write into it.
    EXPECT_THROW(owner->CommitCard(id, NumberedRow(1), PositionAfter(1)), EJournalError);
    other->CommitCard(id, NumberedRow(1), PositionAfter(1));
}

TEST_F(JournalTest, WritesNeedAHeldRun) {
    auto journal = OpenJournal();
    const qint64 released = journal->BeginRun(kAddress, kStart);
    journal->ReleaseRun(released);
    journal->ReleaseRun(released); // twice does no harm
    const qint64 unknown = released + 100;
    const struct {
        const char* name;
        std::function<void(qint64)> write;
    } writes[] = {
        {"CommitCard", [&](qint64 id) { journal->CommitCard(id, NumberedRow(0), PositionAfter(0)); }},
        {"SavePosition", [&](qint64 id) { journal->SavePosition(id, PositionAfter(0)); }},
        {"AppendLog", [&](qint64 id) { journal->AppendLog(id, QStringLiteral("x")); }},
        {"SavePendingRequest",
         [&](qint64 id) {
             journal->SavePendingRequest(id, {QStringLiteral("https://x/"), true, 1, 30});
         }},
        {"SetState", [&](qint64 id) { journal->SetState(id, TRunState::Stopped); }},
        {"RemoveRun", [&](qint64 id) { journal->RemoveRun(id); }},
    };
    for (const auto& w : writes) {
        for (const qint64 id : {released, unknown}) {
            SCOPED_TRACE(std::string(w.name) + " on run " + std::to_string(id));
            EXPECT_THROW(w.write(id), EJournalError);
        }
    }
    // Nothing of those writes reached the released run.
    const std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->rows.isEmpty());
    EXPECT_TRUE(run->logLines.isEmpty());
    EXPECT_EQ(run->position, TCrawlPosition{});
    EXPECT_EQ(run->pending, TPendingRequest{});
    EXPECT_EQ(run->state, TRunState::Running);
}

TEST_F(JournalTest, PendingRequestComesBackAsSaved) {
    const QString card = QStringLiteral("https://velmora.example/vacancy/2/");
    const struct {
        const char* name;
        TPendingRequest pending;
    } cases[] = {
        {"nothing requested yet", {}},
        {"list page, first attempt", {QStringLiteral("https://velmora.example/search/?q=x&page=3"), false, 0, 0}},
        {"card in the error pause after two failures", {card, true, 2, 30}},
        {"a pause the site asked for", {card, true, 1, 3600}},
        {"an address with a NUL and a lone surrogate",
         {card + QChar(u'\0') + QChar(char16_t(0xD83D)) + QStringLiteral("Ж"), true, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = kAddress + QStringLiteral("&case=") + QLatin1String(c.name);
        {
            auto journal = OpenJournal();
            const qint64 id = journal->BeginRun(address, kStart);
            // A later save replaces an earlier one whole, and rows in between leave it alone.
            journal->SavePendingRequest(id, {QStringLiteral("https://velmora.example/vacancy/1/"), true, 3, 30});
            journal->SavePendingRequest(id, c.pending);
            journal->CommitCard(id, NumberedRow(0), PositionAfter(0));
            journal->SetState(id, TRunState::Interrupted);
        }
        const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(address);
        ASSERT_TRUE(run.has_value());
        ASSERT_TRUE(run->pending.has_value()) << "a run of this program has a pending request";
        EXPECT_EQ(*run->pending, c.pending);
        EXPECT_EQ(run->pending->target.size(), c.pending.target.size());
        EXPECT_EQ(run->position, PositionAfter(0));
    }
}

TEST_F(JournalTest, RemovedRunLeavesNothingBehind) {
    auto journal = OpenJournal();
    const qint64 kept = journal->BeginRun(kAddress, kStart);
    journal->CommitCard(kept, NumberedRow(7), PositionAfter(7));
    journal->SetState(kept, TRunState::Interrupted);
    journal->ReleaseRun(kept);

    const qint64 removed = journal->BeginRun(kAddress, kStart);
    for (int k = 0; k < 3; ++k) {
        journal->CommitCard(removed, NumberedRow(k), PositionAfter(k));
        journal->AppendLog(removed, NumberedLogLine(k));
    }
    journal->RemoveRun(removed);
    EXPECT_THROW(journal->AppendLog(removed, QStringLiteral("late")), EJournalError);
    EXPECT_FALSE(QFileInfo::exists(Path() + QStringLiteral(".run-%1.lock").arg(removed)));
    journal.reset();

    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("SELECT count(*) FROM vacancy_rows"), 1);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM log_lines"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM runs"), 1);
    // The other run of the same address is untouched and still resumable.
    const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->id, kept);
    EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(7)});
}

TEST_F(JournalTest, FailedCommitStoresNeitherRowNorPosition) {
    const struct {
        const char* name;
        const char* trigger;
    } cases[] = {
        {"row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON vacancy_rows BEGIN SELECT RAISE(ABORT, 'injected'); END"},
        {"position refused", "CREATE TRIGGER refuse BEFORE UPDATE ON runs BEGIN SELECT RAISE(ABORT, 'injected'); END"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = kAddress + QStringLiteral("&case=") + QLatin1String(c.name);
        auto journal = OpenJournal();
        const qint64 id = journal->BeginRun(address, kStart);
        journal->CommitCard(id, NumberedRow(0), PositionAfter(0));

        TSideConnection(Path()).Exec(c.trigger);
        try {
            journal->CommitCard(id, NumberedRow(1), PositionAfter(1));
            ADD_FAILURE() << "the commit did not fail";
        } catch (const EJournalError& e) {
            EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(Path()))) << e.what();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("injected"))) << e.what();
        }
        TSideConnection(Path()).Exec("DROP TRIGGER refuse");

        // The journal goes on working after the failure.
        journal->SetState(id, TRunState::Interrupted);
        journal->ReleaseRun(id);
        const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(address);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(0)});
        EXPECT_EQ(run->position, PositionAfter(0));
    }
}

// A journal written by the program before the pending request was stored (schema version 1):
// a finished run, then run 2 of the same address, broken off in the error pause after the second
// failed attempt at its third card. Only its log lines tell that.
class JournalOfSchema1Test : public JournalTest {
protected:
    static constexpr qint64 kRunId = 2;
    static constexpr qint64 kRunsColumnsOfSchema1 = 8;
    static inline const QString kListUrl = kAddress;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/schema1-interrupted-in-error-pause.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 1) << "the fixture is of the old schema";
    }

    static QStringList LogLines() {
        const QString card = QStringLiteral("Загружаем вакансию: https://velmora.example/vacancy/");
        return {QStringLiteral("12.12.2026 9:30:15: Начинаем работу."),
                QStringLiteral("12.12.2026 9:30:15: Загружаем страницу списка: ") + kListUrl,
                QStringLiteral("12.12.2026 9:30:16: ") + card + QStringLiteral("0/"),
                QStringLiteral("12.12.2026 9:30:17: ") + card + QStringLiteral("1/"),
                QStringLiteral("12.12.2026 9:30:18: ") + card + QStringLiteral("2/"),
                QStringLiteral("12.12.2026 9:32:18: Ошибка: Operation timed out"),
                QStringLiteral("12.12.2026 9:32:18: Включаем паузу на 30 секунд"),
                QStringLiteral("12.12.2026 9:32:48: Отключаем паузу, продолжаем работу"),
                QStringLiteral("12.12.2026 9:32:48: ") + card + QStringLiteral("2/"),
                QStringLiteral("12.12.2026 9:34:48: Ошибка: Operation timed out"),
                QStringLiteral("12.12.2026 9:34:48: Включаем паузу на 30 секунд")};
    }

    // The run exactly as the old program left it, with no pending request.
    static void ExpectTheOldRun(const std::optional<TJournalRun>& run) {
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->id, kRunId);
        EXPECT_EQ(run->address, kAddress);
        EXPECT_EQ(run->startedAt, kStart);
        EXPECT_EQ(run->state, TRunState::Interrupted);
        EXPECT_EQ(run->rows, (QList<VacancyRow>{NumberedRow(0), NumberedRow(1)}));
        EXPECT_EQ(run->position, (TCrawlPosition{kListUrl, 2, 3, 57}));
        EXPECT_EQ(run->logLines, LogLines());
        EXPECT_FALSE(run->pending.has_value());
    }

    qint64 RunsColumns() { return TSideConnection(Path()).Integer("SELECT count(*) FROM pragma_table_info('runs')"); }
};

TEST_F(JournalOfSchema1Test, InterruptedRunIsTakenUpAfterTheUpgrade) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        const std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
        ExpectTheOldRun(run);
        EXPECT_FALSE(journal->TakeResumable(kAddress).has_value()) << "the finished run stays finished";

        // From now on the run is written like any other.
        journal->SavePendingRequest(kRunId, {QStringLiteral("https://velmora.example/vacancy/2/"), true, 2, 30});
        journal->CommitCard(kRunId, NumberedRow(2), {kListUrl, 3, 4, 57});
        const qint64 fresh = journal->BeginRun(kAddress + QStringLiteral("&new"), kStart);
        journal->SetState(fresh, TRunState::Interrupted);
    }
    auto reopened = OpenJournal();
    const std::optional<TJournalRun> run = reopened->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->rows, (QList<VacancyRow>{NumberedRow(0), NumberedRow(1), NumberedRow(2)}));
    EXPECT_EQ(run->pending, (TPendingRequest{QStringLiteral("https://velmora.example/vacancy/2/"), true, 2, 30}));
    const std::optional<TJournalRun> fresh = reopened->TakeResumable(kAddress + QStringLiteral("&new"));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->pending, TPendingRequest{});
}

TEST_F(JournalOfSchema1Test, UpgradeHappensOnce) {
    auto first = OpenJournal();
    // A second window opening the file while the first holds it, then after it is gone.
    auto second = OpenJournal();
    first.reset();
    second.reset();
    auto third = OpenJournal();
    EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
    // The pending request's four columns, and the run's mode.
    EXPECT_EQ(RunsColumns(), kRunsColumnsOfSchema1 + 5);
    ExpectTheOldRun(third->TakeResumable(kAddress));
}

TEST_F(JournalOfSchema1Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A column in the way makes the upgrade's last step fail, after the others have run.
    TSideConnection(Path()).Exec("ALTER TABLE runs ADD COLUMN pending_pause_seconds INTEGER");
    try {
        auto journal = OpenJournal();
        ADD_FAILURE() << "opened";
    } catch (const EJournalError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не удалось открыть журнал сбора \"") +
                                           QDir::toNativeSeparators(Path())))
            << e.what();
    }
    EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 1);
    EXPECT_EQ(RunsColumns(), kRunsColumnsOfSchema1 + 1);

    // Once the file is mended the upgrade goes through.
    TSideConnection(Path()).Exec("ALTER TABLE runs DROP COLUMN pending_pause_seconds");
    ExpectTheOldRun(OpenJournal()->TakeResumable(kAddress));
}

// Files of this process cannot grow beyond `bytes` while it lives: writes fail as on a full disk.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_savedAction);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    struct sigaction m_savedAction {};
};

TEST_F(JournalTest, FullDiskGivesAnErrorAndLosesNoCommittedCard) {
    auto journal = OpenJournal();
    const qint64 id = journal->BeginRun(kAddress, kStart);
    QList<VacancyRow> committed;
    auto bigRow = [](int k) {
        VacancyRow row = NumberedRow(k);
        row.Duty = QString(6000, QChar(u'д')) + QString::number(k);
        return row;
    };
    QString error;
    {
        const qint64 largest = std::max(QFileInfo(Path()).size(), QFileInfo(Path() + QStringLiteral("-wal")).size());
        TFileSizeLimit limit(rlim_t(largest + 256 * 1024));
        for (int k = 0; k < 1000 && error.isEmpty(); ++k) {
            try {
                journal->CommitCard(id, bigRow(k), PositionAfter(k));
                committed.append(bigRow(k));
            } catch (const EJournalError& e) {
                error = e.Message();
            }
        }
    }
    ASSERT_FALSE(error.isEmpty()) << "no write failed";
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Не удалось записать в журнал сбора \"") + QDir::toNativeSeparators(Path())))
        << error.toStdString();
    ASSERT_FALSE(committed.isEmpty());

    // With room again, the journal goes on where it stood.
    const int next = int(committed.size());
    journal->CommitCard(id, bigRow(next), PositionAfter(next));
    committed.append(bigRow(next));
    journal.reset();

    const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->rows, committed);
    EXPECT_EQ(run->position, PositionAfter(next));
}

TEST_F(JournalTest, BadFileOrPlaceGivesAnError) {
    const QString regularFile = m_dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(regularFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a directory");
    }
    // A real journal with rows, closed, then damaged beyond its first page.
    const QString damaged = m_dir.filePath(QStringLiteral("damaged/journal.sqlite"));
    {
        auto journal = TJournal::Open(damaged);
        const qint64 id = journal->BeginRun(kAddress, kStart);
        for (int k = 0; k < 50; ++k)
            journal->CommitCard(id, NumberedRow(k), PositionAfter(k));
    }
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 4 * 4096);
        f.seek(4096);
        f.write(QByteArray(2 * 4096, '\xA5'));
    }
    const QString newer = m_dir.filePath(QStringLiteral("newer/journal.sqlite"));
    TJournal::Open(newer).reset();
    TSideConnection(newer).Exec("PRAGMA user_version=99");
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.sqlite"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i)
            f.write("\x13\x37garbage\xFF\x00", 11);
    }
    const QString foreign = m_dir.filePath(QStringLiteral("foreign.sqlite"));
    {
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(foreign).constData(), &raw);
        journal::SqlitePtr db(raw);
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE contacts(name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"garbage bytes", garbage},
        {"damaged pages", damaged},
        {"another program's database", foreign},
        {"a journal of a newer version", newer},
        {"directory under a regular file", regularFile + QStringLiteral("/sub/journal.sqlite")},
        {"file under a regular file", regularFile + QStringLiteral("/journal.sqlite")},
        {"a directory in the file's place", m_dir.path()},
        {"no path", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            auto journal = TJournal::Open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const EJournalError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не удалось открыть журнал сбора"))) << e.what();
            EXPECT_FALSE(e.Message().contains(u'\n')) << "one log line: " << e.what();
            if (!c.path.isEmpty()) {
                EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(QFileInfo(c.path).absoluteFilePath())))
                    << e.what();
            }
        }
    }
    // Refusing a file must not change it.
    EXPECT_EQ(TSideConnection(foreign).Integer("SELECT count(*) FROM sqlite_schema"), 1);
}

TEST_F(JournalTest, EmptyFileBecomesAJournal) {
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto journal = OpenJournal();
    const qint64 id = journal->BeginRun(kAddress, kStart);
    journal->CommitCard(id, NumberedRow(0), PositionAfter(0));
    journal->SetState(id, TRunState::Interrupted);
    journal->ReleaseRun(id);
    EXPECT_TRUE(journal->TakeResumable(kAddress).has_value());
}

TEST_F(JournalTest, WorkerAndMainThreadWriteAtOnce) {
    auto journal = OpenJournal();
    const qint64 id = journal->BeginRun(kAddress, kStart);
    constexpr int kCards = 40;
    // Large rows keep the worker's transaction open long enough for the main thread to hit it.
    auto bigRow = [](int k) {
        VacancyRow row = NumberedRow(k);
        row.Duty += QString(100000, QChar(u'ж'));
        return row;
    };
    std::atomic<bool> done = false;
    std::thread worker([&] {
        try {
            for (int k = 0; k < kCards; ++k)
                journal->CommitCard(id, bigRow(k), PositionAfter(k));
        } catch (const EJournalError& e) {
            ADD_FAILURE() << "worker: " << e.what();
        }
        done = true;
    });
    // Lines keep coming for as long as the worker commits, so that calls overlap again and again.
    int lines = 0;
    try {
        while (!done)
            journal->AppendLog(id, NumberedLogLine(lines++));
    } catch (const EJournalError& e) {
        ADD_FAILURE() << "main thread: " << e.what();
    }
    worker.join();
    journal->SetState(id, TRunState::Interrupted);
    journal->ReleaseRun(id);

    const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->rows.size(), kCards);
    ASSERT_EQ(run->logLines.size(), lines);
    for (int k = 0; k < kCards; ++k)
        EXPECT_EQ(run->rows[k], bigRow(k));
    for (int k = 0; k < lines; ++k)
        EXPECT_EQ(run->logLines[k], NumberedLogLine(k));
    EXPECT_EQ(run->position, PositionAfter(kCards - 1));
}

} // namespace

namespace {

// What an earlier run of the search delivered, and the rows of the run now being exported.
class DeliveredCardsTest : public JournalTest {
protected:
    static TDeliveredRun Delivery(const QString& search, const QDateTime& at, qint32 rows, const QString& csv) {
        return {search, kStart, at, rows, rows, 0, csv};
    }
};

// One value changed at a time: each of the seven values besides the address counts.
TEST_F(DeliveredCardsTest, EachValueChangeMarksTheRowChanged) {
    auto journal = OpenJournal();
    const VacancyRow before = NumberedRow(1);
    journal->Deliver(Delivery(kAddress, kStart, 1, QStringLiteral("/tmp/a.csv")), {before});
    const std::vector<std::pair<const char*, QString VacancyRow::*>> fields = {
        {"VacName", &VacancyRow::VacName}, {"FirmName", &VacancyRow::FirmName}, {"Duty", &VacancyRow::Duty},
        {"Salary", &VacancyRow::Salary},   {"FIO", &VacancyRow::FIO},           {"Phone", &VacancyRow::Phone},
        {"Site", &VacancyRow::Site}};
    for (const auto& [name, field] : fields) {
        SCOPED_TRACE(name);
        VacancyRow changed = before;
        changed.*field += QStringLiteral(" ");
        EXPECT_EQ(journal->StatusesOf(kAddress, {changed}), QList<TRowStatus>{TRowStatus::Changed});
        VacancyRow emptied = before;
        (emptied.*field).clear();
        EXPECT_EQ(journal->StatusesOf(kAddress, {emptied}), QList<TRowStatus>{TRowStatus::Changed});
    }
    EXPECT_EQ(journal->StatusesOf(kAddress, {before}), QList<TRowStatus>{TRowStatus::Same});
}

TEST_F(DeliveredCardsTest, StatusesAreAgainstThatSearchOnly) {
    const QString other = kAddress + QStringLiteral("&page=2");
    {
        auto journal = OpenJournal();
        EXPECT_EQ(journal->StatusesOf(kAddress, {NumberedRow(0), NumberedRow(1)}),
                  (QList<TRowStatus>{TRowStatus::New, TRowStatus::New}))
            << "a search's first run finds every row new";
        journal->Deliver(Delivery(kAddress, kStart, 2, QStringLiteral("/tmp/a.csv")), {NumberedRow(0), NumberedRow(1)});
    }
    auto journal = OpenJournal();
    VacancyRow changed = NumberedRow(1);
    changed.Salary = QStringLiteral("по договорённости");
    // The search is its address trimmed at both ends.
    const QString padded = QStringLiteral(" \t") + kAddress + QStringLiteral("\r\n ");
    EXPECT_EQ(
        journal->StatusesOf(padded, {NumberedRow(2), NumberedRow(0), changed, NumberedRow(2), NumberedRow(0)}),
        (QList<TRowStatus>{TRowStatus::New, TRowStatus::Same, TRowStatus::Changed, TRowStatus::New, TRowStatus::Same}));
    EXPECT_EQ(journal->StatusesOf(other, {NumberedRow(0)}), QList<TRowStatus>{TRowStatus::New});
    EXPECT_TRUE(journal->WasDelivered(padded, NumberedRow(0).CardUrl));
    EXPECT_FALSE(journal->WasDelivered(kAddress, NumberedRow(2).CardUrl));
    EXPECT_FALSE(journal->WasDelivered(other, NumberedRow(0).CardUrl));
    // An address differing in a character is another card.
    EXPECT_FALSE(journal->WasDelivered(kAddress, NumberedRow(0).CardUrl.toUpper()));
}

TEST_F(DeliveredCardsTest, RowsRepeatedInOneRunShareTheFirstOnesStatus) {
    auto journal = OpenJournal();
    journal->Deliver(Delivery(kAddress, kStart, 1, QStringLiteral("/tmp/a.csv")), {NumberedRow(0)});
    // The second occurrence differs, yet both are judged by the same card's record.
    VacancyRow other = NumberedRow(0);
    other.Phone = QStringLiteral("нет");
    const QList<TRowStatus> statuses = journal->StatusesOf(kAddress, {NumberedRow(0), other});
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0], statuses[1]);
}

TEST_F(DeliveredCardsTest, ValuesAreKeptExactlyAsCollected) {
    const QList<VacancyRow> rows = HostileRows();
    {
        auto journal = OpenJournal();
        journal->Deliver(Delivery(kAddress, kStart, qint32(rows.size()), QStringLiteral("/tmp/a.csv")), rows);
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->StatusesOf(kAddress, rows), QList<TRowStatus>(rows.size(), TRowStatus::Same));
    // A NUL or a lone surrogate turned into anything else is a change.
    for (qsizetype k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        VacancyRow altered = rows[k];
        altered.VacName = altered.VacName.isEmpty() ? QString(QChar(u'\0')) : altered.VacName.chopped(1) + u'\uFFFD';
        EXPECT_EQ(journal->StatusesOf(kAddress, {altered}), QList<TRowStatus>{TRowStatus::Changed});
    }
}

TEST_F(DeliveredCardsTest, CardKeepsItsFirstDeliveryAndTheLastValues) {
    const QDateTime first = kStart.addDays(1);
    const QDateTime second = kStart.addDays(2);
    VacancyRow early = NumberedRow(0);
    early.Salary = QStringLiteral("50 000");
    VacancyRow late = NumberedRow(0);
    late.Salary = QStringLiteral("70 000");
    {
        auto journal = OpenJournal();
        journal->Deliver(Delivery(kAddress, first, 1, QStringLiteral("/tmp/1.csv")), {NumberedRow(0)});
        // A card held twice in one run keeps its last occurrence.
        journal->Deliver(Delivery(kAddress, second, 2, QStringLiteral("/tmp/2.csv")), {early, late});
    }
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("SELECT count(*) FROM delivered_cards"), 1);
    EXPECT_EQ(side.Integer("SELECT first_delivered_ms FROM delivered_cards"), first.toMSecsSinceEpoch());
    EXPECT_EQ(side.Integer("SELECT last_delivered_ms FROM delivered_cards"), second.toMSecsSinceEpoch());
    auto journal = OpenJournal();
    EXPECT_EQ(journal->StatusesOf(kAddress, {late, early}), (QList<TRowStatus>{TRowStatus::Same, TRowStatus::Same}));
    EXPECT_EQ(journal->StatusesOf(kAddress, {early}), QList<TRowStatus>{TRowStatus::Changed});
}

// The market as this user's record knows it: every delivered card of the search with its last values
// and first delivery, less those reported closed and other searches' cards.
TEST_F(DeliveredCardsTest, OpenVacanciesAreTheDeliveredCardsNotReportedClosed) {
    const QDateTime first = kStart.addDays(1);
    const QDateTime second = kStart.addDays(2);
    VacancyRow changed = NumberedRow(1);
    changed.FirmName = QStringLiteral("ООО Новое имя");
    auto journal = OpenJournal();
    journal->Deliver(Delivery(kAddress, first, 3, QStringLiteral("/tmp/1.csv")),
                     {NumberedRow(0), NumberedRow(1), NumberedRow(2)});
    const qint64 id =
        journal->Deliver(Delivery(kAddress, second, 2, QStringLiteral("/tmp/2.csv")), {changed, NumberedRow(3)});
    journal->Deliver(Delivery(kAddress + QStringLiteral("&x"), second, 1, QStringLiteral("/tmp/3.csv")),
                     {NumberedRow(4)});
    journal->ReportClosed(kAddress, id, {NumberedRow(2).CardUrl});

    EXPECT_EQ(journal->OpenVacancies(QStringLiteral(" ") + kAddress),
              (QList<TOpenVacancy>{{NumberedRow(0), first}, {changed, first}, {NumberedRow(3), second}}));
    EXPECT_TRUE(journal->OpenVacancies(QStringLiteral("https://velmora.example/other")).isEmpty());
}

TEST_F(DeliveredCardsTest, HistoryIsNewestFirstPerSearchOrAll) {
    const QString a = kAddress;
    const QString b = QStringLiteral("https://velmora.example/search/?q=b");
    const TDeliveredRun a1{a, kStart, kStart.addSecs(60), 3, 3, 0, QStringLiteral("/home/u/Vacancies_1.csv")};
    const TDeliveredRun b1{b, kStart.addDays(1), kStart.addDays(1).addSecs(90), 5, 5, 0, QStringLiteral("/b1.csv")};
    const TDeliveredRun a2{a, kStart.addDays(2), kStart.addDays(2).addSecs(30), 4, 1, 2, QStringLiteral("/a2.csv")};
    {
        auto journal = OpenJournal();
        EXPECT_TRUE(journal->DeliveredRuns().isEmpty());
        EXPECT_TRUE(journal->DeliveredSearches().isEmpty());
        journal->Deliver(a1, {NumberedRow(0)});
        journal->Deliver(b1, {NumberedRow(0)});
        // Handed in untrimmed: kept trimmed.
        TDeliveredRun padded = a2;
        padded.search = QStringLiteral("  ") + a + QStringLiteral("\t");
        journal->Deliver(padded, {NumberedRow(1)});
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->DeliveredRuns(), (QList<TDeliveredRun>{a2, b1, a1}));
    EXPECT_EQ(journal->DeliveredRuns(QStringLiteral(" ") + a), (QList<TDeliveredRun>{a2, a1}));
    EXPECT_EQ(journal->DeliveredRuns(b), QList<TDeliveredRun>{b1});
    EXPECT_TRUE(journal->DeliveredRuns(QStringLiteral("https://velmora.example/never")).isEmpty());
    EXPECT_EQ(journal->DeliveredSearches(), (QStringList{a, b}));
}

TEST_F(JournalTest, RunKeepsItsMode) {
    {
        auto journal = OpenJournal();
        const qint64 onlyNew = journal->BeginRun(kAddress, kStart, true);
        journal->SetState(onlyNew, TRunState::Interrupted);
        const qint64 full = journal->BeginRun(kAddress + QStringLiteral("&full"), kStart);
        journal->SetState(full, TRunState::Interrupted);
    }
    auto journal = OpenJournal();
    const std::optional<TJournalRun> onlyNew = journal->TakeResumable(kAddress);
    ASSERT_TRUE(onlyNew.has_value());
    EXPECT_TRUE(onlyNew->onlyNew);
    const std::optional<TJournalRun> full = journal->TakeResumable(kAddress + QStringLiteral("&full"));
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->onlyNew);
}

// A journal that today's program wrote before delivered cards were kept (schema version 2): one
// run of the address below, killed after its second card, so still Running with no live holder.
class JournalOfSchema2Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/schema2-running-two-cards.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 2) << "the fixture is of the old schema";
    }
};

TEST_F(JournalOfSchema2Test, UpgradedJournalResumesAndFindsEveryCardNew) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        const std::optional<TJournalRun> run = journal->TakeResumable(kFixtureAddress);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->state, TRunState::Running);
        EXPECT_EQ(run->rows, (QList<VacancyRow>{NumberedRow(0), NumberedRow(1)}));
        EXPECT_EQ(run->position, PositionAfter(1));
        EXPECT_FALSE(run->onlyNew) << "every run before the upgrade collected everything";
        // Nothing was delivered before: the first run after the upgrade marks every row new.
        EXPECT_EQ(journal->StatusesOf(kFixtureAddress, run->rows),
                  (QList<TRowStatus>{TRowStatus::New, TRowStatus::New}));
        journal->Deliver({kFixtureAddress, run->startedAt, kStart, 2, 2, 0, QStringLiteral("/r.csv")}, run->rows);
        journal->RemoveRun(run->id);
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->StatusesOf(kFixtureAddress, {NumberedRow(0)}), QList<TRowStatus>{TRowStatus::Same});
    EXPECT_EQ(journal->DeliveredSearches(), QStringList{kFixtureAddress});
}

TEST_F(JournalOfSchema2Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A table in the way makes the upgrade's last step fail, after the column was added.
    TSideConnection(Path()).Exec("CREATE TABLE delivered_runs(x)");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 2);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('runs') WHERE name = 'only_new'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM sqlite_schema WHERE name = 'delivered_cards'"), 0);
}

// Deliveries kept for the team database until they have been pushed there.
class TeamDeliveriesTest : public JournalTest {
protected:
    static TTeamTag Tag(int k, qint64 token = 0) {
        return {QStringLiteral("0b6f3c1e-8d2a-4f5b-9c7d-00000000000") + QString::number(k),
                QStringLiteral("мария 😀@рабочий-стол"), token};
    }
    static TDeliveredRun Run(const QString& search, int day, qint32 rows, const QString& csv) {
        return {search, kStart.addDays(day), kStart.addDays(day).addSecs(90), rows, rows - 1, 1, csv};
    }
    qint64 Count(const char* sql) { return TSideConnection(Path()).Integer(sql); }
};

TEST_F(TeamDeliveriesTest, TaggedDeliveriesComeBackWholeInTheirOrder) {
    const QString other = QStringLiteral("https://velmora.example/search/?q=b");
    // Odd values, a card twice with different values, and the same card again at the end.
    QList<VacancyRow> first = HostileRows();
    VacancyRow again = NumberedRow(0);
    again.Salary = QStringLiteral("иначе");
    first << NumberedRow(0) << again << NumberedRow(0);
    // A claim's fencing number beyond 32 bits.
    const TTeamDelivery a{Tag(1, 7'000'000'001),
                          Run(kAddress, 3, qint32(first.size()), QStringLiteral("/home/u/Vacancies_1.csv")), first};
    // Delivered earlier by the clock, later in fact: the order of delivery counts, not the times.
    const TTeamDelivery c{Tag(3), Run(other, 1, 1, QStringLiteral("/home/u/Vacancies_3.csv")), {NumberedRow(7)}};
    {
        auto journal = OpenJournal();
        journal->Deliver(a.run, a.rows, 0, a.tag);
        // Without a tag the delivery is the machine's own only.
        journal->Deliver(Run(kAddress, 2, 1, QStringLiteral("/b.csv")), {NumberedRow(5)});
        TDeliveredRun padded = c.run;
        padded.search = QStringLiteral(" \t") + other + QStringLiteral("\r\n");
        journal->Deliver(padded, c.rows, 0, c.tag);
        EXPECT_EQ(journal->TeamDeliveryCount(), 2);
    }
    auto journal = OpenJournal();
    const QList<TTeamDelivery> kept = journal->TeamDeliveries();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].tag, a.tag);
    EXPECT_EQ(kept[0].run, a.run);
    EXPECT_EQ(kept[0].rows, a.rows);
    EXPECT_EQ(kept[1].tag, c.tag);
    EXPECT_EQ(kept[1].run, c.run) << "the search is kept trimmed";
    EXPECT_EQ(kept[1].rows, c.rows);
    EXPECT_EQ(journal->TeamDeliveryCount(), 2);
    EXPECT_EQ(journal->DeliveredRuns().size(), 3) << "the machine's own history keeps every delivery";
    EXPECT_EQ(Count("SELECT count(*) FROM team_delivery_rows"), first.size() + 1);
}

TEST_F(TeamDeliveriesTest, PushedDeliveryIsForgottenWithItsRows) {
    {
        auto journal = OpenJournal();
        for (int k = 1; k <= 3; ++k)
            journal->Deliver(Run(kAddress, k, 2, QStringLiteral("/r.csv")), {NumberedRow(k), NumberedRow(k + 10)}, 0,
                             Tag(k));
        journal->RemoveTeamDelivery(Tag(2).runId);
        journal->RemoveTeamDelivery(Tag(2).runId);
        journal->RemoveTeamDelivery(QStringLiteral("not-a-kept-run"));
        journal->RemoveTeamDelivery(QString());
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->TeamDeliveryCount(), 2);
    const QList<TTeamDelivery> kept = journal->TeamDeliveries();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].tag, Tag(1));
    EXPECT_EQ(kept[0].rows, (QList<VacancyRow>{NumberedRow(1), NumberedRow(11)}));
    EXPECT_EQ(kept[1].tag, Tag(3));
    EXPECT_EQ(kept[1].rows, (QList<VacancyRow>{NumberedRow(3), NumberedRow(13)}));
    EXPECT_EQ(Count("SELECT count(*) FROM team_delivery_rows"), 4) << "no rows stay behind their delivery";
    journal->RemoveTeamDelivery(Tag(1).runId);
    journal->RemoveTeamDelivery(Tag(3).runId);
    EXPECT_EQ(journal->TeamDeliveryCount(), 0);
    EXPECT_TRUE(journal->TeamDeliveries().isEmpty());
    EXPECT_EQ(Count("SELECT count(*) FROM team_delivery_rows"), 0);
    // Forgetting what the team holds leaves the machine's own record alone.
    EXPECT_EQ(journal->DeliveredRuns().size(), 3);
    EXPECT_TRUE(journal->WasDelivered(kAddress, NumberedRow(2).CardUrl));
}

// A Deliver that fails at its last step keeps neither the delivery nor the team's copy, and the
// finished run it was to remove stays, still held.
TEST_F(TeamDeliveriesTest, FailedDeliveryKeepsNeitherPart) {
    struct TCase {
        const char* name;
        const char* sideSql; // what makes the delivery fail
        bool keptBefore;     // a delivery with the same tag is there already
    };
    const TCase cases[] = {
        {"the team's rows refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON team_delivery_rows "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         false},
        {"a run id kept already", nullptr, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path());
        auto journal = OpenJournal();
        if (c.keptBefore)
            journal->Deliver(Run(kAddress, 1, 1, QStringLiteral("/1.csv")), {NumberedRow(1)}, 0, Tag(1));
        if (c.sideSql != nullptr)
            TSideConnection(Path()).Exec(c.sideSql);
        const qint32 keptBefore = journal->TeamDeliveryCount();
        const qint32 historyBefore = qint32(journal->DeliveredRuns().size());
        const qint64 id = journal->BeginRun(kAddress, kStart);
        journal->CommitCard(id, NumberedRow(2), PositionAfter(2));
        EXPECT_THROW(journal->Deliver(Run(kAddress, 2, 1, QStringLiteral("/2.csv")), {NumberedRow(2)}, id, Tag(1)),
                     EJournalError);
        EXPECT_EQ(journal->TeamDeliveryCount(), keptBefore);
        EXPECT_EQ(journal->DeliveredRuns().size(), historyBefore);
        EXPECT_FALSE(journal->WasDelivered(kAddress, NumberedRow(2).CardUrl));
        // The run is still there and still this journal's to write.
        journal->SetState(id, TRunState::Interrupted);
        journal->ReleaseRun(id);
        const std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(2)});
        journal->RemoveRun(run->id);
    }
}

// What a tagged complete run saw is kept for the team beside its delivery, in the same transaction as
// the complete run, and the closed count the run reports later reaches the kept delivery.
TEST_F(TeamDeliveriesTest, CompleteRunsKeepWhatTheySawForTheTeam) {
    // Links as a page may give them: a NUL, a lone surrogate, an empty one.
    const QStringList oddLinks{NumberedRow(1).CardUrl, QStringLiteral("https://velmora.example/a\u0000b"),
                               QString(QChar(0xD800)), QString(), NumberedRow(2).CardUrl};
    // A full run that held a claim, then an only-new one that held none.
    const TSearchObservation delivering{kAddress, kStart.addDays(1), oddLinks, true};
    const TSearchObservation nothingNew{kAddress, kStart.addDays(2), {NumberedRow(2).CardUrl}};
    const TSearchObservation untagged{kAddress, kStart.addDays(3), {NumberedRow(1).CardUrl}};
    qint64 deliveredId = 0;
    {
        auto journal = OpenJournal();
        const qint64 id = journal->BeginRun(kAddress, kStart.addDays(1));
        deliveredId = journal->Deliver(Run(kAddress, 1, 2, QStringLiteral("/1.csv")), {NumberedRow(1), NumberedRow(2)},
                                       id, Tag(1, 12), &delivering);
        journal->RecordComplete(nothingNew, 0, Tag(2));
        journal->RecordComplete(untagged);
        // Delivered but not complete: no observation.
        journal->Deliver(Run(kAddress, 4, 1, QStringLiteral("/4.csv")), {NumberedRow(3)}, 0, Tag(4));
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->TeamObservationCount(), 2);
    const QList<TTeamObservation> kept = journal->TeamObservations();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0], (TTeamObservation{Tag(1, 12), kAddress, kStart.addDays(1), oddLinks, true}));
    EXPECT_EQ(kept[1], (TTeamObservation{Tag(2), kAddress, kStart.addDays(2), nothingNew.links}));
    // The tagged complete runs count for the machine's own judgement all the same: card 2 was last seen
    // by the nothing-new run, card 1 by the untagged one after it.
    const TClosedVerdict verdict = journal->JudgeClosed({kAddress, kStart.addDays(5), {}});
    ASSERT_EQ(verdict.closed.size(), 1);
    EXPECT_EQ(verdict.closed[0].row, NumberedRow(2));
    EXPECT_EQ(verdict.closed[0].lastSeen, kStart.addDays(2));

    QList<TTeamDelivery> deliveries = journal->TeamDeliveries();
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries[0].run.closedRows, 0) << "nothing reported closed yet";
    journal->ReportClosed(kAddress, deliveredId, {NumberedRow(7).CardUrl, NumberedRow(8).CardUrl});
    deliveries = journal->TeamDeliveries();
    EXPECT_EQ(deliveries[0].run.closedRows, 2) << "the team is told what the history counts";
    EXPECT_EQ(deliveries[1].run.closedRows, 0);

    journal->RemoveTeamObservation(Tag(1).runId);
    journal->RemoveTeamObservation(Tag(1).runId);
    journal->RemoveTeamObservation(QStringLiteral("not-a-kept-run"));
    EXPECT_EQ(journal->TeamObservations(), QList<TTeamObservation>{kept[1]});
    EXPECT_EQ(journal->TeamDeliveryCount(), 2) << "an observation pushed leaves the deliveries alone";
    journal->RemoveTeamObservation(Tag(2).runId);
    EXPECT_EQ(journal->TeamObservationCount(), 0);
}

// A complete run's figures are kept for the team with what it saw, exactly; a run that delivered
// carries the closed count its delivery reports once its workbook stands, one that delivered nothing
// the count it was kept with.
TEST_F(TeamDeliveriesTest, CompleteRunsKeepTheirFiguresForTheTeamWithTheClosedCountTheyReport) {
    TSearchObservation delivering{kAddress, kStart.addDays(1), {NumberedRow(1).CardUrl}, true};
    delivering.figures = TRunFigures{5, 1, 2, 0, 30000.5, 1.0 / 3.0, QStringLiteral("KZT")};
    TSearchObservation nothingNew{kAddress, kStart.addDays(2), {NumberedRow(1).CardUrl}};
    nothingNew.figures = TRunFigures{1, 0, 0, 4, std::nullopt, std::nullopt, QString()};
    qint64 deliveredId = 0;
    {
        auto journal = OpenJournal();
        deliveredId =
            journal->Deliver(Run(kAddress, 1, 1, QStringLiteral("/1.csv")), {NumberedRow(1)}, 0, Tag(1), &delivering);
        journal->RecordComplete(nothingNew, 0, Tag(2));
        ASSERT_EQ(journal->TeamObservations().size(), 2);
        EXPECT_EQ(journal->TeamObservations()[0].figures, delivering.figures) << "nothing reported closed yet";
        journal->ReportClosed(kAddress, deliveredId, {NumberedRow(7).CardUrl, NumberedRow(8).CardUrl});
    }
    const QList<TTeamObservation> kept = OpenJournal()->TeamObservations();
    ASSERT_EQ(kept.size(), 2);
    TRunFigures reported = *delivering.figures;
    reported.closedRows = 2;
    EXPECT_EQ(kept[0].figures, reported);
    EXPECT_EQ(kept[1].figures, nothingNew.figures);
}

// A delivery kept for the team may be pushed only once its run has counted its closed cards, and then
// with them; another journal on the same file sees it so. One whose journal went before it counted goes
// with none.
TEST_F(TeamDeliveriesTest, ADeliveryMayBePushedOnlyWithItsClosedCount) {
    auto delivering = OpenJournal();
    const qint64 id = delivering->Deliver(Run(kAddress, 1, 1, QStringLiteral("/1.csv")), {NumberedRow(1)}, 0, Tag(1));
    auto other = OpenJournal();
    QList<TTeamDelivery> kept = other->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_FALSE(kept[0].pushable);
    delivering->ReportClosed(kAddress, id, {NumberedRow(7).CardUrl, NumberedRow(8).CardUrl});
    kept = other->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].pushable);
    EXPECT_EQ(kept[0].run.closedRows, 2);

    delivering->Deliver(Run(kAddress, 2, 1, QStringLiteral("/2.csv")), {NumberedRow(2)}, 0, Tag(2));
    delivering.reset();
    EXPECT_FALSE(other->TeamDeliveries()[1].pushable) << "only an open lets it go";
    kept = OpenJournal()->TeamDeliveries();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(kept[1].pushable);
    EXPECT_EQ(kept[1].run.closedRows, 0);
}

// A push refused for what it carried is counted on its delivery or observation, with the server's words.
TEST_F(TeamDeliveriesTest, RefusedPushesAreCountedWithTheLastReason) {
    {
        auto journal = OpenJournal();
        const TSearchObservation seen{kAddress, kStart.addDays(1), {NumberedRow(1).CardUrl}};
        journal->Deliver(Run(kAddress, 1, 1, QStringLiteral("/1.csv")), {NumberedRow(1)}, 0, Tag(1), &seen);
        journal->FailTeamDelivery(Tag(1).runId, QStringLiteral("первая причина"));
        journal->FailTeamDelivery(Tag(1).runId, QStringLiteral("ERROR: вторая\tпричина"));
        journal->FailTeamObservation(Tag(1).runId, QStringLiteral("не принято"));
        journal->FailTeamDelivery(QStringLiteral("not-a-kept-run"), QStringLiteral("x"));
    }
    auto journal = OpenJournal();
    const QList<TTeamDelivery> kept = journal->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].attempts, (TPushAttempts{2, QStringLiteral("ERROR: вторая\tпричина")}));
    const QList<TTeamObservation> observations = journal->TeamObservations();
    ASSERT_EQ(observations.size(), 1);
    EXPECT_EQ(observations[0].attempts, (TPushAttempts{1, QStringLiteral("не принято")}));
}

// A complete run whose observation cannot be kept is not recorded at all, and the run it was to end
// stays, still held: the team would otherwise miss a run the machine counts.
TEST_F(TeamDeliveriesTest, CompleteRunThatCannotKeepItsObservationRecordsNothing) {
    struct TCase {
        const char* name;
        const char* sideSql; // what makes the record fail
        bool keptBefore;     // an observation with the same tag is there already
    };
    const TCase cases[] = {
        {"the observations refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON team_observations BEGIN SELECT RAISE(ABORT, 'refused'); END", false},
        {"a run id kept already", nullptr, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path());
        auto journal = OpenJournal();
        journal->Deliver(Run(kAddress, 0, 1, QStringLiteral("/0.csv")), {NumberedRow(1)});
        if (c.keptBefore)
            journal->RecordComplete({kAddress, kStart.addDays(1), {NumberedRow(1).CardUrl}}, 0, Tag(1));
        if (c.sideSql != nullptr)
            TSideConnection(Path()).Exec(c.sideSql);
        const qint32 keptBefore = journal->TeamObservationCount();
        const qint64 id = journal->BeginRun(kAddress, kStart.addDays(2));
        const TSearchObservation seen{kAddress, kStart.addDays(2), {}};
        EXPECT_THROW(journal->RecordComplete(seen, id, Tag(1)), EJournalError);
        EXPECT_EQ(journal->TeamObservationCount(), keptBefore);
        EXPECT_EQ(Count("SELECT count(*) FROM complete_runs"), c.keptBefore ? 1 : 0);
        // A delivery's complete run keeps its observation under the delivery's id, which is new to the
        // deliveries here: the observation alone fails it.
        EXPECT_THROW(
            journal->Deliver(Run(kAddress, 2, 1, QStringLiteral("/2.csv")), {NumberedRow(2)}, id, Tag(1), &seen),
            EJournalError);
        EXPECT_EQ(journal->TeamDeliveryCount(), 0);
        EXPECT_EQ(journal->DeliveredRuns().size(), 1);
        // The run is still there and still this journal's to end.
        journal->RemoveRun(id);
    }
}

// A journal that the program wrote before deliveries were kept for the team (schema version 3):
// one delivery of the address below, cards 0 and 1, then a run of it interrupted after card 2.
class JournalOfSchema3Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/schema3-delivered-and-interrupted.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 3) << "the fixture is of the old schema";
    }
};

TEST_F(JournalOfSchema3Test, UpgradedJournalKeepsItsRecordAndKeepsDeliveriesForTheTeam) {
    const TTeamTag tag{QStringLiteral("5d1c2f7a-3e4b-4c6d-8e9f-0a1b2c3d4e5f"), QStringLiteral("u@h")};
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        EXPECT_EQ(journal->TeamDeliveryCount(), 0) << "nothing was kept for the team before";
        EXPECT_TRUE(journal->TeamDeliveries().isEmpty());
        const QList<TDeliveredRun> history = journal->DeliveredRuns();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history[0], (TDeliveredRun{kFixtureAddress, kStart, kStart.addSecs(60), 2, 2, 0,
                                             QStringLiteral("/home/u/Vacancies_1.csv")}));
        const std::optional<TJournalRun> run = journal->TakeResumable(kFixtureAddress);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->state, TRunState::Interrupted);
        EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(2)});
        EXPECT_EQ(run->logLines, QStringList{NumberedLogLine(2)});
        const QList<VacancyRow> rows = {NumberedRow(0), NumberedRow(1), NumberedRow(2)};
        EXPECT_EQ(journal->StatusesOf(kFixtureAddress, rows),
                  (QList<TRowStatus>{TRowStatus::Same, TRowStatus::Same, TRowStatus::New}));
        journal->Deliver({kFixtureAddress, run->startedAt, kStart.addDays(1), 3, 1, 0, QStringLiteral("/r.csv")}, rows,
                         run->id, tag);
    }
    auto journal = OpenJournal();
    const QList<TTeamDelivery> kept = journal->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].tag, tag);
    EXPECT_EQ(kept[0].rows, (QList<VacancyRow>{NumberedRow(0), NumberedRow(1), NumberedRow(2)}));
    EXPECT_EQ(journal->DeliveredRuns().size(), 2);
    EXPECT_FALSE(journal->TakeResumable(kFixtureAddress).has_value());
}

TEST_F(JournalOfSchema3Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A table in the way makes the upgrade fail after the first of the new tables was made.
    TSideConnection(Path()).Exec("CREATE TABLE team_delivery_rows(x)");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 3);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM sqlite_schema WHERE name = 'team_deliveries'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM delivered_runs"), 1);
}

// What a search's complete runs saw, and which of its delivered cards have closed: cards 0 to 3 of
// the address delivered on the first day, complete runs on the days after.
class ClosedCardsTest : public JournalTest {
protected:
    void SetUp() override {
        journal = OpenJournal();
        Deliver(0, {0, 1, 2, 3});
    }

    static QDateTime Day(int day) { return kStart.addDays(day); }
    static QString Url(int k) { return NumberedRow(k).CardUrl; }
    static TSearchObservation Seen(int day, const QList<int>& cards, const QString& search = kAddress) {
        QStringList links;
        for (const int k : cards)
            links.append(Url(k));
        return {search, Day(day), links};
    }
    qint64 Deliver(int day, const QList<int>& cards, const TSearchObservation* complete = nullptr) {
        QList<VacancyRow> rows;
        for (const int k : cards)
            rows.append(NumberedRow(k));
        const TDeliveredRun run{
            kAddress, Day(day), Day(day).addSecs(60), qint32(rows.size()), 0, 0, QStringLiteral("/day%1.csv").arg(day)};
        return journal->Deliver(run, rows, 0, std::nullopt, complete);
    }
    // The closed cards of a judgement as (card, day last seen, place, closed before).
    static QList<std::tuple<int, int, int, bool>> Closed(const TClosedVerdict& verdict) {
        QList<std::tuple<int, int, int, bool>> closed;
        for (const TClosedCard& card : verdict.closed) {
            const int k = int(card.row.CardUrl.section(u'/', -2, -2).toInt());
            EXPECT_EQ(card.row, NumberedRow(k)) << "the values last delivered";
            closed.append({k, int(kStart.daysTo(card.lastSeen)), card.place, card.closedBefore});
        }
        return closed;
    }
    // Judged, then recorded as a complete run.
    TClosedVerdict Complete(const TSearchObservation& seen) {
        TClosedVerdict verdict = journal->JudgeClosed(seen);
        journal->RecordComplete(seen);
        return verdict;
    }

    std::unique_ptr<TJournal> journal;
};

// One complete run without a card is not enough; the second one closes it, with the time and place of
// its last sight and the values it was last delivered with, and closes it only once.
TEST_F(ClosedCardsTest, ACardClosesWhenTheLastTwoCompleteRunsDidNotSeeIt) {
    using T = std::tuple<int, int, int, bool>;
    TClosedVerdict verdict = Complete(Seen(1, {0, 1, 2, 3}));
    EXPECT_TRUE(verdict.closed.isEmpty());
    EXPECT_EQ(verdict.open, 4);
    verdict = Complete(Seen(2, {0, 3, 1}));
    EXPECT_TRUE(verdict.closed.isEmpty()) << "card 2 is missing from one complete run only";
    EXPECT_EQ(verdict.open, 4);
    // Judging writes nothing: asked twice, the same answer.
    EXPECT_EQ(journal->JudgeClosed(Seen(3, {0, 1})), journal->JudgeClosed(Seen(3, {0, 1})));
    verdict = Complete(Seen(3, {0, 1}));
    EXPECT_EQ(Closed(verdict), (QList<T>{{2, 1, 3, false}}));
    EXPECT_EQ(verdict.open, 4);
    // Card 2 stays closed; card 3 closes now, last seen second on day 2.
    verdict = Complete(Seen(4, {1, 0}));
    EXPECT_EQ(Closed(verdict), (QList<T>{{2, 1, 3, true}, {3, 2, 2, false}}));
    EXPECT_EQ(verdict.open, 3);
}

// The cards a user was told of, and a card that comes back: it is open again, no longer reported, and
// can close once more.
TEST_F(ClosedCardsTest, ACardSeenAgainIsOpenAndNoLongerReported) {
    using T = std::tuple<int, int, int, bool>;
    Complete(Seen(1, {0, 1, 2, 3}));
    Complete(Seen(2, {0, 1, 3}));
    Complete(Seen(3, {0, 1}));
    const qint64 delivered = Deliver(3, {0, 1});
    journal->ReportClosed(kAddress, delivered, {Url(2)});
    Complete(Seen(4, {0, 1}));
    journal->ReportClosed(QStringLiteral(" ") + kAddress, 0, {Url(3)});
    EXPECT_EQ(journal->ReportedClosed(kAddress), (QSet<QString>{Url(2), Url(3)}));
    EXPECT_TRUE(journal->ReportedClosed(kAddress + QStringLiteral("&x")).isEmpty()) << "one search's own";
    EXPECT_EQ(journal->DeliveredRuns(kAddress).first().closedRows, 1);

    Complete(Seen(5, {2, 0, 1}));
    EXPECT_EQ(journal->ReportedClosed(kAddress), QSet<QString>{Url(3)});
    EXPECT_EQ(Closed(journal->JudgeClosed(Seen(6, {0, 1, 2}))), (QList<T>{{3, 2, 3, true}}));
    Complete(Seen(6, {0, 1}));
    EXPECT_EQ(Closed(journal->JudgeClosed(Seen(7, {0, 1}))), (QList<T>{{3, 2, 3, true}, {2, 5, 1, false}}));
}

// Which cards can close at all: only delivered ones of this search that a complete run saw; the first
// complete run closes nothing, and a run recorded out of its order does not move a sight back.
TEST_F(ClosedCardsTest, OnlyCardsSomeCompleteRunSawCanClose) {
    using T = std::tuple<int, int, int, bool>;
    const QString other = kAddress + QStringLiteral("&page=2");
    // Card 3 was delivered but no complete run has seen it; card 7 was seen but never delivered.
    Complete(Seen(1, {0, 1, 2, 7}));
    Complete(Seen(1, {0, 1, 2, 7})); // recorded twice: still one run
    EXPECT_TRUE(journal->JudgeClosed(Seen(2, {0})).closed.isEmpty()) << "the second complete run";
    Complete(Seen(2, {0}));
    // Another search's runs count for nothing here.
    Complete(Seen(3, {0}, other));
    Complete(Seen(4, {0}, other));
    EXPECT_EQ(Closed(journal->JudgeClosed(Seen(5, {0}))), (QList<T>{{1, 1, 2, false}, {2, 1, 3, false}}));
    // A run that began on day 0 and is recorded only now: the newest two are still days 2 and 1, and
    // the later sights of cards 1 and 2 stand.
    Complete(Seen(0, {0, 1, 2, 3}));
    EXPECT_EQ(Closed(journal->JudgeClosed(Seen(5, {0}))),
              (QList<T>{{3, 0, 4, true}, {1, 1, 2, false}, {2, 1, 3, false}}));
    EXPECT_TRUE(journal->JudgeClosed(Seen(5, {0}, other)).closed.isEmpty()) << "nothing delivered there";
    EXPECT_EQ(journal->JudgeClosed(Seen(5, {0}, other)).open, 0);
}

// A delivery that counts as a complete run records it in its own transaction; one that fails records
// nothing, and a nothing-new run's record ends its run.
TEST_F(ClosedCardsTest, ACompleteRunIsRecordedWithItsDeliveryOrItsEnd) {
    using T = std::tuple<int, int, int, bool>;
    const TSearchObservation day1 = Seen(1, {0, 1, 2, 3});
    Deliver(1, {0, 1, 2, 3}, &day1);
    const TSearchObservation day2 = Seen(2, {0});
    const TTeamTag tag{QStringLiteral("0b6f3c1e-8d2a-4f5b-9c7d-000000000001"), QStringLiteral("u@h")};
    journal->Deliver({kAddress, Day(2), Day(2), 1, 0, 0, QStringLiteral("/2.csv")}, {NumberedRow(0)}, 0, tag, &day2);
    // The same team run again is refused whole: day 3 is no complete run.
    const TSearchObservation day3 = Seen(3, {0});
    EXPECT_THROW(journal->Deliver({kAddress, Day(3), Day(3), 1, 0, 0, QStringLiteral("/3.csv")}, {NumberedRow(0)}, 0,
                                  tag, &day3),
                 EJournalError);

    const qint64 id = journal->BeginRun(kAddress, Day(4), true);
    journal->KeepListPage(id, {kAddress, {Url(0)}, true});
    journal->RecordComplete(Seen(4, {0}), id);
    EXPECT_EQ(Closed(journal->JudgeClosed(Seen(5, {0}))),
              (QList<T>{{1, 1, 2, true}, {2, 1, 3, true}, {3, 1, 4, true}}));
    EXPECT_THROW(journal->KeepListPage(id, {kAddress, {}, false}), EJournalError) << "the run is over";
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM run_list_pages"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM complete_runs"), 3);
}

// A run's list pages come back with it, links exactly as the page gave them, and leave with it.
TEST_F(JournalTest, ListPagesComeBackWithTheirRunAndLeaveWithIt) {
    QStringList odd;
    for (const VacancyRow& row : HostileRows())
        odd.append(row.VacName);
    const QList<TSeenListPage> pages = {
        {kAddress, {NumberedRow(0).CardUrl, NumberedRow(1).CardUrl, NumberedRow(0).CardUrl}, true},
        {kAddress + QStringLiteral("&page=2"), odd, true},
        {kAddress + QStringLiteral("&page=3"), {}, false},
    };
    qint64 id = 0;
    {
        auto journal = OpenJournal();
        id = journal->BeginRun(kAddress, kStart);
        for (const TSeenListPage& page : pages)
            journal->KeepListPage(id, page);
        journal->SetState(id, TRunState::Interrupted);
    }
    auto journal = OpenJournal();
    std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->listPages, pages);
    journal->Deliver({kAddress, kStart, kStart, 0, 0, 0, QStringLiteral("/r.csv")}, {}, run->id);
    EXPECT_EQ(TSideConnection(Path()).Integer("SELECT count(*) FROM run_list_pages"), 0);

    // A blob that is not what the journal wrote is a failure to read, not a list of odd links.
    id = journal->BeginRun(kAddress, kStart);
    journal->KeepListPage(id, pages.at(0));
    journal->SetState(id, TRunState::Interrupted);
    journal->ReleaseRun(id);
    TSideConnection(Path()).Exec("UPDATE run_list_pages SET links = X'0500000041'");
    EXPECT_THROW(journal->TakeResumable(kAddress), EJournalError);
}

// A journal that the program wrote before it knew complete runs (schema version 4): two deliveries
// of the address below (cards 0 and 1, then 0 to 2, the second kept for the team), then a run of it
// interrupted after card 3.
// The search's trend: every complete run, oldest by start first whatever order they were recorded in,
// with the figures it was recorded with, its closed count once its workbook reported it; a run recorded
// twice keeps its first figures, and another search's runs are not in it.
TEST_F(ClosedCardsTest, TheTrendHoldsEachCompleteRunWithItsFiguresOldestFirst) {
    const TRunFigures later{4, 0, 0, 0, 50000.0, 80000.0, QStringLiteral("RUB")};
    TSearchObservation dayTwo = Seen(2, {0, 1, 2, 3});
    dayTwo.figures = later;
    journal->RecordComplete(dayTwo);
    dayTwo.figures = TRunFigures{9, 9, 9, 9, 1.0, 2.0, QStringLiteral("USD")};
    journal->RecordComplete(dayTwo);
    TSearchObservation other = Seen(1, {7}, QStringLiteral("https://velmora.example/search/?q=other"));
    other.figures = TRunFigures{1, 1, 0, 0, std::nullopt, std::nullopt, QString()};
    journal->RecordComplete(other);

    // Taken up after a break: it started before day 2's run and delivers after it.
    TSearchObservation dayOne = Seen(1, {0, 1, 4});
    dayOne.figures = TRunFigures{3, 1, 2, 0, std::nullopt, 120000.5, QStringLiteral("RUB")};
    const qint64 delivered = Deliver(1, {4}, &dayOne);
    TRunFigures first = *dayOne.figures;
    EXPECT_EQ(journal->Trend(kAddress), (QList<TTrendRun>{{Day(1), first}, {Day(2), later}}));

    journal->ReportClosed(kAddress, delivered, {Url(2), Url(3)});
    first.closedRows = 2;
    EXPECT_EQ(journal->Trend(QStringLiteral("  ") + kAddress), (QList<TTrendRun>{{Day(1), first}, {Day(2), later}}));
    EXPECT_EQ(journal->Trend(QStringLiteral("https://velmora.example/search/?q=none")), QList<TTrendRun>{});
}

class JournalOfSchema4Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/schema4-delivered-kept-and-interrupted.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 4) << "the fixture is of the old schema";
    }
    static TSearchObservation Seen(int day, const QList<int>& cards) {
        QStringList links;
        for (const int k : cards)
            links.append(NumberedRow(k).CardUrl);
        return {kFixtureAddress, kStart.addDays(day), links};
    }
};

TEST_F(JournalOfSchema4Test, UpgradedJournalKeepsItsRecordAndClosesOnlyWhatItHasSeenSince) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        const QList<TDeliveredRun> history = journal->DeliveredRuns();
        ASSERT_EQ(history.size(), 2);
        EXPECT_EQ(history[1], (TDeliveredRun{kFixtureAddress, kStart, kStart.addSecs(60), 2, 2, 0,
                                             QStringLiteral("/home/u/Vacancies_1.csv"), 0}));
        EXPECT_EQ(history[0].closedRows, 0);
        EXPECT_EQ(journal->TeamDeliveryCount(), 1);
        const std::optional<TJournalRun> run = journal->TakeResumable(kFixtureAddress);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->rows, QList<VacancyRow>{NumberedRow(3)});
        EXPECT_TRUE(run->listPages.isEmpty()) << "no list page was kept before";
        journal->KeepListPage(run->id, {kFixtureAddress, {NumberedRow(3).CardUrl}, true});
        // The first complete runs after the upgrade: none of the cards delivered before has a sight yet.
        const TSearchObservation first = Seen(3, {3});
        EXPECT_EQ(journal->JudgeClosed(first), (TClosedVerdict{{}, 3}));
        journal->Deliver({kFixtureAddress, run->startedAt, kStart.addDays(3), 1, 1, 0, QStringLiteral("/r.csv")},
                         run->rows, run->id, std::nullopt, &first);
    }
    auto journal = OpenJournal();
    journal->RecordComplete(Seen(4, {3}));
    EXPECT_TRUE(journal->JudgeClosed(Seen(5, {3})).closed.isEmpty()) << "cards 0 to 2 were never seen since";
    // Seen once since, then missing twice: closed.
    journal->RecordComplete(Seen(5, {0, 1, 2, 3}));
    journal->RecordComplete(Seen(6, {1, 2, 3}));
    const TClosedVerdict verdict = journal->JudgeClosed(Seen(7, {1, 2, 3}));
    ASSERT_EQ(verdict.closed.size(), 1);
    EXPECT_EQ(verdict.closed[0].row, NumberedRow(0));
    EXPECT_EQ(verdict.closed[0].lastSeen, kStart.addDays(5));
    EXPECT_EQ(verdict.open, 4);
}

TEST_F(JournalOfSchema4Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A table in the way makes the upgrade fail after the history's new column was added.
    TSideConnection(Path()).Exec("CREATE TABLE seen_cards(x)");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 4);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('delivered_runs') WHERE name = 'closed_rows'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM sqlite_schema WHERE name = 'complete_runs'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM delivered_runs"), 2);
}

// A journal that the program wrote before it kept observations for the team (schema version 5): the
// version-4 journal above, upgraded, with two complete runs of its search (the first delivery's saw
// cards 0 and 1, the second's cards 1 and 2) and the interrupted run's list page (card 3).
class JournalOfSchema5Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(QFile::copy(
            QStringLiteral(JOURNAL_FIXTURES_DIR "/schema5-complete-runs-kept-and-interrupted.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 5) << "the fixture is of the old schema";
    }
    static TTeamTag Tag() { return {QStringLiteral("5e1d0b7a-3c2f-4e8a-9b6d-000000000001"), QStringLiteral("u@h")}; }
};

TEST_F(JournalOfSchema5Test, UpgradedJournalKeepsItsRecordAndKeepsObservationsForTheTeam) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        // The delivery kept before the upgrade still waits, and tells the team of no closed card.
        const QList<TTeamDelivery> deliveries = journal->TeamDeliveries();
        ASSERT_EQ(deliveries.size(), 1);
        EXPECT_EQ(deliveries[0].rows.size(), 3);
        EXPECT_EQ(deliveries[0].run.closedRows, 0);
        EXPECT_EQ(journal->TeamObservationCount(), 0);
        const std::optional<TJournalRun> run = journal->TakeResumable(kFixtureAddress);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->listPages, (QList<TSeenListPage>{{kFixtureAddress, {NumberedRow(3).CardUrl}, true}}));
        // The complete runs of version 5 still judge: card 0 was seen by neither the latest nor this one.
        const TSearchObservation seen{
            kFixtureAddress, kStart.addDays(2), {NumberedRow(1).CardUrl, NumberedRow(2).CardUrl}};
        const TClosedVerdict verdict = journal->JudgeClosed(seen);
        ASSERT_EQ(verdict.closed.size(), 1);
        EXPECT_EQ(verdict.closed[0].row, NumberedRow(0));
        EXPECT_EQ(verdict.closed[0].lastSeen, kStart);
        EXPECT_EQ(verdict.open, 3);
        journal->RecordComplete(seen, run->id, Tag());
    }
    auto journal = OpenJournal();
    EXPECT_EQ(journal->TeamObservations(),
              (QList<TTeamObservation>{
                  {Tag(), kFixtureAddress, kStart.addDays(2), {NumberedRow(1).CardUrl, NumberedRow(2).CardUrl}}}));
    EXPECT_FALSE(journal->TakeResumable(kFixtureAddress).has_value()) << "the complete run ended its run";
}

TEST_F(JournalOfSchema5Test, FailedUpgradeLeavesTheFileAsItWas) {
    // An index by the new table's name makes the upgrade fail after the outbox's new column was added.
    TSideConnection(Path()).Exec("CREATE INDEX team_observations ON runs(id)");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 5);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('team_deliveries') WHERE name = 'delivered_run_id'"),
              0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM team_deliveries"), 1);
}

// A journal that the program wrote before it kept a claim's fencing number, a run's mode or a push's
// attempts for the team (schema version 6): the version-5 journal above, upgraded, whose interrupted
// run then came to a complete run that kept its observation (cards 1 and 2) for the team, and a later
// delivery (card 4) that reported card 0 closed. Both deliveries and the observation still wait.
class JournalOfSchema6Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(QFile::copy(
            QStringLiteral(JOURNAL_FIXTURES_DIR "/schema6-observation-and-closed-count-kept.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 6) << "the fixture is of the old schema";
    }
    static TTeamTag Tag(int k, qint64 token = 0) {
        return {QStringLiteral("6a0c1e2f-3b4d-4e5f-8a9b-00000000000") + QString::number(k), QStringLiteral("u@h"),
                token};
    }
};

TEST_F(JournalOfSchema6Test, UpgradedJournalKeepsItsOutboxAndTheClaimsAndModesOfNewOnes) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        // What waited before the upgrade still waits, as it was: no claim, no full run claimed.
        const QList<TTeamDelivery> deliveries = journal->TeamDeliveries();
        ASSERT_EQ(deliveries.size(), 2);
        EXPECT_EQ(deliveries[0].rows.size(), 3);
        EXPECT_EQ(deliveries[0].run.closedRows, 0);
        EXPECT_EQ(deliveries[1].tag, Tag(3));
        EXPECT_EQ(deliveries[1].rows, QList<VacancyRow>{NumberedRow(4)});
        EXPECT_EQ(deliveries[1].run.closedRows, 1) << "the closed count still comes from the history";
        EXPECT_EQ(journal->TeamObservations(),
                  (QList<TTeamObservation>{
                      {Tag(2), kFixtureAddress, kStart.addDays(2), {NumberedRow(1).CardUrl, NumberedRow(2).CardUrl}}}));
        const TSearchObservation full{kFixtureAddress, kStart.addDays(4), {NumberedRow(5).CardUrl}, true};
        journal->Deliver({kFixtureAddress, kStart.addDays(4), kStart.addDays(4), 1, 1, 0, QStringLiteral("/r4.csv")},
                         {NumberedRow(5)}, 0, Tag(5, 31), &full);
    }
    auto journal = OpenJournal();
    const QList<TTeamDelivery> deliveries = journal->TeamDeliveries();
    ASSERT_EQ(deliveries.size(), 3);
    EXPECT_EQ(deliveries[2].tag, Tag(5, 31));
    const QList<TTeamObservation> observations = journal->TeamObservations();
    ASSERT_EQ(observations.size(), 2);
    EXPECT_EQ(observations[1],
              (TTeamObservation{Tag(5, 31), kFixtureAddress, kStart.addDays(4), {NumberedRow(5).CardUrl}, true}));
}

TEST_F(JournalOfSchema6Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A column of the new name on the observations makes the upgrade fail after the deliveries' new
    // columns were added.
    TSideConnection(Path()).Exec("ALTER TABLE team_observations ADD COLUMN full INTEGER");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 6);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('team_deliveries') WHERE name = 'token'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM team_deliveries"), 2);
}

// A journal as the program of schema version 7 left it: the version-6 journal above, taken through that
// program's upgrade, whose observation kept no figures.
class JournalOfSchema7OutboxTest : public JournalOfSchema6Test {
protected:
    // The upgrade from 6 as the program of version 7 took it.
    static constexpr const char* kVersion7Step = R"sql(
ALTER TABLE team_deliveries ADD COLUMN token INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_deliveries ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_deliveries ADD COLUMN reason BLOB;
ALTER TABLE team_deliveries ADD COLUMN pushable INTEGER NOT NULL DEFAULT 1;
ALTER TABLE team_observations ADD COLUMN token INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN full INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE team_observations ADD COLUMN reason BLOB;
PRAGMA user_version=7;
)sql";

    void SetUp() override {
        JournalOfSchema6Test::SetUp();
        TSideConnection(Path()).Exec(kVersion7Step);
    }
};

TEST_F(JournalOfSchema7OutboxTest, UpgradedJournalKeepsItsObservationWithoutFiguresAndNewOnesWithTheirs) {
    TSearchObservation full{kFixtureAddress, kStart.addDays(4), {NumberedRow(5).CardUrl}, true};
    full.figures = TRunFigures{1, 1, 0, 0, 50000, 70000, QStringLiteral("RUB")};
    qint64 deliveredId = 0;
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        const QList<TTeamObservation> before = journal->TeamObservations();
        ASSERT_EQ(before.size(), 1);
        EXPECT_EQ(before[0],
                  (TTeamObservation{
                      Tag(2), kFixtureAddress, kStart.addDays(2), {NumberedRow(1).CardUrl, NumberedRow(2).CardUrl}}))
            << "kept before figures were: none";
        deliveredId = journal->Deliver(
            {kFixtureAddress, kStart.addDays(4), kStart.addDays(4), 1, 1, 0, QStringLiteral("/r4.csv")},
            {NumberedRow(5)}, 0, Tag(5, 31), &full);
        journal->ReportClosed(kFixtureAddress, deliveredId, {NumberedRow(4).CardUrl});
    }
    const QList<TTeamObservation> observations = OpenJournal()->TeamObservations();
    ASSERT_EQ(observations.size(), 2);
    EXPECT_FALSE(observations[0].figures.has_value());
    TRunFigures reported = *full.figures;
    reported.closedRows = 1;
    EXPECT_EQ(observations[1].figures, reported);
}

TEST_F(JournalOfSchema7OutboxTest, FailedUpgradeLeavesTheFileAsItWas) {
    // A column of a new name on the observations makes the upgrade fail half-way through its columns.
    TSideConnection(Path()).Exec("ALTER TABLE team_observations ADD COLUMN median_to REAL");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 7);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('team_observations') WHERE name = 'open_rows'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM team_observations"), 1);
}

} // namespace

// A journal that the program wrote before complete runs kept their figures (schema version 7): the
// version-6 journal above, upgraded. Its complete runs of days 0 and 1 delivered (2 rows new, then 1),
// that of day 2 found nothing new; a later delivery (day 3) was no complete run.
class JournalOfSchema7Test : public JournalTest {
protected:
    static inline const QString kFixtureAddress = QStringLiteral("https://velmora.test/vacancies?q=x");

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).absolutePath()));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/schema7-complete-runs-without-figures.sqlite"), Path()));
        ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), 7) << "the fixture is of the old schema";
    }
};

TEST_F(JournalOfSchema7Test, OlderCompleteRunsShowTheirDeliveriesAndNewOnesTheirFigures) {
    {
        auto journal = OpenJournal();
        EXPECT_EQ(TSideConnection(Path()).Integer("PRAGMA user_version"), kCurrentVersion);
        TSearchObservation seen{kFixtureAddress, kStart.addDays(4), {NumberedRow(5).CardUrl}, true};
        seen.figures = TRunFigures{1, 1, 0, 0, 30000.0, 40000.0, QStringLiteral("KZT")};
        const qint64 delivered = journal->Deliver(
            {kFixtureAddress, kStart.addDays(4), kStart.addDays(4), 1, 1, 0, QStringLiteral("/r4.csv")},
            {NumberedRow(5)}, 0, std::nullopt, &seen);
        journal->ReportClosed(kFixtureAddress, delivered, {NumberedRow(4).CardUrl});
        // The closed count reaches only runs that recorded figures.
        journal->ReportClosed(kFixtureAddress, 2, {NumberedRow(0).CardUrl});
    }
    auto journal = OpenJournal();
    const QList<TTrendRun> expected{
        {kStart, std::nullopt, 2, 0},
        {kStart.addDays(1), std::nullopt, 1, 0},
        {kStart.addDays(2), std::nullopt, std::nullopt, std::nullopt},
        {kStart.addDays(4), TRunFigures{1, 1, 0, 1, 30000.0, 40000.0, QStringLiteral("KZT")}}};
    EXPECT_EQ(journal->Trend(kFixtureAddress), expected);
}

TEST_F(JournalOfSchema7Test, FailedUpgradeLeavesTheFileAsItWas) {
    // A column of a new name makes the upgrade fail after the first of the new columns was added.
    TSideConnection(Path()).Exec("ALTER TABLE complete_runs ADD COLUMN currency BLOB");
    EXPECT_THROW(OpenJournal(), EJournalError);
    TSideConnection side(Path());
    EXPECT_EQ(side.Integer("PRAGMA user_version"), 7);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM pragma_table_info('complete_runs') WHERE name = 'open_cards'"), 0);
    EXPECT_EQ(side.Integer("SELECT count(*) FROM complete_runs"), 3);
}
