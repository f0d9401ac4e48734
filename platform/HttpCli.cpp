/*
 * Carries out an HTTP GET, using libcurl only to open the connection. Connect makes the TCP
 * connection and, for TLS, the handshake; Exchange then sends the request bytes itself and feeds
 * what comes back to a THttpResponseReader, which calls back into Impl for the status, each header
 * line and the body. Get runs this once per hop: it resets the per-request state, follows Location
 * answers up to kMaxRedirects, and cuts the stream back so only the last response's body stays.
 * Abort and the idle time-out are checked between short socket polls and in libcurl's progress
 * callback, and end the request with an EHttpException.
 */
#include "platform/HttpCli.h"

#include "platform/CurlHandle.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponseReader.h"
#include "platform/SslContext.h"
#include "text/TextRules.h"

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include <poll.h>

namespace http {

namespace {

struct CurlGlobal {
    // SIGPIPE is ignored only while it still has its default action, so a handler the process set
    // itself is left in place.
    CurlGlobal() {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

} // namespace

void EnsureCurlReady() {
    // A function-local static is built once even when several threads call first, and libcurl is
    // cleaned up at program exit.
    static CurlGlobal global;
}

} // namespace http

using namespace http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPollSliceMs = 250; // how often a wait looks at Abort() and the time-out

bool IsRedirectStatus(int status) {
    return status >= 300 && status < 400;
}

// Puts the stream back to `pos`, dropping what a redirect response wrote after it.
void CutStream(QIODevice* stream, qint64 pos) {
    if (!stream)
        return;
    // A buffer is truncated in place, and a file is flushed first so that its size counts every
    // written byte; any other device only seeks back, and what it already holds stays.
    if (auto* buffer = qobject_cast<QBuffer*>(stream)) {
        if (buffer->buffer().size() > pos)
            buffer->buffer().truncate(pos);
    } else if (auto* file = qobject_cast<QFileDevice*>(stream)) {
        file->flush();
        if (file->size() > pos)
            file->resize(pos);
    }
    stream->seek(pos);
}

// The host a redirect leads to. An address that cannot be requested keeps the current host: the
// redirect fails with its reason when it is followed, not while its header line is read.
QString HostOf(const QString& redirectTo, const QString& current) {
    try {
        return ParseAddress(redirectTo).host;
    } catch (const EHttpException&) {
        return current;
    }
}

QString CurlDetail(CURLcode code, const char* errorBuffer) {
    // The error buffer holds libcurl's message for the last call, which is more specific than the
    // generic text for the code, so it wins when set.
    return errorBuffer && errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer).trimmed()
                                         : QString::fromLatin1(curl_easy_strerror(code));
}

bool IsTlsFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

} // namespace

struct THttpCli::Impl final : THttpResponseSink {
    explicit Impl(THttpCli& owner) : q(owner) {}

    THttpCli& q;
    QString location;
    QString hostname;
    QStringList rcvdHeader;
    // Bumped by ClearHeader for each hop, so a caller can tell one received header set from the
    // next through RcvdHeaderSerial.
    quint64 serial = 0;
    int status = 0;
    // Atomic so that Abort can set it while a request runs on another thread; StopDue sets it back
    // to false as it acts on it, so one Abort ends one request.
    std::atomic<bool> abortRequested{false};

    // --- the request in hand ---
    QString requestUrl;
    QString reason;
    // The first Retry-After value of the response in hand.
    std::optional<QString> retryAfter;
    QString redirectTo;
    bool mayFollow = false;
    // Reset after every chunk sent or received, so the time-out limits silence rather than the
    // whole request.
    Clock::time_point lastProgress;
    // Once set it stays until Get starts the next request, so every later check throws the same
    // way.
    enum class TStop { None, Aborted, Timeout } stop = TStop::None;
    QString credentialError;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void ClearHeader() {
        rcvdHeader.clear();
        ++serial;
    }

    void Progress() { lastProgress = Clock::now(); }

