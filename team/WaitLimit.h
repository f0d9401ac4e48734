#pragma once

namespace team {

// How long one call may wait for the server: TTeamStore::kMaxWaitMs unless a test has made it
// shorter, so that a test can see the limit at work without waiting it out.
int WaitLimitMs();
void SetWaitLimitForTests(int ms);

} // namespace team
