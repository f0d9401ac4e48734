#pragma once

namespace team {

class TPgConnection;

// The version of the team's tables this program makes and reads.
constexpr int kSchemaVersion = 5;

// Makes the tables of a new database as version 1 and upgrades them step by step like an older one's,
// all in one transaction under an advisory lock, so that two first users at once cannot collide and a
// failed step leaves the database as it was; a newer version is refused. Throws ETeamError.
void PrepareSchema(TPgConnection& conn);

} // namespace team
