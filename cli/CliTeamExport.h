#pragma once

#include "cli/CliOptions.h"
#include "platform/FileLocations.h"

#include <cstdio>

// velmora-cli --team-export: each search of `options` written from the team database's record
// (scraper/TeamExport.h), one after another, as a run writes its files: the path of each file on
// `out`, the log lines on `err` (only the failures when quiet) and in a log file beside the files.
// `output` is the program's default folder, to tell whether the files went to the documents folder in
// its place. Returns the exit status: 1 when the team database cannot be read (its reason, one line
// without a password, on `err`; nothing more is written from then on), or when a search wrote no
// result file without it being a search with nothing new.
int ExportTeamSearches(const TCliOptions& options, const TOutputDirectory& output, std::FILE* err, std::FILE* out);
