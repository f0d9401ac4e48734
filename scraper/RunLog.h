#pragma once

#include "journal/JournalTypes.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// The time stamp that opens every log line: the locale's short date, a blank and its long time
// without a time zone; at midnight to the second the date stands alone.
QString LogTimeStamp(const QDateTime& at, const QLocale& locale);
// The time stamp of `at` (now by default) in the user's locale, directly followed by text (which
// brings its own ": ").
QString LogLine(const QString& text, const QDateTime& at = QDateTime::currentDateTime());
// "log-%d.txt" with the tick count printed as a signed 32-bit number.
QString LogFileName(quint32 tickCount);

// The log file's bytes: UTF-8, every line ended by CR LF, the last one too. A line that holds a line
// or paragraph break is split there, as a text view shows it, so the file reads as the window did.
QByteArray LogFileBytes(const QStringList& lines);
// Writes those bytes to `path`, replacing it; throws ERunFailure with the reason when it cannot.
void WriteLogFile(const QString& path, const QStringList& lines);

// The texts of the log are read back only here, so that rewording a line cannot silently break
// what depends on it elsewhere.

// Whether a log line reports a failure, which a quiet command line still shows.
bool IsFailureLine(const QString& line);

// The request a run was making when it broke off, as an older program kept it: only in its log
// lines. The last page the run began to load, the failures after that, and an error pause that had
// begun and not ended.
TPendingRequest PendingRequestOfLog(const QStringList& logLines);
