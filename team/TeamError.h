#pragma once

#include "platform/ExpectedFailure.h"

// The team database cannot be reached, or refused what was asked of it (a schema it cannot use
// included), or a connection string cannot be read. The message is one line, libpq's text joined,
// with any password of the connection string removed: ready for a log line.
class ETeamError : public EExpectedFailure {
public:
    using EExpectedFailure::EExpectedFailure;
};
