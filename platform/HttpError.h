#pragma once

#include "platform/ExpectedFailure.h"

#include <QString>

// Apart from the client, so that the address and TLS set-up code, which need no sockets, fail the
// client's way.

// The number an EHttpException carries: the status code for a refused response, otherwise one of
// these.
enum THttpErrorCode : int {
    httperrAborted = 1,    // Abort() was called
    httperrTimeout = 2,    // no progress for Timeout seconds
    httperrConnect = 3,    // name resolution or TCP connection failed
    httperrTls = 4,        // TLS set-up (certificate, key) or handshake failed
    httperrProtocol = 5,   // the response could not be read, or the connection broke while reading it
    httperrStream = 6,     // the body could not be written into RcvdStream
    httperrBadRequest = 7, // the address or a header line cannot be sent
};

// A failed request: the reason phrase of a status of 400 or more, "Request aborted on timeout",
// a connection / TLS failure naming the host, or an address that cannot be requested.
class EHttpException : public EExpectedFailure {
public:
    EHttpException(const QString& message, int errorCode, const QString& retryAfter = QString());
    int ErrorCode() const { return m_errorCode; }
    // The Retry-After value of the answer that refused the page, as the site wrote it (trimmed);
    // empty when the answer had none, and for every failure that was not an answer.
    QString RetryAfter() const { return m_retryAfter; }

private:
    int m_errorCode;
    QString m_retryAfter;
};
