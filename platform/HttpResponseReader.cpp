/*
 * Parses an HTTP response incrementally: Feed takes bytes in whatever pieces the connection
 * delivers and runs them through a state machine. That machine goes from the status line through
 * the headers to a body that is fixed-length, chunked or read until close. It hands the status,
 * each header line and each body piece to m_sink as soon as they are complete, while a partial
 * line waits in m_line across calls. FeedEnd must follow the last Feed, when the connection
 * closes, to decide whether the response is whole. Every failure, including an oversized line or
 * header, is thrown as EHttpResponseError.
 */
#include "platform/HttpResponseReader.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace http {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only blanks and tabs are trimmed.
QByteArray TrimOws(const QByteArray& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s.at(b) == ' ' || s.at(b) == '\t'))
        ++b;
    while (e > b && (s.at(e - 1) == ' ' || s.at(e - 1) == '\t'))
        --e;
    return s.mid(b, e - b);
}

[[noreturn]] void Fail(const QString& why) {
    throw EHttpResponseError(why);
}

// One message for any close inside a chunked body, whichever chunk state was reached.
const QString kChunkedBodyCut = QStringLiteral("соединение закрылось посреди тела ответа, переданного частями");

// A piece of the response quoted in a message, read as the client reads header lines.
QString Shown(const QByteArray& bytes, qsizetype most) {
    // Latin-1 maps each byte to one character, so any bytes can be quoted; at most `most` of them
    // are shown.
    return QString::fromLatin1(bytes.left(most));
}

} // namespace

bool THttpResponseReader::TakeLine(const char*& p, const char* end, QByteArray& line) {
    // Status, header and trailer lines count toward kMaxHeaderBytes, newline included. Chunk-size
    // and chunk-end lines face only the per-line limit.
    const bool inHeader = m_state == TState::StatusLine || m_state == TState::Headers || m_state == TState::Trailers;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    const qsizetype take = stop - p;
    // The check runs before appending and counts only the bytes up to the newline. A long line
    // therefore fails even when it arrives spread over many Feed calls.
    if (m_line.size() + take > kMaxLineBytes)
        Fail(QStringLiteral("строка ответа длиннее %1 байт").arg(kMaxLineBytes));
    if (inHeader) {
        m_headerBytes += take + (nl ? 1 : 0);
        if (m_headerBytes > kMaxHeaderBytes)
            Fail(QStringLiteral("заголовок ответа больше %1 байт").arg(kMaxHeaderBytes));
    }
    m_line.append(p, take);
    p = nl ? nl + 1 : end;
    // With no newline yet, the piece stays in m_line for the next call.
    if (!nl)
        return false;
    // A bare LF also ends a line, and only one CR right before it is stripped.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    // The swap hands the line out without copying. The caller's old contents land in m_line and
    // are cleared.
    line.swap(m_line);
    m_line.clear();
    // A CR left inside a header line, or a NUL, fails.
    if (inHeader && (line.contains('\r') || line.contains('\0')))
        Fail(QStringLiteral("в строке заголовка лишний возврат каретки или нулевой байт"));
    return true;
}

void THttpResponseReader::Feed(const char* data, qsizetype size) {
    const char* p = data;
    const char* const end = data + size;
    // m_anyBytes lets FeedEnd tell a server that sent nothing from one that broke off inside the
    // status line.
    if (size > 0)
        m_anyBytes = true;
    QByteArray line;
    // The loop stops at Done, leaving any bytes after the response unread.
    while (p < end && m_state != TState::Done) {
        switch (m_state) {
        case TState::StatusLine:
            if (TakeLine(p, end, line))
                OnStatusLine(line);
            break;
        case TState::Headers:
            if (TakeLine(p, end, line)) {
                // The empty line ends the header, and OnHeaderEnd then picks the body mode.
                if (line.isEmpty())
                    OnHeaderEnd();
                else
                    OnHeaderLine(line);
            }
            break;
        case TState::FixedBody:
        case TState::ChunkData:
            TakeCountedBody(p, end);
            break;
        case TState::BodyUntilClose:
            TakeBodyUntilClose(p, end);
            break;
        case TState::ChunkSize:
            if (TakeLine(p, end, line))
                OnChunkSizeLine(line);
            break;
        case TState::ChunkDataEnd:
            if (TakeLine(p, end, line)) {
                // After a chunk's data only the line break that closes it may follow.
                if (!line.isEmpty())
                    Fail(QStringLiteral("за частью тела ответа нет перевода строки"));
                m_state = TState::ChunkSize;
            }
            break;
        case TState::Trailers:
            // Trailer lines are read but not passed on; the empty line ends the response.
            if (TakeLine(p, end, line) && line.isEmpty())
                m_state = TState::Done;
            break;
        case TState::Done:
            break;
        }
    }
}

