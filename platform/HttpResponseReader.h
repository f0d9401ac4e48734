#pragma once

#include "platform/ExpectedFailure.h"

#include <QByteArray>

#include <cstdint>

namespace http {

// What the reader found in the bytes of a response, reported as soon as each piece is complete.
class THttpResponseSink {
public:
    virtual ~THttpResponseSink() = default;
    // The status line without its line break; `reason` is what follows the code and one blank.
    virtual void StatusLine(const QByteArray& line, int status, const QByteArray& reason) = 0;
    // One header line exactly as received, without its line break.
    virtual void HeaderLine(const QByteArray& line) = 0;
    // Body bytes with any chunked coding already removed.
    virtual void Body(const char* data, qsizetype size) = 0;
};

// A response that cannot be read: its message says what was wrong with it. The client gives it on as
// its own EHttpException, with the host in front.
class EHttpResponseError : public EExpectedFailure {
public:
    using EExpectedFailure::EExpectedFailure;
};

// A push parser for one HTTP/1.x response, fed the bytes as they arrive. It owns no socket, so it
// can be driven (and fuzzed) on its own. Every malformed or oversized input ends in
// EHttpResponseError; exceptions thrown by the sink pass through unchanged.
class THttpResponseReader {
public:
    // Lines longer than this, or a header larger than kMaxHeaderBytes, are refused so that a
    // hostile server cannot make the reader hold an endless line in memory.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qsizetype kMaxHeaderBytes = 1024 * 1024;

    explicit THttpResponseReader(THttpResponseSink& sink) : m_sink(sink) {}

    // Consumes received bytes. Bytes after the end of the response are ignored.
    void Feed(const char* data, qsizetype size);
    void Feed(const QByteArray& bytes) { Feed(bytes.constData(), bytes.size()); }
    // The connection was closed by the server: ends a body read until close, and is an error
    // anywhere else before the response is complete.
    void FeedEnd();

    bool Done() const { return m_state == TState::Done; }
    bool HeaderComplete() const { return m_state != TState::StatusLine && m_state != TState::Headers; }
    int Status() const { return m_status; }

private:
    enum class TState {
        StatusLine,
        Headers,
        FixedBody,
        BodyUntilClose,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        Done
    };

    bool TakeLine(const char*& p, const char* end, QByteArray& line);
    void OnStatusLine(const QByteArray& line);
    void OnHeaderLine(const QByteArray& line);
    void OnHeaderEnd();
    void OnChunkSizeLine(const QByteArray& line);
    // Hands the body bytes at `p` to the sink: up to the length still due, or all when the body runs
    // until the connection closes.
    void TakeCountedBody(const char*& p, const char* end);
    void TakeBodyUntilClose(const char*& p, const char* end);

    THttpResponseSink& m_sink;
    TState m_state = TState::StatusLine;
    QByteArray m_line;
    qsizetype m_headerBytes = 0;
    int m_status = 0;
    qint64 m_contentLength = -1;
    bool m_contentLengthSeen = false;
    bool m_chunked = false;
    bool m_transferEncodingSeen = false;
    bool m_anyBytes = false;
    std::uint64_t m_remaining = 0;
    std::uint64_t m_received = 0;
};

} // namespace http
