#pragma once

#include <QString>

#include <cstdio>

// velmora-cli --history: the runs that delivered a result, newest first, one a line with its fields
// separated by a tab: start and end (yyyy-MM-dd hh:mm:ss, local time), rows, new rows, changed rows,
// the CSV's full path, the search's address and the cards the run reported closed. `search` limits it to one search
// (empty: every search's). Reads the journal the runs write; returns the exit status: 1 when it cannot be opened, with
// the reason on `err`.
int PrintHistory(const QString& search, std::FILE* out, std::FILE* err);

// velmora-cli --history --team: the team database's delivered runs (`conninfo`), newest first, in
// the same way, with who delivered each in place of the CSV's path: start, end, rows, new, changed,
// the address and "user@host". Returns the exit status: 1 when the team database cannot be read,
// with the reason, one line without a password, on `err`.
int PrintTeamHistory(const QString& search, const QString& conninfo, std::FILE* out, std::FILE* err);
