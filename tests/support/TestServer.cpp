#include "support/TestServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Deleters that let unique_ptr free the OpenSSL objects on every exit, including the throws in
// MakeServerContext.
struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Owns one descriptor and closes it on destruction or Reset; -1 means none. Copying is deleted so
// no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Cap on a request header. It is checked before each read, so the buffer may pass it by up to one
// 4096-byte read.
constexpr qsizetype kMaxRequestBytes = 1024 * 1024;

// A throw-away server certificate, made fresh for every TLS server so that no key is kept on disk.
SslCtxPtr MakeServerContext(bool requestClientCertificate) {
    // Builds a self-signed certificate: the issuer is set to the subject and it is signed with its
    // own key. Version value 2 means X.509 v3, valid from one hour back to 24 hours ahead.
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("cannot make the test server's key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test server's certificate");

    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
        throw std::runtime_error("cannot set up the test server's TLS context");
    // The callback accepts whatever the client presents, and without
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client with no certificate still completes the handshake.
    if (requestClientCertificate)
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    return ctx;
}

} // namespace

// Example: ("HTTP/1.1 200 OK", "hi", {"X: y"}) gives "HTTP/1.1 200 OK\r\nX: y\r\nContent-Length:
// 2\r\n\r\nhi". Content-Length is always added, so a caller's own would appear twice.
QByteArray MakeResponse(const QByteArray& statusLine, const QByteArray& body, const QList<QByteArray>& headers) {
    QByteArray out = statusLine + "\r\n";
    for (const QByteArray& h : headers)
        out += h + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// Fields down to acceptThread are set in the constructor before the accept thread starts; those
// from mutex on are shared between threads and read or written under mutex.
struct TTestServer::Impl {
    TOptions options;
    Fd listener;
    Fd wakeRead;
    Fd wakeWrite;
    quint16 port = 0;
    SslCtxPtr ssl;
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<QByteArray, TTestHandler> routes;
    TTestHandler fallback;
    std::vector<TRecordedRequest> requests;
    // Sockets whose Serve is still running, so Stop can shut them down and end a blocking read or
    // write.
    std::set<int> openFds;
    std::vector<std::thread> connectionThreads;

    void AcceptLoop();
    void Serve(int fd, std::chrono::steady_clock::time_point accepted);
};

namespace {

// What a connection needs to know about the server: whether it is stopping, and a way to wait for it.
struct StopSignal {
    // References into Impl: a Connection must not outlive its server, and stopping is only read
    // under mutex.
    std::mutex& mutex;
    std::condition_variable& stopped;
    const bool& stopping;
};

class Connection final : public TTestConnection {
public:
    // Borrows the socket and SSL object; Serve's Fd and SslPtr own them.
    Connection(StopSignal server, int fd, SSL* ssl) : m_server(server), m_fd(fd), m_ssl(ssl) {}

    const QByteArray& Request() const override { return m_request; }

    // Loops because send and SSL_write may take only part; a chunk is capped at 1 MiB so its
    // length fits SSL_write's int. After Reset or Drop nothing more is sent and the result is
    // false unless nothing was left.
    bool Write(const QByteArray& bytes) override {
        qsizetype done = 0;
        while (done < bytes.size() && !m_closed) {
            const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
            const long n = m_ssl ? SSL_write(m_ssl, bytes.constData() + done, chunk)
                                 : ::send(m_fd, bytes.constData() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return done == bytes.size();
    }

    bool Pause(int ms) override {
        std::unique_lock lock(m_server.mutex);
        // wait_for with a predicate returns that predicate, so this is true when the full time
        // passed and false once stopping is set.
        return !m_server.stopped.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_server.stopping; });
    }

    void GoSilent() override {
        std::unique_lock lock(m_server.mutex);
        m_server.stopped.wait(lock, [&] { return m_server.stopping; });
    }

    void Reset() override {
        if (m_closed)
            return;
        // With a zero linger the close that follows the handler sends RST; a shutdown here would
        // send FIN first and the client would see an orderly end instead.
        linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // Marks the connection closed so later Writes and CloseOrderly do nothing; the reset
        // itself happens when Serve's Fd closes the socket.
        m_closed = true;
    }

    void Drop() override {
        if (m_closed)
            return;
        ::shutdown(m_fd, SHUT_WR);
        // Sends FIN without SSL_shutdown, and m_closed keeps CloseOrderly from sending
        // close_notify afterwards.
        m_closed = true;
    }

    // Reads up to the empty line that ends a request header.
    bool ReadRequest() {
        char buf[4096];
        while (!m_request.contains("\r\n\r\n") && m_request.size() < kMaxRequestBytes) {
            const long n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf) : ::recv(m_fd, buf, sizeof buf, 0);
            // At end of stream or error a partial header still counts as a request; only a
            // connection that sent nothing yields false.
            if (n <= 0)
                return !m_request.isEmpty();
            m_request.append(buf, n);
        }
        // Drops bytes after the header, e.g. a body read in the same chunk: "GET /
        // HTTP/1.1\r\n\r\nxyz" keeps 18 bytes.
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end >= 0)
            m_request.truncate(end + 4);
        return true;
    }

    void CloseOrderly() {
        if (m_closed)
            return;
        // Sends TLS close_notify before the TCP FIN.
        if (m_ssl)
            SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
        // Let the client read to the end before the socket goes; unread data would turn the close
        // into a reset.
        pollfd p{m_fd, POLLIN, 0};
        char buf[4096];
        // Drains at most 20 times with up to 50 ms per wait, ending early when the client closes
        // or stays quiet.
        for (int i = 0; i < 20 && ::poll(&p, 1, 50) > 0; ++i) {
            if (::recv(m_fd, buf, sizeof buf, 0) <= 0)
                break;
        }
        m_closed = true;
    }

private:
    StopSignal m_server;
    int m_fd;
    SSL* m_ssl;
    QByteArray m_request;
    bool m_closed = false;
};

} // namespace

