#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// How long a Retry-After header value asks a client to wait, in whole seconds counted from `now`
// and rounded up, so that the wait never ends before the moment the site named. The value is
// either a number of seconds or an HTTP date in one of its three forms:
//   "Sun, 06 Nov 1994 08:49:37 GMT"   (the preferred one)
//   "Sunday, 06-Nov-94 08:49:37 GMT"  (the obsolete one; a year more than 50 years ahead is taken
//                                      from the century before)
//   "Sun Nov  6 08:49:37 1994"        (the C library's, in GMT)
// A date already past asks for 0; a number of seconds too large to hold asks for the largest
// value. Nothing for a value that is neither form, so a garbled header changes nothing.
std::optional<qint64> RetryAfterSeconds(const QString& value, const QDateTime& now);
