#include "team/TeamSync.h"

namespace {

void CountLeft(TJournal& journal, TTeamSyncOutcome& outcome) {
    outcome.left = journal.TeamDeliveryCount();
    outcome.observationsLeft = journal.TeamObservationCount();
}

} // namespace

TTeamSyncOutcome PushTeamDeliveries(TJournal& journal, TTeamStore& store) {
    TTeamSyncOutcome outcome;
    // A delivery made meanwhile waits for the next push. Another process pushing the same ones at once
    // does no harm: the team counts a run once, and forgetting a forgotten delivery does nothing.
    for (const TTeamDelivery& delivery : journal.TeamDeliveries()) {
        try {
            // False: the team had it from an earlier push that ended before the journal heard of it.
            store.Push(delivery);
        } catch (const ETeamError& e) {
            outcome.failure = e;
            CountLeft(journal, outcome);
            return outcome;
        }
        journal.RemoveTeamDelivery(delivery.tag.runId);
        ++outcome.pushed;
    }
    // After the deliveries: a card the team has never had delivered is not judged, so a run's own
    // cards should be the team's before what the run saw of them is.
    for (const TTeamObservation& observation : journal.TeamObservations()) {
        try {
            store.PushObservation(observation);
        } catch (const ETeamError& e) {
            outcome.failure = e;
            CountLeft(journal, outcome);
            return outcome;
        }
        journal.RemoveTeamObservation(observation.tag.runId);
        ++outcome.observationsPushed;
    }
    CountLeft(journal, outcome);
    return outcome;
}
