#include "platform/HttpError.h"

EHttpException::EHttpException(const QString& message, int errorCode, const QString& retryAfter)
    : std::runtime_error(message.toStdString()), m_message(message), m_errorCode(errorCode), m_retryAfter(retryAfter) {}
