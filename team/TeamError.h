#pragma once

#include "platform/ExpectedFailure.h"

#include <QByteArray>

#include <utility>

// The team database cannot be reached, or refused what was asked of it (a schema it cannot use
// included), or a connection string cannot be read. The message is one line, libpq's text joined,
// with any password of the connection string removed: ready for a log line.
class ETeamError : public EExpectedFailure {
public:
    // `sqlState`: the server's code for a statement it refused; empty when no statement was answered.
    explicit ETeamError(const QString& message, QByteArray sqlState = {})
        : EExpectedFailure(message), m_sqlState(std::move(sqlState)) {}

    QByteArray SqlState() const { return m_sqlState; }
    // Whether the server refused a statement for what the statement carried, so that sending it again
    // would meet the same answer. A statement that waited for a lock or ran out of time (55P03, 57014),
    // a transaction the server had to give up (40...), a server short of resources or going down (53...,
    // 57P.., 58...), and a lost connection are the moment's, not the statement's.
    bool RefusedStatement() const {
        if (m_sqlState.size() != 5)
            return false;
        if (m_sqlState == "55P03" || m_sqlState == "57014" || m_sqlState == "25P03")
            return false;
        for (const char* transient : {"08", "40", "53", "57", "58"})
            if (m_sqlState.startsWith(transient))
                return false;
        return true;
    }

private:
    QByteArray m_sqlState;
};

// The team database could not be reached, or the connection to it was lost on the way (the network, a
// server that is down or restarting, one that stopped answering): unlike a refusal (a password, a schema
// it cannot use, a statement it rejected), worth trying again a little later as it is.
class ETeamUnreachable final : public ETeamError {
public:
    using ETeamError::ETeamError;
};
