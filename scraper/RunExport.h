#pragma once

#include "platform/FileLocations.h"
#include "results/RowStatus.h"
#include "scraper/RunJournal.h"
#include "scraper/RunRecord.h"
#include "scraper/RunSettings.h"
#include "scraper/RunTeam.h"
#include "scraper/RunView.h"
#include "site/VacancyRow.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// What the run delivers and what earlier deliveries say of it: the statuses of its rows and the cards
// an only-new run leaves out (the team's record of the search when it has one, else the journal's),
// the result's name, the CSV and the workbook with their lines, the delivery to the journal, and the
// push of it to the team database.
//
// Threads: StartTeam, WasDelivered and PushToTeam on the worker, outside any hand-over; StatusesOf
// and Export on the main thread inside one, while the worker waits.
class TRunExport {
public:
    // Adds one line to the run's log on the main thread; the text brings its own ": ".
    using TLog = std::function<void(const QString& text)>;

    // `output` is where the worker puts its files by itself; the team's lines go to `teamReport`,
    // from whichever thread meets them.
    TRunExport(TRunJournal& journal, TLog log, TRunTeam::TReport teamReport, const TOutputDirectory& output);
    TRunExport(const TRunExport&) = delete;
    TRunExport& operator=(const TRunExport&) = delete;

    // "results-YYYYMMDDhhmmss.csv" for a result written at `at`, or the next free second's stamp when
    // a front end has had that name written already; the name is then taken too. Null `taken`: no
    // such rule.
    static QString FreeResultName(const QDateTime& at, QSet<QString>* taken);

    // The team's share in the run, as TRunTeam::Start.
    void StartTeam(const QString& conninfo, const QString& journalPath, const QString& search);
    // Each row's status against what earlier runs of the search delivered.
    QList<TRowStatus> StatusesOf(const QList<VacancyRow>& rows);
    // Whether an earlier run of the search delivered the card.
    bool WasDelivered(const QString& cardUrl);

    // Writes `rows` as the CSV in the settings' directory under a free name, with their statuses
    // counted in `record` first; delivers them to the journal, which keeps the delivery for the team;
    // then writes the workbook beside it and lets `view` open the one that stands. Throws what the
    // CSV's writing throws; a workbook that fails costs a line.
    void Export(const QList<VacancyRow>& rows, const TRunSettings& settings, TRunRecord& record, TRunView& view);
    // After the export's hand-over, since the server may take its time and the window must not wait
    // for it: pushes the delivery the export made for the team, once. Nothing without one.
    void PushToTeam();

private:
    // The delivery of the CSV at `path` into the journal, and what waits for the team.
    void Deliver(const QString& path, const QList<VacancyRow>& rows, const TRunTally& tally);
    // The workbook beside the CSV `csvName` in `directory`, its line naming its full path when
    // `fullPath`; the file to open: the workbook, or the CSV when it failed.
    QString WriteWorkbook(const QString& directory, const QString& csvName, bool fullPath,
                          const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses, TRunView& view);

    TRunJournal& m_journal;
    TLog m_log;
    TRunTeam m_team;
    // The documents folder when the default output went there instead of beside the program.
    QString m_fallbackDirectory;
    // A delivery for the team database, made in the export's hand-over and pushed by the worker after it.
    struct TTeamPush {
        TTeamDelivery delivery;
        bool kept = false; // whether the journal keeps it until the team has it
    };
    std::optional<TTeamPush> m_teamPush;
};
