#pragma once

#include "scraper/ResultFiles.h"
#include "team/TeamStore.h"

#include <QSet>
#include <QString>

#include <functional>

// Where an export of the team's record puts its files, and which rows it takes.
struct TTeamExportSettings {
    // The folder for the files; it must exist.
    QString directory;
    // Whether the log names each file by its full path (the documents folder standing in for the
    // program's own) rather than by its name.
    bool fullPaths = false;
    // Only the rows new or changed for this user.
    bool onlyNew = false;
    // The journal that is this user's record; empty: TJournal::DefaultPath().
    QString journalPath;
    // Result file names already taken, as TRunSettings::resultNamesTaken; null: no such rule.
    QSet<QString>* resultNamesTaken = nullptr;
};

// What one search's export came to.
struct TTeamExportOutcome {
    qint32 rows = 0; // in the file
    qint32 newRows = 0;
    qint32 changedRows = 0;
    // Whether the CSV stands.
    bool written = false;
    // Only the new and changed rows were asked for, and there were none: no file, and no failure.
    bool nothingNew = false;
};

// ": Итого: выгружено из общей базы N, новых X, изменилось Y".
// The team's trend of a search as the workbook's "Динамика" sheet shows it: each run at the local time
// the team received it.
QList<TXlsxTrendRow> TeamTrendRows(const QList<TTeamTrendRow>& trend);

QString TeamExportSummary(const TTeamExportOutcome& outcome);

// One search's file from the team's record, with no request to the site: the cards the team holds
// open (TTeamStore::OpenVacancies), with the values last delivered, newest first by first delivery, in a
// CSV and a workbook (with its sheet "Компании" of every card the team holds open) whose "Статус" is this
// user's own, by the journal: "новая" for a card the journal
// never delivered for the search, "изменилась" for values other than those it last delivered.
//
// The export is this user's delivery of its rows: they go into the journal's record of the search and
// its history with the export's time as start and end, so that the next export or run shows only what
// changed since. Not into the journal's keep for the team: the team holds those values already, and
// the export is no run of the site.
//
// Every line goes to `log`, from the search's first to its summary; `fileWritten` hears of each file
// that stands. A journal that cannot be used costs a line, as for a run: every row is new then, and
// the export is not recorded. Throws ETeamError when the team's record cannot be read, before anything
// is written.
TTeamExportOutcome ExportTeamSearch(TTeamStore& store, const QString& search, const TTeamExportSettings& settings,
                                    const TResultLog& log, const std::function<void(const QString& path)>& fileWritten);
