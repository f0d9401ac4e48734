#pragma once

#include "team/TeamError.h"

#include <QString>

#include <optional>

// Why libpq cannot read `conninfo` as a connection string (its reason on one line, the string's
// password removed); none when it can.
std::optional<ETeamError> ConnInfoFailure(const QString& conninfo);

// Whether the connection string names a password (password=..., or user:password@ in a URI).
bool ConnInfoHoldsPassword(const QString& conninfo);

// A message of libpq (or of the program about the connection) for one log line: its lines joined by
// one blank, trimmed, and the connection string's password, if any, removed wherever it shows.
QString OneLineWithoutPassword(const QString& message, const QString& conninfo);
