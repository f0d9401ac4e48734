#pragma once

#include "scraper/RunFailure.h"
#include "scraper/RunSettings.h"

#include <optional>

// The length of an error pause of `seconds` as the run waits it, in milliseconds: tests shorten the usual
// pause and each second of a longer one the site asked for.
int ErrorPauseMs(const TRunTimings& timings, int seconds);

// The pause after a failure, as the run keeps it: the failure that `result` reports, how long the
// pause it asks for lasts on the front end's timer, and whether that pause is what holds the worker.
// A pause the user or a soft block started, and any resume or stop, take its place: only the error
// pause is the timer's to end.
//
// Threads: Failed on the worker right before the report's hand-over; the rest on the main thread,
// inside that hand-over or in the user's commands.
class TErrorPause {
public:
    explicit TErrorPause(const TRunTimings& timings);

    // A failure is about to be reported.
    void Failed(const TRunFailure& failure) { m_failure = failure; }
    const TRunFailure& Failure() const { return m_failure; }
    // The pause the reported failure asks for, in seconds; none for the site's "Not Found", which is
    // asked for again at once.
    std::optional<int> SecondsAfterFailure() const;

    // An error pause of `seconds` begins: its length on the front end's timer, as ErrorPauseMs.
    int Arm(int seconds);
    // The length the last Arm gave.
    int PauseMs() const { return m_pauseMs; }
    // The armed pause now holds the worker.
    void Hold() { m_holds = true; }
    // Something else pauses or lets the worker go on.
    void Release() { m_holds = false; }
    // Whether the worker, if it is paused, is held by an error pause.
    bool Holds() const { return m_holds; }

private:
    TRunTimings m_timings;
    TRunFailure m_failure;
    int m_pauseMs = 0;
    bool m_holds = false;
};
