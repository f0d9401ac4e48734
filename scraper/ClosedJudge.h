#pragma once

#include "journal/JournalTypes.h"

// Whoever's record says which of a search's delivered cards have closed, given what a complete run
// saw: this user's journal, or a record that a team shares, as for the statuses of the rows. The run
// weighs the answer itself (a run that would close too much closes nothing) and reports each closed
// card to its user once, by the journal's own list of what was reported.
class TClosedJudge {
public:
    virtual ~TClosedJudge() = default;
    // Which delivered cards of `seen`'s search would be closed were `seen` counted as a complete run
    // (ordered by their last sight, then by their place in that run's lists), and how many the search
    // had open before it. Nothing is recorded; a record that cannot be read closes nothing.
    virtual TClosedVerdict JudgeClosed(const TSearchObservation& seen) = 0;
};
