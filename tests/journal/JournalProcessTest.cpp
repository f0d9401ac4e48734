// The journal shared with a second process: a run another live process holds is not taken, and one
// killed right after a commit keeps every card it committed. The helper process is JournalHelper.cpp.
#include "JournalSamples.h"

#include "journal/Journal.h"
#include "support/TestTime.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

using journal_samples::kAddress;
using journal_samples::NumberedLogLine;
using journal_samples::NumberedRow;
using journal_samples::PositionAfter;
using testsupport::ScaledMs;

class JournalProcessTest : public ::testing::Test {
protected:
    // Like the program's own data directory, with Cyrillic letters and a blank in its name.
    QString Path() const { return m_dir.filePath(QStringLiteral("data/Парсер Velmora/journal.sqlite")); }
    std::unique_ptr<TJournal> OpenJournal() { return TJournal::Open(Path()); }

    QTemporaryDir m_dir;
};

// The helper process of JournalHelper.cpp, started on this test's journal.
class THelperProcess {
public:
    THelperProcess(const char* command, const QString& journalPath) {
        m_process.start(QStringLiteral(JOURNAL_HELPER_PATH), {QLatin1String(command), journalPath, kAddress});
    }
    ~THelperProcess() {
        m_process.kill();
        m_process.waitForFinished(int(ScaledMs(10000)));
    }
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    QString ReadLine() {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(int(ScaledMs(10000))))
                return QStringLiteral("<no line; stderr: ") + QString::fromLocal8Bit(m_process.readAllStandardError()) +
                       u'>';
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    void Continue() { m_process.write("next\n"); }
    // SIGKILL, then wait: only a reaped child counts as gone for the lock file's owner check.
    void Kill() {
        m_process.kill();
        ASSERT_TRUE(m_process.waitForFinished(int(ScaledMs(10000))));
    }

private:
    QProcess m_process;
};

TEST_F(JournalProcessTest, RunOfALiveProcessIsTakenOnlyOnceThatProcessIsKilled) {
    THelperProcess helper("hold", Path());
    const QString ready = helper.ReadLine();
    ASSERT_TRUE(ready.startsWith(QStringLiteral("ready "))) << ready.toStdString();
    const qint64 id = ready.mid(6).toLongLong();

    auto journal = OpenJournal();
    EXPECT_FALSE(journal->TakeResumable(kAddress).has_value());
    helper.Kill();

    const std::optional<TJournalRun> run = journal->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->id, id);
    EXPECT_EQ(run->state, TRunState::Running);
    EXPECT_EQ(run->logLines, QStringList{QStringLiteral("held")});
}

// A delivery whose program died before it counted its closed cards goes to the team with none once a
// journal is next opened; while that program lives, it is not pushed.
TEST_F(JournalProcessTest, DeliveryOfAProgramKilledBeforeItsClosedCountGoesWithNone) {
    THelperProcess helper("deliver", Path());
    const QString delivered = helper.ReadLine();
    ASSERT_EQ(delivered, QStringLiteral("delivered"));
    {
        auto journal = OpenJournal();
        const QList<TTeamDelivery> kept = journal->TeamDeliveries();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_FALSE(kept[0].pushable) << "its program lives and counts yet";
    }
    helper.Kill();
    auto journal = OpenJournal();
    const QList<TTeamDelivery> kept = journal->TeamDeliveries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].pushable);
    EXPECT_EQ(kept[0].run.closedRows, 0);
}

TEST_F(JournalProcessTest, KillRightAfterACommitKeepsEveryCommittedCard) {
    THelperProcess helper("commit", Path());
    constexpr int kCommitted = 4;
    for (int k = 0; k < kCommitted; ++k) {
        ASSERT_EQ(helper.ReadLine(), QStringLiteral("committed %1").arg(k));
        if (k + 1 < kCommitted)
            helper.Continue();
    }
    helper.Kill();

    const std::optional<TJournalRun> run = OpenJournal()->TakeResumable(kAddress);
    ASSERT_TRUE(run.has_value());
    QList<VacancyRow> rows;
    QStringList lines;
    for (int k = 0; k < kCommitted; ++k) {
        rows.append(NumberedRow(k));
        lines.append(NumberedLogLine(k));
    }
    EXPECT_EQ(run->rows, rows);
    EXPECT_EQ(run->logLines, lines);
    EXPECT_EQ(run->position, PositionAfter(kCommitted - 1));
    EXPECT_EQ(run->state, TRunState::Running);
}

} // namespace
