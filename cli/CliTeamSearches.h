#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// velmora-cli --team-search-add: adds each search (a list address, checked already) to the team's list
// in the team database (`conninfo`), as added by this user; one already there stays as it was, and
// `err` says so. Returns the exit status: 1 when the team database cannot be reached or written, with
// "the team's searches cannot be changed: " and the reason, one line without a password, on `err` (the
// searches before the failure are added).
int AddTeamSearches(const QStringList& searches, const QString& conninfo, std::FILE* err);

// velmora-cli --team-search-remove: the same, taking each search off the list; one not there is no
// failure, and `err` says so.
int RemoveTeamSearches(const QStringList& searches, const QString& conninfo, std::FILE* err);

// velmora-cli --team-searches: the team's searches in the order they were added, one a line with its
// fields separated by a tab: the address, who added it, the start and end of the team's last complete
// run of it (yyyy-MM-dd hh:mm:ss, local time; empty when there has been none, the end empty too when
// that run delivered nothing), who ran it, and its state: "идёт: <user@host>" while a program holds it,
// else "ждёт" when the team has not collected it within TTeamSearches::kEveryHours, else "собран".
// Returns the exit status: 1 when the team database cannot be read, with "the team database cannot be
// read: " and the reason, one line without a password, on `err`.
int PrintTeamSearches(const QString& conninfo, std::FILE* out, std::FILE* err);
