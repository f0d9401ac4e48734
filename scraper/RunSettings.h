#pragma once

// How long the run waits, and for how long it gives a silent server; the program keeps these, tests shorten them.
struct TRunTimings {
    int requestTimeoutSeconds = 120;
    int cardPaceMs = 1000;
    int errorPauseMs = 30000;
    int retryAfterSecondMs = 1000;
};
