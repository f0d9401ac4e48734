#include "cli/CliMain.h"

int main(int argc, char* argv[]) {
    // The engine's one second between cards and thirty seconds after an error, and --team-daily's
    // lease of a minute, whatever the environment holds: the program's politeness is no setting.
    return CliMain(argc, argv, TRunTimings{});
}
