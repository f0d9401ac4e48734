#pragma once

// The command line's exit statuses, as its help and the README list them.
enum TExitStatus : int {
    kExitResultWritten = 0,
    kExitNoResult = 1,      // nothing collected, or the result file could not be written
    kExitUsage = 2,         // the command line itself is wrong; nothing was asked of the site
    kExitTryLater = 75,     // EX_TEMPFAIL: --team-daily could not reach the team database; a timer tries again
    kExitHangUp = 129,      // SIGHUP: 128 + SIGHUP, the terminal closed
    kExitInterrupted = 130, // Ctrl-C: 128 + SIGINT, as a shell reports a process it interrupted
    kExitTerminated = 143,  // SIGTERM: 128 + SIGTERM
};
