#pragma once

#include "journal/Journal.h"
#include "team/TeamStore.h"

#include <optional>

struct TTeamSyncOutcome {
    qint32 pushed = 0;                 // deliveries the team now holds that the journal kept for it
    qint32 left = 0;                   // deliveries still kept for the team database
    qint32 observationsPushed = 0;     // complete runs' observations likewise
    qint32 observationsLeft = 0;       // observations still kept
    std::optional<ETeamError> failure; // why the push stopped; none when nothing failed
};

// Pushes what the journal keeps for the team: its deliveries oldest first, then what its complete runs
// saw, oldest first; each is forgotten by the journal once the team holds it (one the team already had
// counts as pushed). Stops at the first push that fails, so the rest keep their order. A journal
// failure (EJournalError) passes through.
TTeamSyncOutcome PushTeamDeliveries(TJournal& journal, TTeamStore& store);