    // Notes why the request has to end now, if it has to; safe to call from libcurl's callbacks.
    bool StopDue() {
        if (stop != TStop::None)
            return true;
        if (abortRequested.exchange(false))
            stop = TStop::Aborted;
        else if (q.Timeout > 0 && Clock::now() - lastProgress >= std::chrono::seconds(q.Timeout))
            stop = TStop::Timeout;
        return stop != TStop::None;
    }

    [[noreturn]] void ThrowStop() const {
        if (stop == TStop::Timeout)
            throw EHttpException(QStringLiteral("Request aborted on timeout"), httperrTimeout);
        throw EHttpException(QStringLiteral("Запрос прерван"), httperrAborted);
    }

    void CheckStop() {
        if (StopDue())
            ThrowStop();
    }

    // Waits until the socket is ready, looking at Abort() and the time-out between short polls.
    void WaitSocket(curl_socket_t fd, short events, const TAddress& address) {
        for (;;) {
            CheckStop();
            int slice = kPollSliceMs;
            if (q.Timeout > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    lastProgress + std::chrono::seconds(q.Timeout) - Clock::now());
                // The poll never sleeps past the time-out. With 120 ms left the slice is 121 ms;
                // once the time-out has passed the slice is 1 ms, so the next loop's CheckStop
                // throws. The 250 ms cap keeps an Abort noticed quickly.
                slice = static_cast<int>(std::clamp<qint64>(left.count() + 1, 1, kPollSliceMs));
            }
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, slice);
            if (r > 0)
                return;
            if (r < 0 && errno != EINTR)
                throw EHttpException(QStringLiteral("Ошибка ожидания соединения с %1: %2")
                                         .arg(address.host, QString::fromLocal8Bit(std::strerror(errno))),
                                     httperrConnect);
        }
    }

    static int OnCurlProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // Returning non-zero makes libcurl abort the connect, which Connect then reports as the
        // stop noted here.
        return static_cast<Impl*>(self)->StopDue() ? 1 : 0;
    }

    static CURLcode OnCurlSslContext(CURL*, void* sslCtx, void* self) {
        auto* d = static_cast<Impl*>(self);
        // An exception must not unwind through libcurl's C frames, so the credential error is
        // stored and a TLS error code is returned instead.
        try {
            d->q.SslContext->InstallCredentials(static_cast<SSL_CTX*>(sslCtx));
        } catch (const EHttpException& e) {
            d->credentialError = e.Message();
        } catch (const std::exception& e) {
            d->credentialError = QString::fromLocal8Bit(e.what());
        }
        return d->credentialError.isEmpty() ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    }

    CurlEasyPtr Connect(const TAddress& address);
    void Exchange(const TAddress& address, const QByteArray& request);

    // --- THttpResponseSink ---
    void StatusLine(const QByteArray& line, int code, const QByteArray& reasonPhrase) override {
        status = code;
        reason = QString::fromLatin1(reasonPhrase);
        rcvdHeader.append(QString::fromLatin1(line));
    }

    void HeaderLine(const QByteArray& raw) override {
        const QString line = QString::fromLatin1(raw);
        rcvdHeader.append(line);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line with no name before a colon is kept in the header list but not interpreted.
        if (colon <= 0)
            return;
        const QString name = text::Trim(line.left(colon));
        if (text::EqualsIgnoreAsciiCase(name, QStringLiteral("Set-Cookie"))) {
            if (q.OnCookie) {
                bool accept = true;
                q.OnCookie(q, text::Trim(line.mid(colon + 1)), accept);
            }
        } else if (text::EqualsIgnoreAsciiCase(name, QStringLiteral("Retry-After"))) {
            if (!retryAfter)
                retryAfter = text::Trim(line.mid(colon + 1));
        } else if (text::EqualsIgnoreAsciiCase(name, QStringLiteral("Location"))) {
            const QString value = text::Trim(line.mid(colon + 1));
            // A Location is followed only on a 3xx answer and only while redirects are still
            // allowed; otherwise redirectTo stays empty and Get ends with this response.
            if (!mayFollow || !IsRedirectStatus(status) || value.isEmpty())
                return;
            redirectTo = ResolveLocation(requestUrl, value);
            location = redirectTo;
            // A relative Location keeps the current host name; only a Location that names a host
            // changes it.
            if (LocationNamesHost(value))
                hostname = HostOf(redirectTo, hostname);
        }
    }

    void Body(const char* data, qsizetype size) override {
        if (!q.RcvdStream || size == 0)
            return;
        // A short write stops the request at once, so a partly written body is never taken for the
        // whole.
        if (q.RcvdStream->write(data, size) != size)
            throw EHttpException(QStringLiteral("Не удалось записать тело ответа: %1").arg(q.RcvdStream->errorString()),
                                 httperrStream);
    }
};

