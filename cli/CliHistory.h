#pragma once

#include <QString>

#include <cstdio>

// velmora-cli --history: the runs that delivered a result, newest first, one a line with its fields
// separated by a tab: start and end (yyyy-MM-dd hh:mm:ss, local time), rows, new rows, changed rows,
// the CSV's full path and the search's address. `search` limits it to one search (empty: every
// search's). Reads the journal the runs write; returns the exit status: 1 when it cannot be opened,
// with the reason on `err`.
int PrintHistory(const QString& search, std::FILE* out, std::FILE* err);
