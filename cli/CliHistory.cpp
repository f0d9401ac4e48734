#include "cli/CliHistory.h"

#include "cli/CliOutput.h"
#include "cli/ExitStatus.h"
#include "journal/Journal.h"
#include "team/ConnInfo.h"
#include "team/TeamStore.h"
#include "team/TeamText.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

namespace {

// The fields every history line begins with; a line ends with "\n".
QStringList Fields(const QDateTime& startedAt, const QDateTime& deliveredAt, qint32 rows, qint32 newRows,
                   qint32 changedRows, const QString& sixth, const QString& seventh) {
    return {ListingTime(startedAt),
            ListingTime(deliveredAt),
            QString::number(rows),
            QString::number(newRows),
            QString::number(changedRows),
            sixth,
            seventh};
}

QString Line(const QStringList& fields) {
    return fields.join(u'\t') + u'\n';
}

QString HistoryLine(const TDeliveredRun& run) {
    // The count of closed cards comes last, so that a script that reads the first seven fields reads
    // them as before.
    return Line(Fields(run.startedAt, run.deliveredAt, run.rows, run.newRows, run.changedRows, run.csvPath, run.search)
                << QString::number(run.closedRows));
}

QString TeamHistoryLine(const TTeamRun& run) {
    // The search and who delivered it are a member's texts, as the team database holds them: shown
    // escaped, so that the line stays one line of its fields. The closed count last, as for this
    // computer's history.
    return Line(Fields(run.startedAt, run.deliveredAt, run.rows, run.newRows, run.changedRows,
                       TeamTextShown(run.search), TeamTextShown(run.by))
                << QString::number(run.closedRows));
}

} // namespace

int PrintHistory(const QString& search, std::FILE* out, std::FILE* err) {
    QString lines;
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
        for (const TDeliveredRun& run : journal->DeliveredRuns(search))
            lines += HistoryLine(run);
    } catch (const EJournalError& e) {
        WriteText(QStringLiteral("velmora-cli: ") + e.Message() + u'\n', err);
        return kExitNoResult;
    }
    WriteText(lines, out);
    return kExitResultWritten;
}

int PrintTeamHistory(const QString& search, const QString& conninfo, std::FILE* out, std::FILE* err) {
    QString lines;
    try {
        const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(conninfo);
        for (const TTeamRun& run : store->Runs(search))
            lines += TeamHistoryLine(run);
    } catch (const ETeamError& e) {
        WriteText(QStringLiteral("velmora-cli: the team database cannot be read: ") +
                      OneLineWithoutPassword(e.Message(), conninfo) + u'\n',
                  err);
        return kExitNoResult;
    }
    WriteText(lines, out);
    return kExitResultWritten;
}
