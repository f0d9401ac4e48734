#include "scraper/RunFailure.h"

#include "platform/ExpectedFailure.h"
#include "platform/HttpCli.h"
#include "platform/RetryAfter.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

bool TRunFailure::IsNotFound() const {
    // A bare 404 without the reason phrase keeps the pause: only the site's own "Not Found" answer
    // is known to be final.
    return httpStatus == 404 && message.contains(QStringLiteral("Not Found"));
}

QString FailureLine(TFailureCost cost, const EExpectedFailure& failure) {
    switch (cost) {
    case TFailureCost::Journal:
        return QStringLiteral(": Журнал сбора недоступен, работаем без него: ") + failure.Message();
    case TFailureCost::TeamComparison:
        return QStringLiteral(": Общая база недоступна, сравниваем с собственными выгрузками: ") + failure.Message();
    case TFailureCost::TeamDelivery:
        return QStringLiteral(": Общая база недоступна, выгрузка будет отправлена в неё при следующем запуске: ") +
               failure.Message();
    case TFailureCost::TeamPace:
        return QStringLiteral(": Общая база недоступна, соблюдаем только свой темп: ") + failure.Message();
    case TFailureCost::File:
        break;
    }
    return QStringLiteral(": Ошибка: ") + failure.Message();
}

int TRunFailure::PauseSeconds() const {
    if (!retryAfterSeconds || *retryAfterSeconds <= kErrorPauseSeconds)
        return kErrorPauseSeconds;
    return int(std::min<qint64>(*retryAfterSeconds, kLongestErrorPauseSeconds));
}

ERunFailure::ERunFailure(TRunFailure failure) : EExpectedFailure(failure.message), m_failure(std::move(failure)) {}

TRunFailure FailureOf(const std::exception& e) {
    if (const auto* run = dynamic_cast<const ERunFailure*>(&e))
        return run->Failure();
    if (const auto* http = dynamic_cast<const EHttpException*>(&e)) {
        // Below 100 the code is one of the client's own failures, not an answer of the site.
        const int code = http->ErrorCode();
        TRunFailure failure{http->Message(), code >= 100 ? code : 0, std::nullopt};
        // Only "too many requests" and "unavailable" say with Retry-After when the site will take
        // the page again; a date counts from the moment the answer is looked at, right after it came.
        if (code == 429 || code == 503)
            failure.retryAfterSeconds = RetryAfterSeconds(http->RetryAfter(), QDateTime::currentDateTimeUtc());
        return failure;
    }
    if (const auto* expected = dynamic_cast<const EExpectedFailure*>(&e))
        return {expected->Message(), 0, std::nullopt};
    return {QString::fromUtf8(e.what()), 0, std::nullopt};
}
