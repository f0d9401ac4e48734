#pragma once

#include "platform/FileLocations.h"
#include "results/RowStatus.h"
#include "results/XlsxFile.h"
#include "scraper/ClosedJudge.h"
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
// the cards that left the search, the result's name, the CSV and the workbook with their lines, the
// delivery to the journal, and the push of it to the team database.
//
// Closed cards: a run that saw the whole search (every list page loaded with the list's vacancy
// items) and delivers, or ends with nothing new, is a complete run. Its judge says which delivered
// cards are closed; a run that would close more than half of the cards the search had open closes
// none and does not count as complete, since a page that lies is likelier than half a search filled
// overnight. Each closed card is reported to the user once, by the first run whose workbook shows it.
//
// Threads: StartTeam, WasDelivered and PushToTeam on the worker, outside any hand-over; StatusesOf,
// JudgeClosed, Export and RecordNothingNew on the main thread inside one, while the worker waits.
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
    void StartTeam(const QString& conninfo, const QString& journalPath, const QString& search, qint64 token = 0);
    // Each row's status against what earlier runs of the search delivered.
    QList<TRowStatus> StatusesOf(const QList<VacancyRow>& rows);
    // Whether an earlier run of the search delivered the card.
    bool WasDelivered(const QString& cardUrl);

    // Once the crawl came to its end: the closed cards the run reports, into `record` (once; later
    // calls keep the first judgement). Writes the guard's line when the run would close too many.
    void JudgeClosed(TRunRecord& record);
    // Writes `rows` as the CSV in the settings' directory under a free name, with their statuses
    // counted in `record` first; delivers them to the journal, which keeps the delivery for the team
    // and records a complete run; then writes the workbook beside it, with the closed cards the run
    // reports, and lets `view` open the one that stands. The closed cards count as reported, in the
    // journal and in `record`'s tally, once the workbook stands. Throws what the CSV's writing
    // throws; a workbook that fails costs a line.
    void Export(const QList<VacancyRow>& rows, const TRunSettings& settings, TRunRecord& record, TRunView& view);
    // A run that came to its end with nothing new, and nothing closed to report: it counts as a
    // complete run when it was judged one, and its record leaves the journal with it; what it saw is
    // kept for the team database with it.
    void RecordNothingNew(const TRunRecord& record);
    // After the export's hand-over, since the server may take its time and the window must not wait
    // for it: pushes what the export (or the nothing-new record) made for the team, once, with the
    // closed count its workbook reported. Nothing without a team database.
    void PushToTeam();

private:
    // Whose record judges which cards closed: the team's when it decides for this run, as for the
    // statuses, else the journal's, this user's own.
    TClosedJudge& ClosedJudge();
    // The delivery of the CSV at `path` into the journal, and what waits for the team; with
    // `complete`, the run counts as a complete run of its search.
    void Deliver(const QString& path, const QList<VacancyRow>& rows, const TRunTally& tally,
                 const TSearchObservation* complete);
    // The workbook beside the CSV `csvName` in `directory`, its line naming its full path when
    // `fullPath`, with the closed cards on a sheet of their own and the summary's sheets; the file to open: the
    // workbook, or the CSV when it failed (then `written` is false).
    QString WriteWorkbook(const QString& directory, const QString& csvName, bool fullPath,
                          const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses,
                          const QList<TClosedCard>& closed, TRunView& view, bool& written, const TXlsxSummary& summary);

    TRunJournal& m_journal;
    TLog m_log;
    TRunTeam m_team;
    // The documents folder when the default output went there instead of beside the program.
    QString m_fallbackDirectory;
    // What the team database is to hear of the run, made in the export's hand-over (or the nothing-new
    // one) and pushed by the worker after it: the delivery, and what a complete run saw.
    struct TTeamPush {
        std::optional<TTeamDelivery> delivery;
        std::optional<TTeamObservation> seen;
        bool kept = false; // whether the journal keeps them until the team has them
    };
    std::optional<TTeamPush> m_teamPush;
};
