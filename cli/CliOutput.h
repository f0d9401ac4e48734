#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdio>

// What the command line's commands print, in UTF-8 and flushed at once: a line is out before whatever
// follows it can go wrong, and in order with what other threads print.
void WriteText(const QString& text, std::FILE* stream);
void WriteBytes(const QByteArray& bytes, std::FILE* stream);

// A time as the command line's listings print it, local and to the second; empty for none.
QString ListingTime(const QDateTime& time);
