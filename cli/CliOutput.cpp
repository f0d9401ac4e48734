/*
 * Encodes the command line's text as UTF-8 and writes it with a flush after each write, and
 * formats listing times in local time.
 */
#include "cli/CliOutput.h"

void WriteText(const QString& text, std::FILE* stream) {
    WriteBytes(text.toUtf8(), stream);
}

void WriteBytes(const QByteArray& bytes, std::FILE* stream) {
    // Writes exactly size() bytes, so a zero byte inside the text does not cut it short.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString ListingTime(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}
