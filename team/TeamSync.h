#pragma once

#include "journal/Journal.h"
#include "team/TeamStore.h"

#include <optional>

// Pushes of its own that the server refused, after which a kept delivery or observation is set aside: it
// stays in the journal, and only a push that asks for the set-aside ones tries it again.
constexpr qint32 kSetAsideAfterFailures = 5;

inline bool SetAside(const TPushAttempts& attempts) {
    return attempts.failed >= kSetAsideAfterFailures;
}

struct TTeamSyncOutcome {
    qint32 pushed = 0;             // deliveries the team now holds that the journal kept for it
    qint32 left = 0;               // deliveries still kept for the team database, set aside or not
    qint32 observationsPushed = 0; // complete runs' observations likewise
    qint32 observationsLeft = 0;   // observations still kept
    // Pushes the server refused for what they carried this time: each is counted on its delivery or
    // observation, and the push went on with the next.
    qint32 refused = 0;
    std::optional<ETeamError> lastRefusal; // the server's words for the last of them
    qint32 setAside = 0;                   // deliveries and observations still kept that are set aside
    // Deliveries still kept whose runs have yet to count their closed cards: not pushed.
    qint32 notReady = 0;
    // Why the push stopped: the server went away, or was too busy to answer; the rest waits for a later
    // push. None when the push went through to the end.
    std::optional<ETeamError> failure;
};

// Pushes what the journal keeps for the team: its deliveries oldest first, then what its complete runs
// saw, oldest first; each is forgotten by the journal once the team holds it (one the team already had
// counts as pushed). One that the server refuses for what it carries (ETeamError::RefusedStatement) is
// counted on it and passed over, so that it never holds up the others; after kSetAsideAfterFailures of
// those it is set aside, and tried again only with `retrySetAside`. Any other failure means the server is
// away or busy: the push stops there, and nothing is counted on what it was pushing. A delivery whose run
// has yet to count its closed cards is not pushed, nor what that run saw. A journal failure
// (EJournalError) passes through.
TTeamSyncOutcome PushTeamDeliveries(TJournal& journal, TTeamStore& store, bool retrySetAside = false);
