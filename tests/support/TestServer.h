#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// A scripted HTTP(S) server for tests: listens on 127.0.0.1 on a port of the system's choosing,
// serves every connection on its own thread, answers each request target from a table of routes
// and records every raw request it receives.
namespace testsupport {

struct TRecordedRequest {
    QByteArray raw;    // everything received up to and including the empty line
    QByteArray target; // the second word of the request line
    std::chrono::steady_clock::time_point arrival;
    // When its connection was taken: before the TLS handshake, which a loaded machine may stretch.
    std::chrono::steady_clock::time_point accepted;
    bool clientCertificate = false;      // TLS only: the client presented a certificate
    QByteArray clientCertificateSubject; // its subject, one line, when it did
};

// One accepted connection, as a route's handler sees it.
class TTestConnection {
public:
    virtual ~TTestConnection() = default;
    virtual const QByteArray& Request() const = 0;
    // Sends bytes as they are; false when the client has gone or the server is stopping.
    virtual bool Write(const QByteArray& bytes) = 0;
    // Waits up to `ms` milliseconds; returns false early when the server is stopping.
    virtual bool Pause(int ms) = 0;
    // Keeps the connection open without sending anything until the server stops.
    virtual void GoSilent() = 0;
    // Ends the connection with a TCP reset instead of an orderly close.
    virtual void Reset() = 0;
    // Ends the connection with a plain TCP close, skipping TLS's close_notify as careless servers do.
    virtual void Drop() = 0;
};

using TTestHandler = std::function<void(TTestConnection&)>;

class TTestServer {
public:
    struct TOptions {
        bool tls = false;
        bool requestClientCertificate = false; // TLS only: ask for (and accept any) client certificate
    };

    TTestServer();
    explicit TTestServer(TOptions options);
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    quint16 Port() const;
    // An address on this server, e.g. Url("/a?b") or Url("/", "localhost").
    QString Url(const QString& pathAndQuery = QStringLiteral("/"),
                const QString& host = QStringLiteral("127.0.0.1")) const;

    // Answers the request target (path and query, as sent) with fixed bytes, then closes.
    void Route(const QByteArray& target, const QByteArray& rawResponse);
    // Lets a handler answer the request target; the connection is closed when it returns.
    void Route(const QByteArray& target, TTestHandler handler);
    // Answers every target without a route; by default "404 Not Found".
    void SetFallback(TTestHandler handler);

    std::vector<TRecordedRequest> Requests() const;
    std::size_t RequestCount() const;

    // Closes the listener and every open connection and waits for their threads; also done by the
    // destructor.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "statusLine", the header lines, "Content-Length", the empty line and the body.
QByteArray MakeResponse(const QByteArray& statusLine, const QByteArray& body = {},
                        const QList<QByteArray>& headers = {});

} // namespace testsupport
