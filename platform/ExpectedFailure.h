#pragma once

#include <QString>

#include <stdexcept>

// A failure the program expects and reports instead of crashing: a page the site refused, a journal
// or a result file the disk would not take. Every such failure in the core is one of these, so that
// the run can report any of them the same way; the message is ready for one log line.
class EExpectedFailure : public std::runtime_error {
public:
    explicit EExpectedFailure(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    // The message as given, every UTF-16 unit kept (what() holds it as UTF-8).
    QString Message() const { return m_message; }

private:
    QString m_message;
};
