// The run's export without a thread or a site: the result's name, the lines that name the files, the
// CSV and the workbook with the file that is opened, the statuses counted before the run's own
// delivery, and the delivery into the journal.
#include "scraper/RunExport.h"
#include "journal/Journal.h"
#include "results/ResultFile.h"
#include "results/XlsxFile.h"
#include "support/RecordingRunView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kSearch = QStringLiteral("https://velmora.test/vacancy/?q=швея");
const QString kExportLine = QStringLiteral(": Сохраняем данные в файл Excel: ");

VacancyRow Row(int n) {
    const QString s = QString::number(n);
    return {QStringLiteral("https://velmora.test/vacancy/") + s + u'/',
            QStringLiteral("Швея ") + s,
            QStringLiteral("Ателье"),
            QStringLiteral("Шить"),
            QStringLiteral("30000"),
            QStringLiteral("Анна"),
            QStringLiteral("+7 900 000-00-0") + s,
            QStringLiteral("a@velmora.test")};
}

TEST(RunExportNameTest, AResultTakesTheNextFreeSecondsStampAndKeepsItTaken) {
    const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9));
    EXPECT_EQ(TRunExport::FreeResultName(at, nullptr), QStringLiteral("results-20240506070809.csv"));

    QSet<QString> taken{ResultFileName(at), ResultFileName(at.addSecs(1)), ResultFileName(at.addSecs(3))};
    EXPECT_EQ(TRunExport::FreeResultName(at, &taken), ResultFileName(at.addSecs(2)));
    EXPECT_TRUE(taken.contains(ResultFileName(at.addSecs(2))));
    EXPECT_EQ(TRunExport::FreeResultName(at, &taken), ResultFileName(at.addSecs(4)));
    EXPECT_EQ(taken.size(), 5);
}

class RunExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.logDirectory = dir.path();
        settings.resultNamesTaken = &taken;
        record.Start(QDateTime::currentDateTime(), kSearch);
    }

    // A journal run of the search, as a run's start opens it.
    void StartJournal() { journal.Start(JournalPath(), kSearch, record.startedAt, true); }
    QString JournalPath() const { return dir.filePath(journalName); }

    std::unique_ptr<TRunExport> NewExport(const TOutputDirectory& output) {
        return std::make_unique<TRunExport>(
            journal, [this](const QString& text) { lines.append(text); },
            [this](const QString& text) { lines.append(QStringLiteral("team") + text); }, output);
    }
    // The name the next export takes, whatever second it runs in: every stamp of the next minute is taken.
    QString ReserveNextMinute() {
        QDateTime at = QDateTime::currentDateTime();
        for (int s = 0; s < 60; ++s, at = at.addSecs(1))
            taken.insert(ResultFileName(at));
        while (taken.contains(ResultFileName(at)))
            at = at.addSecs(1);
        return ResultFileName(at);
    }

    QTemporaryDir dir;
    QString journalName = QStringLiteral("journal.sqlite");
    QSet<QString> taken;
    TRunSettings settings;
    TRunRecord record;
    QStringList lines;
    QStringList journalLines;
    TRunJournal journal{[this](const QString& text) { journalLines.append(text); }};
    TRecordingRunView view;
};

