// velmora-cli for the tests: the same program, whose card pace and error pause the environment may
// shorten (VELMORA_TEST_PACE_MS, VELMORA_TEST_PAUSE_MS), so that a whole run, a signal in a pause or
// a run's exit status takes a moment instead of minutes. Built with the tests only and never
// installed; the shipped velmora-cli reads neither variable.
#include "cli/CliMain.h"

#include <QtGlobal>

namespace {

void TakeTestMs(const char* name, int& ms) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (ok && value >= 0)
        ms = value;
}

} // namespace

int main(int argc, char* argv[]) {
    TRunTimings timings;
    TakeTestMs("VELMORA_TEST_PACE_MS", timings.cardPaceMs);
    TakeTestMs("VELMORA_TEST_PAUSE_MS", timings.errorPauseMs);
    return CliMain(argc, argv, timings);
}
