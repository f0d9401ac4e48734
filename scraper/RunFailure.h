#pragma once

#include "platform/ExpectedFailure.h"

#include <QString>

#include <exception>
#include <optional>

// What went wrong in one attempt or in the run, as the run reports it.
struct TRunFailure {
    // The text that follows "ERROR_" in the log.
    QString message;
    // The status of an HTTP answer that refused the page; 0 for every other failure.
    int httpStatus = 0;
    // How long a 429 or 503 answer asked to wait (its Retry-After), in seconds; nothing for every
    // other failure.
    std::optional<qint64> retryAfterSeconds;

    // The site's "Not Found" will not change by waiting, so it is asked for again at once.
    bool IsNotFound() const;
    // The error pause after this failure, in seconds: the usual 30, or longer when the site asked for
    // longer, though never more than 15 minutes, so that a run does not sit still for an hour on one
    // answer.
    int PauseSeconds() const;
};

// The usual error pause and the longest one a site's Retry-After can make of it, in seconds.
constexpr int kErrorPauseSeconds = 30;
constexpr int kLongestErrorPauseSeconds = 15 * 60;

// An expected failure of the run's own making (a file it cannot write, a list page that came empty),
// carrying what the run reports of it: the run's one way of saying that something went wrong, in the
// family of the client's EHttpException and the journal's and result files' errors.
class ERunFailure : public EExpectedFailure {
public:
    explicit ERunFailure(TRunFailure failure);
    const TRunFailure& Failure() const { return m_failure; }

private:
    TRunFailure m_failure;
};

// The one place where an error becomes its report.
TRunFailure FailureOf(const std::exception& e);