TEST_F(RunExportTest, WritesBothFilesDeliversTheRunAndOpensTheWorkbook) {
    StartJournal();
    const std::unique_ptr<TRunExport> runExport = NewExport({dir.path(), false});
    const QString name = ReserveNextMinute();
    const QString xlsxName = XlsxFileName(name);
    const QList<VacancyRow> rows{Row(1), Row(2)};

    runExport->Export(rows, settings, record, view);

    EXPECT_EQ(lines, (QStringList{kExportLine + name, kExportLine + xlsxName,
                                  QStringLiteral(": Открываем файл с результатами")}));
    const QString csvPath = dir.filePath(name);
    const QString xlsxPath = dir.filePath(xlsxName);
    EXPECT_EQ(view.events, (QStringList{QStringLiteral("written ") + csvPath, QStringLiteral("written ") + xlsxPath,
                                        QStringLiteral("open ") + xlsxPath}));
    EXPECT_TRUE(QFile::exists(csvPath));
    EXPECT_TRUE(QFile::exists(xlsxPath));
    EXPECT_TRUE(taken.contains(name));
    // Counted before the run's own delivery counts among the earlier ones.
    EXPECT_TRUE(record.statusesCounted);
    EXPECT_EQ(record.tally.newRows, 2);
    EXPECT_TRUE(journalLines.isEmpty());

    const QList<TDeliveredRun> history = TJournal::Open(JournalPath())->DeliveredRuns(kSearch);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).csvPath, csvPath);
    EXPECT_EQ(history.at(0).rows, 2);
    EXPECT_EQ(history.at(0).newRows, 2);
    EXPECT_EQ(runExport->StatusesOf(rows), (QList<TRowStatus>{TRowStatus::Same, TRowStatus::Same}));
    EXPECT_TRUE(runExport->WasDelivered(Row(1).CardUrl));
    EXPECT_FALSE(runExport->WasDelivered(Row(3).CardUrl));
    // Without a team database there is nothing to push.
    runExport->PushToTeam();
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(RunExportTest, TheLinesNameTheFullPathOnlyWhereNobodyLooksForTheFiles) {
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    struct Case {
        const char* name;
        TOutputDirectory output;
        QString directory; // the settings' directory
        bool fullPath;
    };
    const Case cases[] = {
        {"beside the program", {dir.path(), false}, dir.path(), false},
        {"in the documents folder instead", {dir.path(), true}, dir.path(), true},
        {"where the front end asked, though the worker's own went elsewhere", {dir.path(), true}, other.path(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        settings.logDirectory = c.directory;
        const std::unique_ptr<TRunExport> runExport = NewExport(c.output);
        const QString name = ReserveNextMinute();
        runExport->Export({Row(1)}, settings, record, view);
        const QString csvShown = c.fullPath ? QDir(c.directory).filePath(name) : name;
        const QString xlsxShown = c.fullPath ? QDir(c.directory).filePath(XlsxFileName(name)) : XlsxFileName(name);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.at(0).toStdString(), (kExportLine + csvShown).toStdString());
        EXPECT_EQ(lines.at(1).toStdString(), (kExportLine + xlsxShown).toStdString());
    }
}

TEST_F(RunExportTest, AWorkbookThatFailsCostsALineAndTheCsvIsOpened) {
    const std::unique_ptr<TRunExport> runExport = NewExport({dir.path(), false});
    const QString name = ReserveNextMinute();
    // A directory where the workbook would go.
    ASSERT_TRUE(QDir(dir.path()).mkdir(XlsxFileName(name)));

    runExport->Export({Row(1)}, settings, record, view);

    const QString csvPath = dir.filePath(name);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral(": Ошибка: "))) << lines.at(2).toStdString();
    EXPECT_EQ(lines.at(3), QStringLiteral(": Открываем файл с результатами"));
    EXPECT_EQ(view.events, (QStringList{QStringLiteral("written ") + csvPath, QStringLiteral("open ") + csvPath}));
}

TEST_F(RunExportTest, ACsvThatCannotBeWrittenThrowsAndDeliversNothing) {
    StartJournal();
    const std::unique_ptr<TRunExport> runExport = NewExport({dir.path(), false});
    settings.logDirectory = dir.filePath(QStringLiteral("missing/deeper"));

    EXPECT_THROW(runExport->Export({Row(1)}, settings, record, view), EResultFileError);

    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(view.events.isEmpty());
    EXPECT_TRUE(TJournal::Open(JournalPath())->DeliveredRuns(kSearch).isEmpty());
    EXPECT_FALSE(runExport->WasDelivered(Row(1).CardUrl));
}

