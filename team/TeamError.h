#pragma once

#include "platform/ExpectedFailure.h"

// The team database cannot be reached, or refused what was asked of it (a schema it cannot use
// included), or a connection string cannot be read. The message is one line, libpq's text joined,
// with any password of the connection string removed: ready for a log line.
class ETeamError : public EExpectedFailure {
public:
    using EExpectedFailure::EExpectedFailure;
};

// The team database could not be reached, or the connection to it was lost on the way (the network, a
// server that is down or restarting, one that stopped answering): unlike a refusal (a password, a schema
// it cannot use, a statement it rejected), worth trying again a little later as it is.
class ETeamUnreachable final : public ETeamError {
public:
    using ETeamError::ETeamError;
};
