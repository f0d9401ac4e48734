#pragma once

#include <QString>
#include <QStringList>

// The team database's libpq connection string, from the settings file (SettingsFilePath()), group
// [team], key team_database. Read as one string, commas included (QSettings would make a list of
// it), surrounding blanks and one pair of enclosing double quotes removed. Empty when the file or
// the key is missing: no team database.
QString TeamDatabaseSetting();

// Whether a team database's programs share the site's pace (key shared_pace of [team]): yes unless it
// says false (or 0, no, off), for a team whose members work from different places.
bool TeamSharedPaceSetting();

// How many days apart --team-daily runs a search in full, asking for every card so that the team sees
// cards change (key full_every_days of [team]): 0 runs only-new always; missing, or not a whole number
// of days, TTeamSearches::kFullEveryDays.
int TeamFullEveryDaysSetting();

// Who delivers, as the team's tables name it: $USER when set, else the account's name, then "@"
// and the host name.
QString TeamUserName();

// The hosts a team's search may be on: the site's own, www.velmora.ru, and those listed in hosts= of
// [team] (separated by commas or blanks), for a team that reaches the site through another name.
QStringList TeamSiteHosts();
