#pragma once

#include <QString>

#include <cstdio>

// velmora-cli --sync: pushes the deliveries that the journal keeps for the team database
// (`conninfo`), oldest first, passing over those the server refuses (see team/TeamSync.h), and those
// set aside unless `retrySetAside`. Says on `err` how many went, unless `quiet`; why some stay, always,
// in one line without a password; and each delivery set aside, a line each, with its run, its count of
// cards and the server's reason. Nothing kept: the server is not asked at all. Returns the exit status:
// 0 when nothing stays kept but what is set aside, 1 when something else does or the journal cannot be
// opened.
int SyncTeamDeliveries(const QString& conninfo, bool quiet, std::FILE* err, bool retrySetAside = false);
