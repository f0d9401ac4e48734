#pragma once

#include <QByteArrayView>
#include <QString>

// The text rules every part of the program shares. Positions handed to or returned by these
// helpers are 0-based QString indexes; "not found" is -1.
namespace text {

// Removes every character at or below U+0020 from both ends (not only white space).
QString Trim(const QString& s);

// Replaces every occurrence of `from`, case-sensitively, left to right, never searching again
// in what was put in. An empty `from` leaves the text unchanged.
QString ReplaceAll(const QString& s, const QString& from, const QString& to);

// Lower-cases the letters A to Z only; every other character stays as it is.
QString LowerAscii(const QString& s);

// True when a and b are equal once both are lower-cased by LowerAscii.
bool EqualsIgnoreAsciiCase(const QString& a, const QString& b);

// Case-sensitive search for the first occurrence of `needle` at or after `from`; -1 when none.
// An empty needle is found at `from` when `from` lies within 0..size.
qsizetype IndexOf(const QString& haystack, const QString& needle, qsizetype from = 0);

// UTF-8 bytes as text: each malformed byte becomes U+FFFD and decoding goes on behind it; a
// byte-order mark stays as U+FEFF wherever it stands, the first bytes included. Any piece of a
// body cut right behind one ASCII byte and right before another decodes to exactly the
// characters it covers in the whole body's text, which is what lets a page be read in pieces.
QString FromUtf8(QByteArrayView bytes);

} // namespace text
