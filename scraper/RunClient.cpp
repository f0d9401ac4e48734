/*
 * Builds, uses and tears down the run's HTTP client with its SSL context, response buffer and
 * cookie manager, all held in the shared objects. SetUp must come before Get, Body and Host, which
 * use those objects without checks. Abort may come from another thread, so it takes the lock that
 * also guards SetUp's hand-over of the client and Free's removal of it.
 */
#include "scraper/RunClient.h"

#include "platform/FileLocations.h"
#include "site/VelmoraSite.h"

#include <utility>

TRunClient::TRunClient(TObjects objects, TClientEvents& events, int timeoutSeconds)
    : m_objects(objects), m_events(events), m_timeoutSeconds(timeoutSeconds) {}

void TRunClient::SetUp() {
    auto http = std::make_unique<TSslHttpCli>();
    http->MultiThreaded = true;
    // Every response goes into this buffer; Get empties and rewinds it before each request, so
    // Body holds only the last response.
    std::unique_ptr<QBuffer>& stream = m_objects.responseStream;
    stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    http->RcvdStream = stream.get();
    http->Accept = QStringLiteral("text/html, */*");
    http->Timeout = m_timeoutSeconds;
    http->Agent = QString::fromLatin1(velmora_site::kUserAgent);

    std::unique_ptr<TSslContext>& ssl = m_objects.sslContext;
    ssl = std::make_unique<TSslContext>();
    // Started from the menu, the working directory is the user's home: an installed program finds its
    // own pair in its data directory.
    const TCredentialFiles credentials =
        FindCredentialFiles(QString::fromLatin1(velmora_site::kClientCertificateFile),
                            QString::fromLatin1(velmora_site::kClientKeyFile), ProgramDataDirectories());
    ssl->SslCertFile = credentials.certificate;
    ssl->SslPrivKeyFile = credentials.key;
    ssl->SslVerifyPeer = false;
    ssl->SslVersionMethod = TSslVersionMethod::sslV23_CLIENT;
    ssl->SslPassPhrase = QString::fromLatin1(velmora_site::kClientKeyPassPhrase);
    http->SslContext = ssl.get();

    m_objects.cookies = std::make_unique<TCookieMan>();

    TClientEvents& events = m_events;
    // The handlers capture the events by reference, so the events object must outlive the client.
    http->OnCookie = [&events](THttpCli& sender, const QString& data, bool& accept) {
        events.HttpCookie(sender, data, accept);
    };
    http->OnRequestHeaderBegin = [&events](THttpCli& sender) { events.HttpRequestHeaderBegin(sender); };
    http->OnBeforeHeaderSend = [&events](THttpCli& sender, const QString& method, QStringList& headers) {
        events.HttpBeforeHeaderSend(sender, method, headers);
    };

    // The client is published under the lock only once fully built, so Abort never sees a
    // half-set-up client.
    const std::lock_guard lock(m_objects.httpLock);
    m_objects.http = std::move(http);
}

void TRunClient::Free() {
    m_objects.cookies.reset();
    std::unique_ptr<TSslHttpCli> http;
    {
        const std::lock_guard lock(m_objects.httpLock);
        http = std::move(m_objects.http);
    }
    // The client's stream pointer is cleared before the buffer it points at is freed.
    if (http)
        http->RcvdStream = nullptr;
    m_objects.responseStream.reset();
    // The client goes before the SSL context it points to.
    http.reset();
    m_objects.sslContext.reset();
}

void TRunClient::Abort() {
    const std::lock_guard lock(m_objects.httpLock);
    if (m_objects.http)
        m_objects.http->Abort();
}

void TRunClient::Get(const QString& address, bool keepHeaders) {
    if (!keepHeaders)
        m_objects.customHeaders.clear();
    m_objects.http->URL = address;
    m_objects.responseStream->buffer().clear();
    m_objects.responseStream->seek(0);
    m_objects.http->Get();
}

const QByteArray& TRunClient::Body() const {
    return m_objects.responseStream->buffer();
}

QString TRunClient::Host() const {
    return m_objects.http->Hostname();
}
