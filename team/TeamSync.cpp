#include "team/TeamSync.h"

#include <QSet>

namespace {

void CountLeft(TJournal& journal, TTeamSyncOutcome& outcome) {
    const QList<TTeamDelivery> deliveries = journal.TeamDeliveries();
    const QList<TTeamObservation> observations = journal.TeamObservations();
    outcome.left = qint32(deliveries.size());
    outcome.observationsLeft = qint32(observations.size());
    outcome.setAside = 0;
    outcome.notReady = 0;
    for (const TTeamDelivery& delivery : deliveries) {
        outcome.setAside += SetAside(delivery.attempts) ? 1 : 0;
        outcome.notReady += delivery.pushable ? 0 : 1;
    }
    for (const TTeamObservation& observation : observations)
        outcome.setAside += SetAside(observation.attempts) ? 1 : 0;
}

// Pushes one kept item: whether the pass goes on. A refusal of its own is counted on it.
template <typename TPush, typename TFail> bool PushOne(TPush&& push, TFail&& fail, TTeamSyncOutcome& outcome) {
    try {
        push();
    } catch (const ETeamError& e) {
        if (!e.RefusedStatement()) {
            outcome.failure = e;
            return false;
        }
        fail(e.Message());
        ++outcome.refused;
        outcome.lastRefusal = e;
    }
    return true;
}

} // namespace

TTeamSyncOutcome PushTeamDeliveries(TJournal& journal, TTeamStore& store, bool retrySetAside) {
    TTeamSyncOutcome outcome;
    // A delivery made meanwhile waits for the next push. Another process pushing the same ones at once
    // does no harm: the team counts a run once, and forgetting a forgotten delivery does nothing.
    QSet<QString> waiting;
    for (const TTeamDelivery& delivery : journal.TeamDeliveries()) {
        if (!delivery.pushable || (SetAside(delivery.attempts) && !retrySetAside)) {
            waiting.insert(delivery.tag.runId);
            continue;
        }
        const QString& runId = delivery.tag.runId;
        bool went = false;
        const bool goOn = PushOne(
            [&] {
                // False: the team had it from an earlier push that ended before the journal heard of it.
                store.Push(delivery);
                went = true;
            },
            [&](const QString& reason) { journal.FailTeamDelivery(runId, reason); }, outcome);
        if (!goOn) {
            CountLeft(journal, outcome);
            return outcome;
        }
        if (went) {
            journal.RemoveTeamDelivery(runId);
            ++outcome.pushed;
        } else {
            waiting.insert(runId);
        }
    }
    // After the deliveries: a card the team has never had delivered is not judged, so a run's own
    // cards should be the team's before what the run saw of them is; what a run saw whose delivery still
    // waits waits with it.
    for (const TTeamObservation& observation : journal.TeamObservations()) {
        const QString& runId = observation.tag.runId;
        if (waiting.contains(runId) || (SetAside(observation.attempts) && !retrySetAside))
            continue;
        bool went = false;
        const bool goOn = PushOne(
            [&] {
                store.PushObservation(observation);
                went = true;
            },
            [&](const QString& reason) { journal.FailTeamObservation(runId, reason); }, outcome);
        if (!goOn)
            break;
        if (went) {
            journal.RemoveTeamObservation(runId);
            ++outcome.observationsPushed;
        }
    }
    CountLeft(journal, outcome);
    return outcome;
}