CurlEasyPtr THttpCli::Impl::Connect(const TAddress& address) {
    EnsureCurlReady();
    CurlEasyPtr h(curl_easy_init());
    if (!h)
        throw EHttpException(QStringLiteral("Не удалось подготовить соединение с %1").arg(address.host),
                             httperrConnect);
    // Cleared for each connection so that a message left by an earlier request is not reported for
    // this one.
    errorBuffer[0] = '\0';
    credentialError.clear();
    const QByteArray transportUrl = address.TransportUrl();
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, transportUrl.constData());
    // CONNECT_ONLY makes curl_easy_perform stop after the connection and any TLS handshake; the
    // request itself goes out through curl_easy_send in Exchange.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Progress reports have to be on for the transfer callback to run during the connect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnCurlProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (q.Timeout > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(q.Timeout) * 1000L);
    if (address.IsTls()) {
        const bool verify = q.SslContext ? q.SslContext->SslVerifyPeer : true;
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
        if (q.SslContext) {
            curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnCurlSslContext);
            curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
        }
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        Progress();
        return h;
    }
    // An abort or time-out noted by the progress callback is reported as such, not as the
    // connection error libcurl returns for it.
    if (stop != TStop::None)
        ThrowStop();
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        stop = TStop::Timeout;
        ThrowStop();
    }
    // Checked before the TLS codes: a credential failure surfaces as CURLE_SSL_CERTPROBLEM, which
    // would otherwise get the generic handshake message.
    if (!credentialError.isEmpty())
        throw EHttpException(QStringLiteral("Не удалось настроить TLS для %1: %2").arg(address.host, credentialError),
                             httperrTls);
    const QString detail = CurlDetail(rc, errorBuffer);
    if (IsTlsFailure(rc))
        throw EHttpException(QStringLiteral("Не удалось установить TLS-соединение с %1: %2").arg(address.host, detail),
                             httperrTls);
    if (rc == CURLE_COULDNT_RESOLVE_HOST)
        throw EHttpException(QStringLiteral("Не удалось найти адрес узла %1: %2").arg(address.host, detail),
                             httperrConnect);
    throw EHttpException(
        QStringLiteral("Не удалось соединиться с %1, порт %2: %3").arg(address.host).arg(address.port).arg(detail),
        httperrConnect);
}