void THttpResponseReader::TakeCountedBody(const char*& p, const char* end) {
    // Takes no more than what is left of the length. With 10 bytes left and 25 available, 10 go to
    // the sink, the state moves on, and the other 15 are read in the next state of the same loop.
    const auto n = static_cast<qsizetype>(std::min<std::uint64_t>(m_remaining, static_cast<std::uint64_t>(end - p)));
    m_remaining -= static_cast<std::uint64_t>(n);
    m_received += static_cast<std::uint64_t>(n);
    const char* chunk = p;
    p += n;
    if (m_remaining == 0)
        m_state = m_state == TState::FixedBody ? TState::Done : TState::ChunkDataEnd;
    m_sink.Body(chunk, n);
}

void THttpResponseReader::TakeBodyUntilClose(const char*& p, const char* end) {
    const char* chunk = p;
    // Every byte up to the close is body, so all of the input is taken.
    p = end;
    m_received += static_cast<std::uint64_t>(end - chunk);
    m_sink.Body(chunk, end - chunk);
}

void THttpResponseReader::FeedEnd() {
    // Fail never returns, so no case falls into the next one.
    switch (m_state) {
    case TState::StatusLine:
        if (!m_anyBytes)
            Fail(QStringLiteral("сервер закрыл соединение, не прислав ответа"));
        Fail(QStringLiteral("соединение закрылось посреди строки состояния"));
    case TState::Headers:
        Fail(QStringLiteral("соединение закрылось посреди заголовка ответа"));
    case TState::FixedBody:
        Fail(QStringLiteral("соединение закрылось после %1 из %2 байт тела ответа")
                 .arg(m_received)
                 .arg(m_contentLength));
    // Only a body without a length or chunking is ended by the close.
    case TState::BodyUntilClose:
        m_state = TState::Done;
        return;
    case TState::ChunkSize:
    case TState::ChunkData:
    case TState::ChunkDataEnd:
        Fail(kChunkedBodyCut);
    case TState::Trailers:
        // The last chunk arrived; only the empty line after it is missing, so the body is whole.
        if (m_line.isEmpty()) {
            m_state = TState::Done;
            return;
        }
        Fail(kChunkedBodyCut);
    case TState::Done:
        return;
    }
}

void THttpResponseReader::OnStatusLine(const QByteArray& line) {
    // "HTTP/" digits "." digits, one blank, three digits, then nothing or a blank and the reason.
    qsizetype i = 5;
    bool ok = line.startsWith("HTTP/");
    auto digits = [&] {
        const qsizetype from = i;
        while (i < line.size() && IsDigit(line.at(i)))
            ++i;
        return i > from;
    };
    // "HTTP/1.1 200 OK" reads "1", '.', "1" and stops on the blank; the next three places give
    // 200, the one after is a blank, and the reason is "OK". "HTTP/1.1 200" gives an empty reason.
    ok = ok && digits() && i < line.size() && line.at(i++) == '.' && digits();
    ok = ok && i + 4 <= line.size() && line.at(i) == ' ' && IsDigit(line.at(i + 1)) && IsDigit(line.at(i + 2)) &&
         IsDigit(line.at(i + 3));
    ok = ok && (i + 4 == line.size() || line.at(i + 4) == ' ');
    if (!ok)
        Fail(QStringLiteral("строка состояния \"%1\" не по протоколу HTTP").arg(Shown(line, 80)));
    // Builds the status from the three digits checked above.
    m_status = (line.at(i + 1) - '0') * 100 + (line.at(i + 2) - '0') * 10 + (line.at(i + 3) - '0');
    const QByteArray reason = i + 5 <= line.size() ? line.mid(i + 5) : QByteArray();
    m_state = TState::Headers;
    m_sink.StatusLine(line, m_status, reason);
}

