#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// The time stamp that opens every log line: the locale's short date, a blank and its long time
// without a time zone; at midnight to the second the date stands alone.
QString LogTimeStamp(const QDateTime& at, const QLocale& locale);
// The time stamp of now in the user's locale, directly followed by text (which brings its own ": ").
QString LogLine(const QString& text);
// "log-%d.txt" with the tick count printed as a signed 32-bit number.
QString LogFileName(quint32 tickCount);

// The log file's bytes: UTF-8, every line ended by CR LF, the last one too. A line that holds a line
// or paragraph break is split there, as a text view shows it, so the file reads as the window did.
QByteArray LogFileBytes(const QStringList& lines);
// Writes those bytes to `path`, replacing it; false with the reason in `error` when it cannot.
bool WriteLogFile(const QString& path, const QStringList& lines, QString& error);
