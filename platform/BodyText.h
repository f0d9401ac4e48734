#pragma once

#include <QByteArrayView>
#include <QString>

class QIODevice;

// The first `count` bytes of the stream, one character per byte in Latin-1 (our stand-in for the
// desktop's 8-bit code page). No stream gives an empty text; the count is clamped to the stream's
// size; the stream is read from its start.
QString StreamToString(QIODevice* stream, qint32 count);

// The bytes behind an 8-bit text read as UTF-8: malformed input becomes U+FFFD, and a byte-order
// mark at the start stays as U+FEFF.
QString DecodeBodyText(const QString& ansiText);

// The same text straight from the body's bytes. Latin-1 gives every byte back unchanged, so this
// equals the two steps above without the intermediate text, which for a large page costs twice
// the body's size.
QString DecodeBodyBytes(QByteArrayView body);
