#pragma once

#include "scraper/RunSettings.h"

// The whole command line, from its arguments to its exit status. The installed velmora-cli gives it
// the engine's own timings and nothing else; only the tests' own copy of the program shortens them.
int CliMain(int& argc, char* argv[], const TRunTimings& timings);
