#pragma once

#include <QString>

#include <stdexcept>

// A failure the program expects and reports instead of crashing: a page the site refused, a journal
// or a result file the disk would not take. Every such failure in the core is one of these, so that
// the run can report any of them the same way:
// - thrown: EExpectedFailure or a class of its own derived from it (the client's EHttpException and
//   its reader's EHttpResponseError, EJournalError, EResultFileError, ETeamError, the run's
//   ERunFailure);
// - held, where a failure is kept to be told later rather than thrown (a push that stopped half-way,
//   a journal that was dropped, a connection string checked before use): std::optional of that
//   class, empty when nothing failed. No bool, null or error string stands for a failure.
// The message is ready for one log line, and Russian like the rest of the log; a library's own text
// (libpq's, SQLite's, curl's, Qt's errorString()) may follow a Russian lead-in. Where a failure
// becomes a log line is said in one place, the engine's failure report (scraper/RunFailure.h).
//
// Not failures, and deliberately not std::exception, so that no handler of failures takes them: the
// user's stop (TRunStopped, which ends the crawl) and the front end going away (TThreadAbandoned,
// which ends the worker's thread) are unwinds.
class EExpectedFailure : public std::runtime_error {
public:
    explicit EExpectedFailure(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    // The message as given, every UTF-16 unit kept (what() holds it as UTF-8).
    QString Message() const { return m_message; }

private:
    QString m_message;
};
