/*
 * Builds the exception that carries a message, an error code and a Retry-After value.
 */
#include "platform/HttpError.h"

EHttpException::EHttpException(const QString& message, int errorCode, const QString& retryAfter)
    : EExpectedFailure(message), m_errorCode(errorCode), m_retryAfter(retryAfter) {}