void THttpResponseReader::OnHeaderLine(const QByteArray& line) {
    // A line that is not "name: value" means the response is garbled (or folded in the obsolete way);
    // taking it in would hand the body of something unknown to the crawl as a page.
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        Fail(QStringLiteral("в строке заголовка \"%1\" нет двоеточия").arg(Shown(line, 80)));
    if (colon == 0)
        Fail(QStringLiteral("у строки заголовка \"%1\" нет имени").arg(Shown(line, 80)));
    // Trimming and lower-casing serve only the matching; the sink gets the line as received.
    const QByteArray name = TrimOws(line.left(colon)).toLower();
    const QByteArray value = TrimOws(line.mid(colon + 1));
    if (name == "content-length") {
        // At most 18 digits keeps the value below the qint64 limit, so toLongLong cannot overflow,
        // and signs or blanks inside are refused. A repeated Content-Length is accepted only with
        // the same value.
        const bool valid = !value.isEmpty() && value.size() <= 18 && std::all_of(value.begin(), value.end(), IsDigit);
        if (!valid)
            Fail(QStringLiteral("Content-Length \"%1\" не число").arg(Shown(value, 40)));
        const qint64 length = value.toLongLong();
        if (m_contentLengthSeen && length != m_contentLength)
            Fail(QStringLiteral("в ответе две разные строки Content-Length"));
        m_contentLengthSeen = true;
        m_contentLength = length;
    } else if (name == "transfer-encoding") {
        // Only the last coding decides. "gzip, chunked" is chunked, while "chunked, gzip" is not
        // and is read until close. Without a comma, mid(0) is the whole value, and a later
        // Transfer-Encoding line overrides an earlier one.
        const qsizetype comma = value.lastIndexOf(',');
        m_transferEncodingSeen = true;
        m_chunked = TrimOws(value.mid(comma + 1)).toLower() == "chunked";
    }
    m_sink.HeaderLine(line);
}

void THttpResponseReader::OnHeaderEnd() {
    // 1xx, 204 and 304 responses end at the blank line with no body; a Content-Length of 0 below
    // does too.
    if ((m_status >= 100 && m_status < 200) || m_status == 204 || m_status == 304) {
        m_state = TState::Done;
    } else if (m_transferEncodingSeen) {
        // A transfer coding overrides any length; without "chunked" last, only the close ends it.
        m_state = m_chunked ? TState::ChunkSize : TState::BodyUntilClose;
    } else if (m_contentLengthSeen) {
        m_remaining = static_cast<std::uint64_t>(m_contentLength);
        m_state = m_contentLength == 0 ? TState::Done : TState::FixedBody;
    } else {
        m_state = TState::BodyUntilClose;
    }
}

void THttpResponseReader::OnChunkSizeLine(const QByteArray& line) {
    qsizetype i = 0;
    std::uint64_t size = 0;
    int significant = 0;
    // significant counts hex digits after leading zeros, and more than 15 are refused, which keeps
    // the size below 16^15 so it cannot overflow. Both "1a;ext" and "0000001a" give 26.
    while (i < line.size() && HexValue(line.at(i)) >= 0) {
        if (size != 0 || line.at(i) != '0')
            ++significant;
        if (significant > 15)
            Fail(QStringLiteral("размер части тела ответа слишком велик"));
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line.at(i)));
        ++i;
    }
    const QByteArray rest = TrimOws(line.mid(i));
    // A line with no hex digit at all, or with anything but a ';' extension after the digits as in
    // "1a x", fails.
    if (i == 0 || (!rest.isEmpty() && !rest.startsWith(';')))
        Fail(QStringLiteral("размер части тела ответа \"%1\" записан неверно").arg(Shown(line, 40)));
    // Size 0 marks the last chunk, and trailer lines follow until an empty one.
    if (size == 0) {
        m_state = TState::Trailers;
    } else {
        m_remaining = size;
        m_state = TState::ChunkData;
    }
}

} // namespace http
