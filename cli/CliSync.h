#pragma once

#include <QString>

#include <cstdio>

// velmora-cli --sync: pushes the deliveries that the journal keeps for the team database
// (`conninfo`), oldest first. Says on `err` how many went, unless `quiet`; why some stay, always,
// in one line without a password. Nothing kept: the server is not asked at all. Returns the exit
// status: 0 when nothing stays kept, 1 when something does or the journal cannot be opened.
int SyncTeamDeliveries(const QString& conninfo, bool quiet, std::FILE* err);
