/*
 * Implements the team-search commands: add, remove and list. Add and remove share ChangeEach,
 * which applies one change per search over a single connection and notes on err each search the
 * change left as it was. Listing builds all its lines before writing any of them. Any team-store
 * error becomes exit status 1, with the reason on one line and the password removed.
 */
#include "cli/CliTeamSearches.h"

#include "cli/CliOutput.h"
#include "cli/ExitStatus.h"
#include "team/ConnInfo.h"
#include "team/TeamSearches.h"
#include "team/TeamSettings.h"
#include "team/TeamText.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

namespace {

// A program holding the search comes before its due state, so a held search shows its holder even
// when due.
QString State(const TTeamSearch& search) {
    if (!search.heldBy.isEmpty())
        return QStringLiteral("идёт: ") + TeamTextShown(search.heldBy);
    return search.due ? QStringLiteral("ждёт") : QStringLiteral("собран");
}

// Every text of it is a member's, as the team database holds it: shown escaped, it stays one line of
// six fields.
QString Line(const TTeamSearch& search) {
    // The fields, in order: address, who added it, last start, last end, last runner, state, last
    // full run.
    return QStringList{TeamTextShown(search.search), TeamTextShown(search.addedBy), ListingTime(search.lastStart),
                       ListingTime(search.lastEnd),  TeamTextShown(search.lastBy),  State(search),
                       ListingTime(search.lastFull)}
               .join(u'\t') +
           u'\n';
}

// It returns kExitNoResult, so callers can return its result directly.
int Failed(const QString& lead, const ETeamError& e, const QString& conninfo, std::FILE* err) {
    WriteText(QStringLiteral("velmora-cli: ") + lead + QStringLiteral(": ") +
                  OneLineWithoutPassword(e.Message(), conninfo) + u'\n',
              err);
    return kExitNoResult;
}

// Each search in turn: `change` says whether it changed anything; `unchanged` what to say when not.
int ChangeEach(const QStringList& searches, const QString& conninfo, std::FILE* err,
               const std::function<bool(TTeamSearches&, const QString&)>& change, const QString& unchanged) {
    try {
        const std::unique_ptr<TTeamSearches> team = TTeamSearches::Connect(conninfo);
        // A search left unchanged is no failure and the status stays 0. An error partway stops the
        // loop, and the changes already made stay.
        for (const QString& search : searches) {
            if (!change(*team, search))
                WriteText(QStringLiteral("velmora-cli: %1: %2\n").arg(unchanged, TeamTextShown(search)), err);
        }
    } catch (const ETeamError& e) {
        return Failed(QStringLiteral("the team's searches cannot be changed"), e, conninfo, err);
    }
    return kExitResultWritten;
}

} // namespace

int AddTeamSearches(const QStringList& searches, const QString& conninfo, std::FILE* err) {
    // The user name is read once and used for every search.
    const QString by = TeamUserName();
    return ChangeEach(
        searches, conninfo, err, [&](TTeamSearches& team, const QString& search) { return team.Add(search, by); },
        QStringLiteral("already among the team's searches"));
}

int RemoveTeamSearches(const QStringList& searches, const QString& conninfo, std::FILE* err) {
    return ChangeEach(
        searches, conninfo, err, [](TTeamSearches& team, const QString& search) { return team.Remove(search); },
        QStringLiteral("not among the team's searches"));
}

int PrintTeamSearches(const QString& conninfo, std::FILE* out, std::FILE* err) {
    QString lines;
    try {
        // The lines are gathered before anything is written, so a read that fails partway writes
        // nothing to out.
        for (const TTeamSearch& search : TTeamSearches::Connect(conninfo)->List())
            lines += Line(search);
    } catch (const ETeamError& e) {
        return Failed(QStringLiteral("the team database cannot be read"), e, conninfo, err);
    }
    WriteText(lines, out);
    return kExitResultWritten;
}
