// A search's export from the team's record where a part of it fails or has nothing to give: the
// journal that cannot be used, a folder that cannot take the CSV, a search the team holds nothing open
// of.
#include "scraper/TeamExport.h"
#include "journal/Journal.h"
#include "support/PostgresServer.h"
#include "support/RequiredTool.h"
#include "support/WorkbookReader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace testsupport;

namespace {

const QString kSearch = QStringLiteral("https://velmora.example/vacancy/?query=povar");

VacancyRow Card(int k) {
    return {QStringLiteral("https://velmora.example/vacancy/%1/").arg(k),
            QStringLiteral("Повар %1").arg(k),
            QStringLiteral("ООО «Север»"),
            QStringLiteral("Готовить"),
            QStringLiteral("от 60 000 руб."),
            QStringLiteral("Мария"),
            QStringLiteral("+7 900 000-00-0%1").arg(k),
            QStringLiteral("hr@example.ru")};
}

struct TExportCase {
    const char* name;
    // Spoils what the export is given.
    std::function<void(TTeamExportSettings&, QString& search, const QTemporaryDir& dir)> spoil;
    // The line that says what went wrong or what was missing (without its time stamp).
    QString lineStart;
    bool written;
    bool nothingNew;
    qint32 rows;
    // The journal's deliveries afterwards, when it can be read.
    qsizetype delivered;
};

class TeamExportTest : public ::testing::TestWithParam<TExportCase> {};

TEST_P(TeamExportTest, SaysWhatWentWrongOrWasMissingAndWritesWhatStillStands) {
    REQUIRE_POSTGRES();
    TTeamDatabase database;
    auto store = TTeamStore::Connect(database.conninfo);
    const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
    ASSERT_TRUE(store->Push({{QStringLiteral("d4e5f6a7-0000-4000-8000-000000000001"), QStringLiteral("anna@kitchen")},
                             {kSearch, at.addSecs(-60), at, 2, 2, 0, QStringLiteral("/home/anna/r.csv")},
                             {Card(1), Card(2)}}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TTeamExportSettings settings;
    settings.directory = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(settings.directory));
    settings.journalPath = dir.filePath(QStringLiteral("journal.sqlite"));
    QString search = kSearch;
    GetParam().spoil(settings, search, dir);

    QStringList lines;
    QStringList files;
    const TTeamExportOutcome outcome = ExportTeamSearch(
        *store, search, settings, [&](const QString& text) { lines.append(text); },
        [&](const QString& path) { files.append(path); });
    EXPECT_EQ(outcome.written, GetParam().written);
    EXPECT_EQ(outcome.nothingNew, GetParam().nothingNew);
    EXPECT_EQ(outcome.rows, GetParam().rows);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), TeamExportSummary(outcome));
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.startsWith(GetParam().lineStart);
    })) << lines.join(u'\n').toStdString();
    // Standing files only: a pair, or nothing.
    EXPECT_EQ(files.size(), outcome.written ? 2 : 0);
    for (const QString& file : files)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    if (outcome.written) {
        // Whatever the journal could say, every row stands with its status.
        const TBook book = ReadBook(files[1], 1);
        ASSERT_EQ(book.rows.size(), outcome.rows);
        for (const QStringList& row : book.rows)
            EXPECT_EQ(row.value(8), QStringLiteral("новая"));
    }
    if (QFileInfo(settings.journalPath).isFile()) {
        EXPECT_EQ(TJournal::Open(settings.journalPath)->DeliveredRuns().size(), GetParam().delivered);
    }
}

const TExportCase kExportCases[] = {
    {"AJournalThatCannotBeOpened",
     [](TTeamExportSettings& settings, QString&, const QTemporaryDir& dir) {
         // A folder where the journal's file would be.
         settings.journalPath = dir.filePath(QStringLiteral("out"));
     },
     QStringLiteral(": Журнал сбора недоступен, работаем без него: "), true, false, 2, 0},
    {"AFolderThatCannotTakeTheCsv",
     [](TTeamExportSettings& settings, QString&, const QTemporaryDir& dir) {
         settings.directory = dir.filePath(QStringLiteral("gone"));
     },
     QStringLiteral(": Ошибка: ERROR_"), false, false, 0, 0},
    {"ASearchTheTeamHoldsNothingOf",
     [](TTeamExportSettings&, QString& search, const QTemporaryDir&) { search += QStringLiteral("&page=9"); },
     QStringLiteral(": В общей базе нет открытых вакансий этого поиска"), false, false, 0, 0},
    {"NothingNewOfASearchTheTeamHoldsNothingOf",
     [](TTeamExportSettings& settings, QString& search, const QTemporaryDir&) {
         search += QStringLiteral("&page=9");
         settings.onlyNew = true;
     },
     QStringLiteral(": Новых вакансий нет"), false, true, 0, 0},
    {"EverythingFine", [](TTeamExportSettings&, QString&, const QTemporaryDir&) {},
     QStringLiteral(": Выгружаем поиск из общей базы: ") + kSearch, true, false, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, TeamExportTest, ::testing::ValuesIn(kExportCases),
                         [](const ::testing::TestParamInfo<TExportCase>& info) { return info.param.name; });

} // namespace
