/*
 * Pushes what the journal keeps for the team database and reports the result as an exit status. It
 * opens the journal first, and only if it holds deliveries or observations does it connect to the
 * team store. It then pushes in rounds and adds each round's counts into one outcome. After that
 * it lists each set-aside item and writes a summary. A journal error at any step ends in exit
 * status 1.
 */
#include "cli/CliSync.h"

#include "cli/CliOutput.h"
#include "cli/ExitStatus.h"
#include "journal/Journal.h"
#include "team/ConnInfo.h"
#include "team/TeamStore.h"
#include "team/TeamSync.h"

#include <QByteArray>

#include <memory>

namespace {

// Every message to err goes through here: the program's prefix in front and a line feed at the
// end.
void Write(const QString& line, std::FILE* stream) {
    WriteText(QStringLiteral("velmora-cli: ") + line + u'\n', stream);
}

// For example, 1 gives "1 delivery", while 0 and 3 give "0 deliveries" and "3 deliveries".
QString Deliveries(qint32 count) {
    return count == 1 ? QStringLiteral("1 delivery") : QStringLiteral("%1 deliveries").arg(count);
}

// What complete runs saw is named only when there was some: most pushes carry deliveries alone.
QString Pushed(qint32 deliveries, qint32 observations) {
    // For example, (2, 0) gives "2 deliveries" and (2, 3) gives "2 deliveries and 3 observations".
    if (observations == 0)
        return Deliveries(deliveries);
    return Deliveries(deliveries) + (observations == 1 ? QStringLiteral(" and 1 observation")
                                                       : QStringLiteral(" and %1 observations").arg(observations));
}

// Each delivery and observation set aside, a line each: the run (its id, its search, when it was
// delivered), its count of cards and the server's reason.
void ListSetAside(TJournal& journal, std::FILE* err) {
    // SetAside decides which items are listed from each one's attempts; the rest are skipped. The
    // caller lists them even when quiet.
    for (const TTeamDelivery& delivery : journal.TeamDeliveries()) {
        if (!SetAside(delivery.attempts))
            continue;
        Write(QStringLiteral("set aside after %1 refusals: delivery %2 of %3 at %4, %5 cards: %6")
                  .arg(QString::number(delivery.attempts.failed), delivery.tag.runId, delivery.run.search,
                       ListingTime(delivery.run.deliveredAt), QString::number(delivery.rows.size()),
                       delivery.attempts.reason),
              err);
    }
    for (const TTeamObservation& observation : journal.TeamObservations()) {
        if (!SetAside(observation.attempts))
            continue;
        Write(QStringLiteral("set aside after %1 refusals: observation %2 of %3 at %4, %5 cards: %6")
                  .arg(QString::number(observation.attempts.failed), observation.tag.runId, observation.search,
                       ListingTime(observation.startedAt), QString::number(observation.seen.size()),
                       observation.attempts.reason),
              err);
    }
}

} // namespace

int SyncTeamDeliveries(const QString& conninfo, bool quiet, std::FILE* err, bool retrySetAside) {
    try {
        // The journal is opened before any connection, so a journal that cannot be opened never
        // reaches the server; its EJournalError goes to the outer catch and gives exit status 1.
        const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
        const qint32 kept = journal->TeamDeliveryCount() + journal->TeamObservationCount();
        // With nothing kept, the result is 0 and the server is never contacted.
        if (kept == 0) {
            if (!quiet)
                Write(QStringLiteral("nothing to push to the team database"), err);
            return kExitResultWritten;
        }
        // The pushed and refused counts add up over the rounds, while left, setAside, notReady and
        // failure take the last round's values, since they describe the state after it.
        TTeamSyncOutcome outcome;
        try {
            const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(conninfo);
            // A run that delivers while this pushes cannot have reached the server either: its delivery
            // goes too. A round that met a refusal ends it, so that no push is refused twice in one go.
            for (TTeamSyncOutcome round = PushTeamDeliveries(*journal, *store, retrySetAside);;
                 round = PushTeamDeliveries(*journal, *store, retrySetAside)) {
                outcome.pushed += round.pushed;
                outcome.observationsPushed += round.observationsPushed;
                outcome.refused += round.refused;
                // A later round without a refusal does not clear one met earlier, so the summary
                // can still name it.
                if (round.lastRefusal)
                    outcome.lastRefusal = round.lastRefusal;
                outcome.left = round.left;
                outcome.observationsLeft = round.observationsLeft;
                outcome.setAside = round.setAside;
                outcome.notReady = round.notReady;
                outcome.failure = round.failure;
                // The loop also stops when a round pushes nothing, so items that round passed over
                // cannot keep it turning.
                if (round.failure || round.refused > 0 || round.left + round.observationsLeft == 0 ||
                    round.pushed + round.observationsPushed == 0)
                    break;
            }
        } catch (const ETeamError& e) {
            // When the connection or a push throws, the counts still kept are read again from the
            // journal. The pushed counts of earlier rounds stay in the summary.
            outcome.failure = e;
            outcome.left = journal->TeamDeliveryCount();
            outcome.observationsLeft = journal->TeamObservationCount();
        }
        // Set-aside items are listed before any summary, whether or not a failure happened and
        // even when quiet.
        ListSetAside(*journal, err);
        const qint32 left = outcome.left + outcome.observationsLeft;
        // The failure line is written even when quiet, and the password is removed from the
        // reason.
        if (outcome.failure) {
            Write(QStringLiteral("%1 pushed to the team database, %2 still kept: %3")
                      .arg(Pushed(outcome.pushed, outcome.observationsPushed), QString::number(left),
                           OneLineWithoutPassword(outcome.failure->Message(), conninfo)),
                  err);
            return kExitNoResult;
        }
        if (!quiet)
            Write(QStringLiteral("%1 pushed to the team database")
                      .arg(Pushed(outcome.pushed, outcome.observationsPushed)),
                  err);
        // What is set aside waits for the user, who has its lines above; the rest is to go yet.
        if (left > outcome.setAside) {
            // For example, with 5 still kept and 2 set aside, this line is written and the result
            // is 1; with 2 kept and both set aside, it falls through to 0. The counts shown
            // include the set-aside items.
            QString line = QStringLiteral("%1 still kept for the team database")
                               .arg(Pushed(outcome.left, outcome.observationsLeft));
            // The refusal count and the latest refusal's reason are added only when some round met
            // a refusal.
            if (outcome.lastRefusal)
                line += QStringLiteral(", %1 refused: %2")
                            .arg(QString::number(outcome.refused),
                                 OneLineWithoutPassword(outcome.lastRefusal->Message(), conninfo));
            Write(line, err);
            return kExitNoResult;
        }
    } catch (const EJournalError& e) {
        Write(e.Message(), err);
        return kExitNoResult;
    }
    // This is reached only when nothing stays kept except what is set aside.
    return kExitResultWritten;
}
