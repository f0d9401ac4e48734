#include "scraper/RunFailure.h"

#include "platform/HttpCli.h"
#include "scraper/ResultFile.h"

bool TRunFailure::IsNotFound() const {
    // A bare 404 without the reason phrase keeps the pause: only the site's own "Not Found" answer
    // is known to be final.
    return httpStatus == 404 && message.contains(QStringLiteral("Not Found"));
}

TRunFailure FailureOf(const std::exception& e) {
    if (const auto* http = dynamic_cast<const EHttpException*>(&e)) {
        // Below 100 the code is one of the client's own failures, not an answer of the site.
        const int code = http->ErrorCode();
        return {http->Message(), code >= 100 ? code : 0};
    }
    if (const auto* file = dynamic_cast<const EResultFileError*>(&e))
        return {file->Message(), 0};
    return {QString::fromUtf8(e.what()), 0};
}
