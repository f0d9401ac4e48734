#pragma once

namespace team {

class TPgConnection;

// The version of the team's tables this program makes and reads.
constexpr int kSchemaVersion = 6;

// Reads the tables' version without a lock, so that a program stopped in the middle holds up nobody.
// Only when they need making or upgrading: makes the tables of a new database as version 1 and upgrades
// them step by step like an older one's, all in one transaction under an advisory lock, the version
// read again under it, so that two first users at once cannot collide and a failed step leaves the
// database as it was. A newer version is refused. Throws ETeamError.
void PrepareSchema(TPgConnection& conn);

} // namespace team
