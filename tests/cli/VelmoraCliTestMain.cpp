// velmora-cli for the tests: the same program, whose card pace and error pause the environment may
// shorten (VELMORA_TEST_PACE_MS, VELMORA_TEST_PAUSE_MS), and --team-daily's lease, its renewals and the
// time a run goes on without one (VELMORA_TEST_LEASE_MS, VELMORA_TEST_LEASE_RENEW_MS,
// VELMORA_TEST_LEASE_GIVE_UP_MS), so that a whole run, a signal in a pause, a run's exit status or a
// lease left to expire takes a moment instead of minutes. Built with the tests only and never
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
    TakeTestMs("VELMORA_TEST_LEASE_MS", timings.leaseMs);
    TakeTestMs("VELMORA_TEST_LEASE_RENEW_MS", timings.leaseRenewMs);
    TakeTestMs("VELMORA_TEST_LEASE_GIVE_UP_MS", timings.leaseGiveUpMs);
    return CliMain(argc, argv, timings);
}
