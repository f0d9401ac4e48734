#pragma once

#include <QtGlobal>

// A run's hold on its search where another program may take the search over (a search claimed from the
// team's list): the run asks before every request and right before its delivery, and gives the search up
// at the first no, so that two programs never collect and deliver the same search at once.
//
// Threads: the worker's; whoever keeps the hold up to date does so from a thread of its own.
class TRunLease {
public:
    virtual ~TRunLease() = default;
    // Whether the run may send its next request. Never waits on a server: a request must not be held up
    // by the question.
    virtual bool Holds() = 0;
    // Whether the run may deliver now. May ask the server, since a delivery made after another program
    // took the search over would stand beside that program's.
    virtual bool HoldsForDelivery() = 0;
    // The fencing number of the claim: the delivery carries it, so that the team counts it as its run of
    // the search only while nobody has claimed the search since. 0: none.
    virtual qint64 Token() const { return 0; }
};
