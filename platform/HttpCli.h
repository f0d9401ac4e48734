#pragma once

#include "platform/HttpError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class TSslContext;

// What a client tells about the response it is reading. The cookie store needs no more than this,
// so it can be driven by the real client or by a plain fake in tests.
class THttpHeaderView {
public:
    virtual ~THttpHeaderView() = default;
    virtual QString Proxy() const = 0;
    // The address of the current request; replaced by the new address when a redirect is followed.
    virtual QString Location() const = 0;
    // Host of the current request; changes as soon as a Location line naming another host is read.
    virtual QString Hostname() const = 0;
    // Status line first, then every header line ("Name: value") of the response being read.
    virtual const QStringList& RcvdHeader() const = 0;
    // Grows by one whenever RcvdHeader is emptied (a new request, a followed redirect), so a reader
    // can tell a new response from more lines of the same one.
    virtual quint64 RcvdHeaderSerial() const = 0;
};

// A synchronous HTTP/1.0 client: Get() runs on the calling thread and fires the events there.
// libcurl is only the transport (resolve, TCP, TLS); the request and the response are ours, so the
// header lines go out exactly in the order the site expects.
class THttpCli : public THttpHeaderView {
public:
    THttpCli();
    ~THttpCli() override;
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    // --- settings ---
    QString URL;
    QString Accept;
    QString Agent;
    int Timeout = 30; // seconds without progress before a request is given up
    bool MultiThreaded = false;
    QIODevice* RcvdStream = nullptr;   // not owned; receives the body from its current position
    TSslContext* SslContext = nullptr; // not owned; needed for https addresses
    QString Cookie;                    // sent as "Cookie: <value>" when not empty
    QString ProxySetting;              // always empty here; read through Proxy()

    // --- state of the request in hand ---
    QString Proxy() const override { return ProxySetting; }
    QString Location() const override;
    QString Hostname() const override;
    const QStringList& RcvdHeader() const override;
    quint64 RcvdHeaderSerial() const override;
    int StatusCode() const;

    // --- events, fired on the thread that calls Get() ---
    // Once per Set-Cookie line, right after it was appended to RcvdHeader.
    std::function<void(THttpCli& sender, const QString& data, bool& accept)> OnCookie;
    // Once per request (redirects included), before any header line is built.
    std::function<void(THttpCli& sender)> OnRequestHeaderBegin;
    // Once per request after the standard lines are built; appended lines go out after them.
    std::function<void(THttpCli& sender, const QString& method, QStringList& headers)> OnBeforeHeaderSend;

    // Sends a GET for URL, follows up to 5 redirects and returns when the final response is in
    // RcvdStream. Raises EHttpException on failure.
    void Get();

    // Safe from any thread: makes a Get() in progress (or the next one) raise within a second.
    void Abort();

    // Redirects followed by one Get() at most; the response to one more is delivered as the page.
    static constexpr int kMaxRedirects = 5;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The HTTPS-capable client; https addresses use SslContext.
class TSslHttpCli : public THttpCli {
public:
    using THttpCli::THttpCli;
};