// The cards 1 to 4 of the search delivered, and two complete runs of it recorded before this one: the
// first saw every card, the second only those `seen` names. The run now under way starts after them.
class RunExportClosedTest : public RunExportTest {
protected:
    void Prepare(const QList<int>& seen) {
        const QDateTime now = QDateTime::currentDateTime();
        auto journal = TJournal::Open(JournalPath());
        journal->Deliver({kSearch, now.addDays(-3), now.addDays(-3), 4, 4, 0, QStringLiteral("/r.csv")},
                         {Row(1), Row(2), Row(3), Row(4)});
        journal->RecordComplete({kSearch, now.addDays(-3), Links({1, 2, 3, 4})});
        journal->RecordComplete({kSearch, now.addDays(-2), Links(seen)});
    }
    static QStringList Links(const QList<int>& cards) {
        QStringList links;
        for (const int n : cards)
            links.append(Row(n).CardUrl);
        return links;
    }
    // A run that starts now and saw `cards` on its one list page, loaded or not.
    void NextRun(const QList<int>& cards, bool loaded = true) {
        record = TRunRecord();
        // Two runs in a row must not share a start.
        record.Start(QDateTime::currentDateTime().addMSecs(++runs), kSearch);
        record.seen.Add({kSearch, Links(cards), loaded});
        StartJournal();
        lines.clear();
        view.events.clear();
    }
    qint32 HistoryClosed() const { return TJournal::Open(JournalPath())->DeliveredRuns(kSearch).first().closedRows; }

    int runs = 0;
};

// Only a run that saw the whole search judges, and one that would close more than half of the cards
// the search had open closes none and does not count as complete.
TEST_F(RunExportClosedTest, ARunClosesOnlyWhatTheGuardLetsIt) {
    const struct {
        const char* name;
        QList<int> seen; // by the second complete run and by this one
        bool loaded;
        qsizetype closed;
        bool complete;
    } cases[] = {
        {"two of four: half closes", {1, 2}, true, 2, true},
        {"three of four: more than half", {1}, true, 0, false},
        {"a list page that did not load", {1, 2}, false, 0, false},
    };
    const QString guard = QStringLiteral(": Пропало больше половины вакансий поиска, закрытыми их не считаем");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journalName = QStringLiteral("%1.sqlite").arg(c.name);
        Prepare(c.seen);
        NextRun(c.seen, c.loaded);
        const std::unique_ptr<TRunExport> runExport = NewExport({dir.path(), false});
        runExport->JudgeClosed(record);
        ASSERT_TRUE(record.closed.has_value());
        EXPECT_EQ(record.closed->cards.size(), c.closed);
        EXPECT_EQ(record.closed->complete, c.complete);
        EXPECT_EQ(lines, c.loaded && !c.complete ? QStringList{guard} : QStringList{});
        // Judged once: the export keeps the judgement.
        runExport->JudgeClosed(record);
        EXPECT_EQ(lines.size(), c.loaded && !c.complete ? 1 : 0);
    }
}

// The workbook is where a user sees the closed cards: one that fails leaves them to be reported by the
// next run, and once reported they are not reported again.
TEST_F(RunExportClosedTest, ClosedCardsCountAsReportedOnceTheirWorkbookIsWritten) {
    Prepare({1, 3, 4});
    NextRun({1, 3, 4});
    std::unique_ptr<TRunExport> runExport = NewExport({dir.path(), false});
    const QString failing = ReserveNextMinute();
    ASSERT_TRUE(QDir(dir.path()).mkdir(XlsxFileName(failing)));
    runExport->Export({}, settings, record, view);
    ASSERT_EQ(record.closed->cards.size(), 1);
    EXPECT_EQ(record.closed->cards.first().row, Row(2));
    EXPECT_EQ(record.tally.closedRows, 0);
    EXPECT_EQ(HistoryClosed(), 0);
    EXPECT_TRUE(TJournal::Open(JournalPath())->ReportedClosed(kSearch).isEmpty());

    NextRun({1, 3, 4});
    runExport = NewExport({dir.path(), false});
    runExport->Export({Row(1)}, settings, record, view);
    EXPECT_EQ(record.tally.closedRows, 1);
    EXPECT_EQ(HistoryClosed(), 1);
    EXPECT_EQ(TJournal::Open(JournalPath())->ReportedClosed(kSearch), QSet<QString>{Row(2).CardUrl});

    NextRun({1, 3, 4});
    runExport = NewExport({dir.path(), false});
    runExport->JudgeClosed(record);
    EXPECT_TRUE(record.closed->cards.isEmpty());
    EXPECT_TRUE(record.closed->complete);
}

} // namespace
