#include "team/TeamSync.h"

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
            outcome.left = journal.TeamDeliveryCount();
            return outcome;
        }
        journal.RemoveTeamDelivery(delivery.tag.runId);
        ++outcome.pushed;
    }
    outcome.left = journal.TeamDeliveryCount();
    return outcome;
}
