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
    QString JournalPath() const { return dir.filePath(QStringLiteral("journal.sqlite")); }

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

} // namespace