void TTestServer::Impl::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listener.Get(), POLLIN, 0}, {wakeRead.Get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe wins even when a connection is also waiting.
        if (p[1].revents)
            return;
        const int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex);
        // Checked under the lock Stop uses to set stopping, so no socket joins openFds after Stop
        // has shut the set down.
        if (stopping) {
            ::close(fd);
            return;
        }
        openFds.insert(fd);
        const auto accepted = std::chrono::steady_clock::now();
        // The thread starts while the lock is held; its first lock in Serve waits until this
        // iteration releases it.
        connectionThreads.emplace_back([this, fd, accepted] { Serve(fd, accepted); });
    }
}

void TTestServer::Impl::Serve(int rawFd, std::chrono::steady_clock::time_point accepted) {
    // Closes the socket on every path, after the erase below: the lock guard is released first, so
    // Stop never shuts down a number already reused.
    Fd fd(rawFd);
    SslPtr tls;
    TRecordedRequest record;
    record.accepted = accepted;
    bool ok = true;
    if (ssl) {
        tls.reset(SSL_new(ssl.get()));
        // A failed handshake records nothing and only closes the socket.
        ok = tls && SSL_set_fd(tls.get(), fd.Get()) == 1 && SSL_accept(tls.get()) == 1;
        if (ok) {
            X509Ptr peer(SSL_get1_peer_certificate(tls.get()));
            record.clientCertificate = peer != nullptr;
            if (peer) {
                char line[512];
                X509_NAME_oneline(X509_get_subject_name(peer.get()), line, sizeof line);
                record.clientCertificateSubject = line;
            }
        }
        // Clears this thread's OpenSSL error queue so a failed handshake leaves nothing behind.
        ERR_clear_error();
    }
    if (ok) {
        Connection conn(StopSignal{mutex, stopped, stopping}, fd.Get(), tls.get());
        if (conn.ReadRequest()) {
            record.raw = conn.Request();
            record.arrival = std::chrono::steady_clock::now();
            const qsizetype lineEnd = record.raw.indexOf("\r\n");
            // "GET /a?b HTTP/1.1" gives target "/a?b"; a line with no second word gives an empty
            // target.
            const QList<QByteArray> words = record.raw.left(lineEnd < 0 ? record.raw.size() : lineEnd).split(' ');
            record.target = words.size() > 1 ? words.at(1) : QByteArray();
            TTestHandler handler;
            {
                std::lock_guard lock(mutex);
                // Recorded before the handler runs, so Requests shows a request whose answer is
                // still in progress.
                requests.push_back(record);
                const auto it = routes.find(record.target);
                // The handler is copied so it runs outside the lock; a route changed meanwhile
                // does not affect this connection.
                handler = it != routes.end() ? it->second : fallback;
            }
            if (handler)
                handler(conn);
            else
                conn.Write(MakeResponse("HTTP/1.0 404 Not Found", "no route"));
        }
        conn.CloseOrderly();
    }
    std::lock_guard lock(mutex);
    openFds.erase(fd.Get());
}

