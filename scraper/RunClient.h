#pragma once

#include "cookies/CookieMan.h"
#include "platform/HttpCli.h"
#include "platform/SslContext.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// The three handlers a run installs on its client, the worker's own: the cookie store's two and the
// one that adds the extra header lines. They run on the thread that sends the request.
class TClientEvents {
public:
    virtual ~TClientEvents() = default;
    virtual void HttpCookie(THttpCli& Sender, const QString& Data, bool& Accept) = 0;
    virtual void HttpRequestHeaderBegin(THttpCli& Sender) = 0;
    virtual void HttpBeforeHeaderSend(THttpCli& Sender, const QString& Method, QStringList& Headers) = 0;
};

// The run's HTTPS client as the site expects it: its settings and response stream, the TLS context
// with the client certificate, the cookie store, and the plumbing of the client's events to the
// worker. The objects stay the worker's own fields; this part makes them at the run's start, sends
// the requests on them and frees them at its end. The worker's lock guards the client itself, since
// a front end going away aborts it from the main thread while the worker may be making or freeing it.
class TRunClient {
public:
    // The worker's fields this part fills and empties.
    struct TObjects {
        std::unique_ptr<TSslHttpCli>& http;
        std::mutex& httpLock;
        std::unique_ptr<TSslContext>& sslContext;
        std::unique_ptr<TCookieMan>& cookies;
        std::unique_ptr<QBuffer>& responseStream;
        QStringList& customHeaders;
    };

    TRunClient(TObjects objects, TClientEvents& events, int timeoutSeconds);
    TRunClient(const TRunClient&) = delete;
    TRunClient& operator=(const TRunClient&) = delete;

    // Worker: the client with its response stream and settings, the TLS context attached to it, the
    // cookie store, then the three handlers; the client is there for an abort only once it is whole.
    void SetUp();
    // Worker: frees each object once, in the order the cookie store, the response stream, the client,
    // the TLS context. Harmless when nothing was set up.
    void Free();
    // Any thread: a request in progress gives up at once, as does the next one. Harmless without a client.
    void Abort();

    // Worker, between SetUp and Free: one GET for `address`, the extra header lines emptied first
    // unless `keepHeaders`, the body read from the start of the stream. Throws what the client throws.
    void Get(const QString& address, bool keepHeaders);
    // The body of the last response, byte for byte.
    const QByteArray& Body() const;
    // The host of the last request, after its redirects.
    QString Host() const;

private:
    TObjects m_objects;
    TClientEvents& m_events;
    int m_timeoutSeconds;
};
