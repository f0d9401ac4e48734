#pragma once

#include <QString>

#include <exception>

// What went wrong in one attempt or in the run, as the run reports it.
struct TRunFailure {
    // The text that follows "ERROR_" in the log.
    QString message;
    // The status of an HTTP answer that refused the page; 0 for every other failure.
    int httpStatus = 0;

    // The site's "Not Found" will not change by waiting, so it is asked for again at once.
    bool IsNotFound() const;
};

// The one place where an error becomes its report.
TRunFailure FailureOf(const std::exception& e);