TTestServer::TTestServer() : TTestServer(TOptions{}) {}

TTestServer::TTestServer(TOptions options) : d(std::make_unique<Impl>()) {
    // A client that hangs up must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    d->options = options;
    if (options.tls)
        d->ssl = MakeServerContext(options.requestClientCertificate);

    d->listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(d->listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick; getsockname reads the chosen one back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (d->listener.Get() < 0 || ::bind(d->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d->listener.Get(), 64) != 0 ||
        ::getsockname(d->listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    d->port = ntohs(addr.sin_port);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("the test server cannot make its wake-up pipe");
    d->wakeRead.Reset(pipeFds[0]);
    d->wakeWrite.Reset(pipeFds[1]);
    // Started last, once every member it reads is set.
    d->acceptThread = std::thread([this] { d->AcceptLoop(); });
}

TTestServer::~TTestServer() {
    Stop();
}

void TTestServer::Stop() {
    {
        std::lock_guard lock(d->mutex);
        // A second call, such as the destructor's after an explicit Stop, returns here.
        if (d->stopping)
            return;
        d->stopping = true;
        // Ends blocking reads and writes in connection threads; handlers in Pause or GoSilent are
        // woken by notify_all instead.
        for (const int fd : d->openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    d->stopped.notify_all();
    const char byte = 1;
    // One byte makes AcceptLoop's poll return.
    [[maybe_unused]] const auto n = ::write(d->wakeWrite.Get(), &byte, 1);
    if (d->acceptThread.joinable())
        d->acceptThread.join();
    // No thread is added once the accept loop has ended.
    for (std::thread& t : d->connectionThreads)
        t.join();
    d->connectionThreads.clear();
    d->listener.Close();
}

quint16 TTestServer::Port() const {
    return d->port;
}

QString TTestServer::Url(const QString& pathAndQuery, const QString& host) const {
    return QStringLiteral("%1://%2:%3%4")
        .arg(d->options.tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(d->port)
        .arg(pathAndQuery);
}

void TTestServer::Route(const QByteArray& target, const QByteArray& rawResponse) {
    // The handler keeps its own copy of the bytes.
    Route(target, [rawResponse](TTestConnection& c) { c.Write(rawResponse); });
}

void TTestServer::Route(const QByteArray& target, TTestHandler handler) {
    std::lock_guard lock(d->mutex);
    // A later route for the same target replaces the earlier one.
    d->routes[target] = std::move(handler);
}

void TTestServer::SetFallback(TTestHandler handler) {
    std::lock_guard lock(d->mutex);
    d->fallback = std::move(handler);
}

std::vector<TRecordedRequest> TTestServer::Requests() const {
    std::lock_guard lock(d->mutex);
    // Returns a copy, so later requests do not change what a test already holds.
    return d->requests;
}

std::size_t TTestServer::RequestCount() const {
    std::lock_guard lock(d->mutex);
    return d->requests.size();
}

} // namespace testsupport
