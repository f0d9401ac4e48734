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

void Write(const QString& line, std::FILE* stream) {
    WriteText(QStringLiteral("velmora-cli: ") + line + u'\n', stream);
}

QString Deliveries(qint32 count) {
    return count == 1 ? QStringLiteral("1 delivery") : QStringLiteral("%1 deliveries").arg(count);
}

// What complete runs saw is named only when there was some: most pushes carry deliveries alone.
QString Pushed(qint32 deliveries, qint32 observations) {
    if (observations == 0)
        return Deliveries(deliveries);
    return Deliveries(deliveries) + (observations == 1 ? QStringLiteral(" and 1 observation")
                                                       : QStringLiteral(" and %1 observations").arg(observations));
}

} // namespace

int SyncTeamDeliveries(const QString& conninfo, bool quiet, std::FILE* err) {
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
        const qint32 kept = journal->TeamDeliveryCount() + journal->TeamObservationCount();
        if (kept == 0) {
            if (!quiet)
                Write(QStringLiteral("nothing to push to the team database"), err);
            return kExitResultWritten;
        }
        TTeamSyncOutcome outcome;
        try {
            const std::unique_ptr<TTeamStore> store = TTeamStore::Connect(conninfo);
            // A run that delivers while this pushes cannot have reached the server either: its delivery
            // goes too.
            for (TTeamSyncOutcome round = PushTeamDeliveries(*journal, *store);;
                 round = PushTeamDeliveries(*journal, *store)) {
                outcome.pushed += round.pushed;
                outcome.observationsPushed += round.observationsPushed;
                outcome.left = round.left;
                outcome.observationsLeft = round.observationsLeft;
                outcome.failure = round.failure;
                if (round.failure || round.left + round.observationsLeft == 0 ||
                    round.pushed + round.observationsPushed == 0)
                    break;
            }
        } catch (const ETeamError& e) {
            outcome.failure = e;
            outcome.left = journal->TeamDeliveryCount();
            outcome.observationsLeft = journal->TeamObservationCount();
        }
        const qint32 left = outcome.left + outcome.observationsLeft;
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
        if (left > 0) {
            Write(QStringLiteral("%1 still kept for the team database")
                      .arg(Pushed(outcome.left, outcome.observationsLeft)),
                  err);
            return kExitNoResult;
        }
    } catch (const EJournalError& e) {
        Write(e.Message(), err);
        return kExitNoResult;
    }
    return kExitResultWritten;
}