void THttpCli::Impl::Exchange(const TAddress& address, const QByteArray& request) {
    CurlEasyPtr h = Connect(address);
    curl_socket_t fd = CURL_SOCKET_BAD;
    // The raw socket is needed so it can be polled between non-blocking sends and receives.
    if (curl_easy_getinfo(h.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        throw EHttpException(QStringLiteral("Соединение с %1 потеряно").arg(address.host), httperrConnect);

    qsizetype sent = 0;
    // curl_easy_send may take only part of the request, or none at all with CURLE_AGAIN, so the
    // loop resumes at the first unsent byte once the socket is writable.
    while (sent < request.size()) {
        CheckStop();
        size_t n = 0;
        errorBuffer[0] = '\0';
        const CURLcode rc =
            curl_easy_send(h.get(), request.constData() + sent, static_cast<size_t>(request.size() - sent), &n);
        if (rc == CURLE_AGAIN) {
            WaitSocket(fd, POLLOUT, address);
            continue;
        }
        if (rc != CURLE_OK)
            throw EHttpException(
                QStringLiteral("Не удалось отправить запрос на %1: %2").arg(address.host, CurlDetail(rc, errorBuffer)),
                httperrProtocol);
        sent += static_cast<qsizetype>(n);
        Progress();
    }

    THttpResponseReader reader(*this);
    char buffer[64 * 1024];
    try {
        while (!reader.Done()) {
            CheckStop();
            size_t n = 0;
            errorBuffer[0] = '\0';
            const CURLcode rc = curl_easy_recv(h.get(), buffer, sizeof buffer, &n);
            if (rc == CURLE_AGAIN) {
                WaitSocket(fd, POLLIN, address);
                continue;
            }
            if (rc != CURLE_OK)
                throw EHttpException(QStringLiteral("Не удалось получить ответ от %1: %2")
                                         .arg(address.host, CurlDetail(rc, errorBuffer)),
                                     httperrProtocol);
            Progress();
            // Zero bytes means the peer closed the connection, and FeedEnd tells the reader so.
            if (n == 0)
                reader.FeedEnd();
            else
                reader.Feed(buffer, static_cast<qsizetype>(n));
        }
    } catch (const EHttpResponseError& e) {
        throw EHttpException(QStringLiteral("Неверный ответ от %1: %2").arg(address.host, e.Message()),
                             httperrProtocol);
    }
}

THttpCli::THttpCli() : d(std::make_unique<Impl>(*this)) {
    EnsureCurlReady();
}

THttpCli::~THttpCli() = default;

QString THttpCli::Location() const {
    return d->location;
}
QString THttpCli::Hostname() const {
    return d->hostname;
}
const QStringList& THttpCli::RcvdHeader() const {
    return d->rcvdHeader;
}
quint64 THttpCli::RcvdHeaderSerial() const {
    return d->serial;
}
int THttpCli::StatusCode() const {
    return d->status;
}

void THttpCli::Abort() {
    d->abortRequested.store(true);
}

void THttpCli::Get() {
    // A stop left from the previous request is cleared and the idle clock starts now; an Abort
    // made before Get is still pending and ends the request here.
    d->stop = Impl::TStop::None;
    d->Progress();
    d->CheckStop();
    // The stream's position before the first hop; every redirect's body is cut back to it.
    const qint64 start = RcvdStream ? RcvdStream->pos() : 0;
    QString url = URL;
    for (int redirects = 0;; ++redirects) {
        const TAddress address = ParseAddress(url);
        d->ClearHeader();
        d->status = 0;
        d->reason.clear();
        d->retryAfter.reset();
        d->redirectTo.clear();
        d->requestUrl = url;
        d->location = url;
        d->hostname = address.host;
        // On the last allowed hop Location is ignored, so a further redirect ends Get with its 3xx
        // status and no exception.
        d->mayFollow = redirects < kMaxRedirects;

        if (OnRequestHeaderBegin)
            OnRequestHeaderBegin(*this);
        QStringList lines = BuildRequestLines(address, Accept, Agent, Cookie);
        if (OnBeforeHeaderSend)
            OnBeforeHeaderSend(*this, QStringLiteral("GET"), lines);
        const auto request = SerializeRequest(lines);
        // Serialising fails when a header line, possibly altered by OnBeforeHeaderSend, holds a
        // line break.
        if (!request)
            throw EHttpException(
                QStringLiteral("Строка заголовка запроса к %1 содержит перевод строки").arg(address.host),
                httperrBadRequest);

        d->Progress();
        d->Exchange(address, *request);

        if (d->redirectTo.isEmpty())
            break;
        CutStream(RcvdStream, start);
        url = d->redirectTo;
    }
    // Statuses of 400 and up throw with the reason phrase and any Retry-After, except 401 and 407,
    // which return normally with the status left in StatusCode().
    if (d->status >= 400 && d->status != 401 && d->status != 407)
        throw EHttpException(d->reason, d->status, d->retryAfter.value_or(QString()));
}
