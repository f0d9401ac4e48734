#pragma once

#include "platform/ExpectedFailure.h"

#include <QString>

#include <exception>
#include <optional>

// The engine's failure report: the one place that says where a failure becomes a log line.
//
// Every failure reaches the engine as an EExpectedFailure (platform/ExpectedFailure.h), whichever
// part of the program it comes from, its message ready to follow a lead-in. It becomes a log line
// in one of two ways:
// - It fails an attempt at a page, or ends the run's stages (a result file that cannot be written
//   among them): FailureOf below makes it the run's TRunFailure, `result` becomes "ERROR_" and the
//   message, and ReportResult's error branch logs ": Ошибка: " with `result` and starts the error
//   pause (none after the site's "Not Found"). A page's attempts go on, a run's stages end.
// - It costs the run a part, and the run goes on without it and without a pause: FailureLine below
//   makes its one line, by what it cost (TFailureCost). The parts that meet such failures (the
//   journal session, the team's share, the export's workbook, the worker's log files) word them
//   through it and nowhere else.
// The stop and the front end going away are no failures: they unwind past all of this.

// What a failure cost the run when the run goes on: each has a line of its own.
enum class TFailureCost {
    Journal,        // the journal: the run goes on without one, and says so once
    TeamComparison, // the team's record: the run compares with its own deliveries; once a run
    TeamDelivery,   // the team database: the delivery waits for the next start; once a run
    TeamPace,       // the team's shared pace: the run keeps only its own until the database answers again
    File,           // a file beside the result (the workbook, a log file)
};

// The log line's text for a failure of `cost`, from its ": " on.
QString FailureLine(TFailureCost cost, const EExpectedFailure& failure);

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

// A failure of an attempt or of the run's stages as the run reports it: an expected failure's message,
// with the site's status and Retry-After for a refused page; any other exception (a fault of the
// program's own) by its what().
TRunFailure FailureOf(const std::exception& e);
