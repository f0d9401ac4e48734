/*
 * Exercises TSslHttpCli end to end against a local TTestServer, which records each raw request it
 * receives. Each test first switches to a scratch working directory through WorkingDir, because
 * the TLS context loads its certificate and key by relative name. It then builds a Client whose
 * memory stream collects response bodies, sets URL and calls Get. Checks compare the server's
 * recorded requests, the delivered body, status and received header, or the code and message of
 * the EHttpException that GetFails captures. The parameterised suite repeats shared behaviour over
 * plain HTTP and TLS, while the standalone tests cover cookie events, encoding, time-outs,
 * connection failures and TLS credentials, some calling Abort from a second thread.
 */
#include "platform/HttpCli.h"
#include "platform/SslContext.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::MakeResponse;
using testsupport::TTestConnection;
using testsupport::TTestServer;

namespace {

// The client sends this agent string and ExpectedRequest splices it in, so both sides must use
// this one constant for the byte-exact comparisons to hold.
const QString kAgent = QStringLiteral("Mozilla/5.0 (Test) Velmora");
const QString kAccept = QStringLiteral("text/html, */*");

// Runs each test in a scratch working directory, with or without the client certificate files,
// because the TLS context looks for them relative to the current directory.
class WorkingDir {
public:
    // m_previous is declared before m_dir, so the old directory is captured first. The certificate
    // copies go in before the switch, using paths inside the temporary directory.
    explicit WorkingDir(bool withCertificates) : m_previous(QDir::currentPath()) {
        if (withCertificates) {
            const QString source = qEnvironmentVariable("VELMORA_CERT_DIR");
            for (const char* name : {"01cert.pem", "01key.pem"})
                QFile::copy(source + QLatin1Char('/') + QLatin1String(name), m_dir.filePath(QLatin1String(name)));
        }
        QDir::setCurrent(m_dir.path());
    }
    // The destructor body runs before members are destroyed, so the process leaves the temporary
    // directory before QTemporaryDir removes it.
    ~WorkingDir() { QDir::setCurrent(m_previous); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

// The file names are relative and resolve against whatever directory WorkingDir made current when
// the context loads them. Peer verification is off because the test server's certificate is
// self-made. The pass phrase must unlock the key copied in, and the credentials test swaps in a
// different one to force a failure.
void SetUpContext(TSslContext& ctx) {
    ctx.SslCertFile = QStringLiteral("01cert.pem");
    ctx.SslPrivKeyFile = QStringLiteral("01key.pem");
    ctx.SslVerifyPeer = false;
    ctx.SslVersionMethod = TSslVersionMethod::sslV23_CLIENT;
    ctx.SslPassPhrase = QStringLiteral("tulipfox");
}

// A client set up the way a run sets it up, writing into its own memory stream.
struct Client {
    // http keeps raw pointers to stream and ctx; declaring http last means it is destroyed first,
    // while both are still alive. The stream is opened before any Get so bodies can be written
    // into it. Timeout is in seconds, as the 2-second test below measures.
    Client() {
        stream.open(QIODevice::ReadWrite);
        SetUpContext(ctx);
        http.MultiThreaded = true;
        http.RcvdStream = &stream;
        http.Accept = kAccept;
        http.Timeout = 10;
        http.Agent = kAgent;
        http.SslContext = &ctx;
    }
    // Returns the whole buffer, not only what the last Get wrote, so tests that want a single body
    // clear the buffer and seek to 0 first.
    QByteArray Body() const { return stream.data(); }

    QBuffer stream;
    TSslContext ctx;
    TSslHttpCli http;
};

// Runs Get() and returns the exception it raised; fails the test when it raised none.
EHttpException GetFails(THttpCli& http) {
    try {
        http.Get();
    } catch (const EHttpException& e) {
        return e;
    }
    // The fallback exception has an empty message and code 0, so the caller's later EXPECTs still
    // run and report their mismatches alongside this failure.
    ADD_FAILURE() << "Get() raised no error for " << http.URL.toStdString();
    return EHttpException(QString(), 0);
}

QByteArray ExpectedRequest(const QByteArray& target, quint16 port, const QList<QByteArray>& more = {}) {
    QByteArray r = "GET " + target + " HTTP/1.0\r\nAccept: text/html, */*\r\nUser-Agent: " + kAgent.toLatin1() +
                   "\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const QByteArray& line : more)
        r += line + "\r\n";
    return r + "\r\n";
}

// A TCP socket bound to an ephemeral port on 127.0.0.1.
int BoundSocket() {
    // The address is zero-initialised, so its port is 0 and bind lets the kernel pick a free
    // ephemeral port, which PortOf reads back. The socket is not listening: callers either close
    // it to get a refusing port or call listen themselves.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

quint16 PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // getsockname fills in the kernel-assigned address; the port arrives in network byte order,
    // hence ntohs.
    return ntohs(addr.sin_port);
}

// The same behaviour over plain HTTP and over TLS.
class HttpCliTransport : public ::testing::TestWithParam<bool> {
protected:
    // Members are built in declaration order, so the certificate files are in the current
    // directory before the server and client exist. The first TOptions flag is the test parameter
    // and chooses TLS; the second stays false here, while the client-certificate tests pass true.
    WorkingDir dir{true};
    TTestServer server{TTestServer::TOptions{GetParam(), false}};
    Client client;
};

// The name generator labels each instance Plain or Tls from its parameter, so a failure report
// shows which transport broke.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpCliTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

} // namespace

TEST_P(HttpCliTransport, SendsExactlyTheExpectedLines) {
    // The route key includes the query, so the target must be sent as "/page?x=1" with nothing
    // added or encoded.
    server.Route("/page?x=1", MakeResponse("HTTP/1.0 200 OK", "body"));
    client.http.URL = server.Url(QStringLiteral("/page?x=1"));

    client.http.Get(); // no Cookie value yet: no Cookie line
    client.http.Cookie = QStringLiteral("a=1; b=2");
    // On the second request the hook sees five lines: the request line, Accept, User-Agent, Host,
    // and the Cookie line that the now non-empty Cookie adds. The lines it appends are sent after
    // Cookie, in the order given.
    client.http.OnBeforeHeaderSend = [](THttpCli&, const QString& method, QStringList& headers) {
        EXPECT_EQ(method, QStringLiteral("GET"));
        EXPECT_EQ(headers.size(), 5);
        headers << QStringLiteral("X-One: 1") << QStringLiteral("X-Two: 2");
    };
    client.http.Get();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, ExpectedRequest("/page?x=1", server.Port()));
    EXPECT_EQ(requests[1].raw,
              ExpectedRequest("/page?x=1", server.Port(), {"Cookie: a=1; b=2", "X-One: 1", "X-Two: 2"}));
    EXPECT_EQ(client.Body(), "bodybody"); // each body goes on from the stream's position
}

TEST_P(HttpCliTransport, DeliversChunkedAndEncodedBodiesUnchangedApartFromTheChunking) {
    // These eight bytes are split four and four across two chunks. The client removes the chunk
    // framing but does not undo the Content-Encoding, so the bytes arrive exactly as sent.
    const QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
    server.Route("/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
                             "4\r\n" +
                                 gz.left(4) + "\r\n4\r\n" + gz.mid(4) + "\r\n0\r\n\r\n");
    client.http.URL = server.Url(QStringLiteral("/chunked"));
    client.http.Get();
    EXPECT_EQ(client.Body(), gz);
    EXPECT_EQ(client.http.StatusCode(), 200);
    // RcvdHeader holds the status line first, then each header line as received, without the blank
    // line that ends the header.
    EXPECT_EQ(client.http.RcvdHeader(),
              QStringList({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Encoding: gzip"}));
}

TEST_P(HttpCliTransport, ReadsABodyThatEndsWithTheConnection) {
    // 300 KiB, that is 307200 bytes, all the same letter, so any lost or repeated span changes the
    // comparison.
    const QByteArray big(300 * 1024, 'x');
    // The handlers hold their own reference to the body: a connection thread may still be inside
    // send() with it when the client has read it all, and only the socket orders the two, which
    // ThreadSanitizer cannot see.
    server.Route("/close", [big](TTestConnection& c) {
        // /close sends no Content-Length, so the body can only end when the handler returns and
        // the connection closes. The 50 ms pause separates the first 1000 bytes from the rest in
        // time.
        c.Write("HTTP/1.0 200 OK\r\n\r\n");
        c.Write(big.left(1000));
        c.Pause(50);
        c.Write(big.mid(1000));
    });
    server.Route("/drop", [big](TTestConnection& c) {
        // /drop ends the connection through Drop right after the last byte instead of returning
        // normally, and the body must still arrive whole.
        c.Write("HTTP/1.0 200 OK\r\n\r\n");
        c.Write(big);
        c.Drop();
    });
    for (const char* target : {"/close", "/drop"}) {
        SCOPED_TRACE(target);
        // Clearing and rewinding makes Body hold only this target's response.
        client.stream.buffer().clear();
        client.stream.seek(0);
        client.http.URL = server.Url(QString::fromLatin1(target));
        client.http.Get();
        EXPECT_EQ(client.Body(), big);
    }
}

TEST_P(HttpCliTransport, FollowsFiveRedirectsAndDeliversTheSixthAsThePage) {
    struct Case {
        const char* prefix;
        int redirects; // in the chain the server offers
        int requests;
        QByteArray body;
        int status;
        int lastHop; // the hop whose response is the page
    };
    // With five redirects, the client follows them all and delivers the 200 page after six
    // requests. With six, it still stops after six requests, hops 0 to 5, and hands back hop 5's
    // own 302 response as the page, with body "redirect 5" and status 302, without ever requesting
    // hop 6.
    const Case cases[] = {
        {"five", 5, 6, "page", 200, 5},
        {"six", 6, 6, "redirect 5", 302, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // /<prefix>0 -> /<prefix>1 -> ..., alternating relative and absolute Location values.
        const auto hop = [&](int i) { return "/" + QByteArray(c.prefix) + QByteArray::number(i); };
        for (int i = 0; i < c.redirects; ++i) {
            // Odd hops give an absolute URL and even hops a relative one without the leading
            // slash. From /five0, the Location "five1" must resolve against the current path to
            // /five1.
            const QByteArray next = i % 2 ? server.Url(QString::fromLatin1(hop(i + 1))).toLatin1() : hop(i + 1).mid(1);
            server.Route(
                hop(i), MakeResponse("HTTP/1.1 302 Found", "redirect " + QByteArray::number(i), {"Location: " + next}));
        }
        server.Route(hop(c.redirects), MakeResponse("HTTP/1.1 200 OK", "page"));

        // Both cases share the server, so the count is taken before the Get and only the
        // difference is checked.
        const std::size_t before = server.RequestCount();
        // Get writes from the stream's current position without truncating, so the four preset
        // bytes survive. The bodies of the followed redirects are never written: only the final
        // page follows "KEEP".
        client.stream.buffer() = "KEEP"; // what was there before the Get stays
        client.stream.seek(4);
        client.http.URL = server.Url(QString::fromLatin1(hop(0)));
        client.http.Get();
        EXPECT_EQ(client.Body(), "KEEP" + c.body);
        EXPECT_EQ(client.http.StatusCode(), c.status);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size() - before, static_cast<std::size_t>(c.requests));
        EXPECT_EQ(requests.back().target, hop(c.lastHop));
        // Location reports the URL of the last hop actually requested, not the first URL.
        EXPECT_EQ(client.http.Location(), server.Url(QString::fromLatin1(hop(c.lastHop))));
        EXPECT_EQ(client.http.Hostname(), QStringLiteral("127.0.0.1"));
    }
}

TEST_P(HttpCliTransport, OnlyStatusesFrom400FailExcept401And407) {
    struct Case {
        QByteArray statusLine;
        QByteArray body;
        bool fails;
        const char* message;
        int code;
    };
    // 404 and 500 raise an exception whose message is the reason phrase, empty when the status
    // line has none, and whose code is the status. 401 and 407 are delivered as a page like any
    // success, and so are 204 and 399, which lie below 400.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", "gone", true, "Not Found", 404},
        {"HTTP/1.1 404", "gone", true, "", 404},
        {"HTTP/1.1 500 Internal Server Error", "oops", true, "Internal Server Error", 500},
        {"HTTP/1.1 401 Unauthorized", "login page", false, "", 0},
        {"HTTP/1.1 407 Proxy Authentication Required", "proxy page", false, "", 0},
        {"HTTP/1.1 204 No Content", "", false, "", 0},
        {"HTTP/1.1 399 Odd", "odd", false, "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine.toStdString());
        // Each case gets its own target, so routes from earlier cases cannot answer it.
        const QByteArray target = "/s" + QByteArray::number(n++);
        server.Route(target, MakeResponse(c.statusLine, c.body));
        client.stream.buffer().clear();
        client.stream.seek(0);
        client.http.URL = server.Url(QString::fromLatin1(target));
        if (c.fails) {
            const EHttpException e = GetFails(client.http);
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
            EXPECT_EQ(e.ErrorCode(), c.code);
        } else {
            EXPECT_NO_THROW(client.http.Get());
            EXPECT_EQ(client.Body(), c.body);
        }
    }
}

// The engine lengthens its pause by what the refusing answer asks for, so the value must be that
// answer's own: not one a redirect on the way carried.
TEST_P(HttpCliTransport, ARefusalCarriesItsOwnRetryAfterValue) {
    struct Case {
        const char* name;
        QByteArray response;
        const char* retryAfter;
    };
    // The value comes back trimmed of surrounding blanks, the header name matches in any case, the
    // first of two lines wins, and absence gives an empty string. In the last case, the 302
    // carries a value but redirects to /plain, whose 503 has none, so the refusal reports empty.
    const Case cases[] = {
        {"seconds", MakeResponse("HTTP/1.1 503 Service Unavailable", "", {"Retry-After: 120"}), "120"},
        {"a date, any case of the name",
         MakeResponse("HTTP/1.1 429 Too Many Requests", "", {"retry-after:  Tue, 01 Dec 2026 19:02:00 GMT "}),
         "Tue, 01 Dec 2026 19:02:00 GMT"},
        {"two lines: the first counts",
         MakeResponse("HTTP/1.1 503 Service Unavailable", "", {"Retry-After: 60", "Retry-After: 600"}), "60"},
        {"none", MakeResponse("HTTP/1.1 503 Service Unavailable", ""), ""},
        {"only the redirect had one", MakeResponse("HTTP/1.1 302 Found", "", {"Retry-After: 60", "Location: /plain"}),
         ""},
    };
    server.Route("/plain", MakeResponse("HTTP/1.1 503 Service Unavailable", ""));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray target = "/r" + QByteArray::number(n++);
        server.Route(target, c.response);
        client.http.URL = server.Url(QString::fromLatin1(target));
        const EHttpException e = GetFails(client.http);
        EXPECT_EQ(e.RetryAfter(), QString::fromLatin1(c.retryAfter));
    }
}

TEST_P(HttpCliTransport, MalformedResponsesFailWithAClearMessage) {
    struct Case {
        const char* name;
        testsupport::TTestHandler handler;
        const char* part;
    };
    // The expected fragments are the same ones the response reader's own tests look for. The reset
    // case has an empty fragment, which any message contains, so there only the code and the host
    // name are checked.
    const Case cases[] = {
        {"not HTTP", [](TTestConnection& c) { c.Write("SSH-2.0-OpenSSH\r\n\r\n"); }, "не по протоколу HTTP"},
        {"empty reply", [](TTestConnection&) {}, "не прислав ответа"},
        {"bad chunk size",
         [](TTestConnection& c) { c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n"); },
         "записан неверно"},
        {"chunked body cut short",
         [](TTestConnection& c) { c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"); },
         "переданного частями"},
        {"body shorter than its length",
         [](TTestConnection& c) { c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"); },
         "после 3 из 100 байт"},
        {"reset mid-body",
         [](TTestConnection& c) {
             c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc");
             c.Pause(100);
             c.Reset();
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray target = "/bad" + QByteArray::number(n++);
        server.Route(target, c.handler);
        client.http.URL = server.Url(QString::fromLatin1(target));
        const EHttpException e = GetFails(client.http);
        // Every malformed case maps to httperrProtocol, and the message must name the host so a
        // run's log shows which site answered badly.
        EXPECT_EQ(e.ErrorCode(), httperrProtocol) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.part))) << e.Message().toStdString();
    }
}

TEST_P(HttpCliTransport, AbortFromAnotherThreadEndsAWaitingGet) {
    server.Route("/silent", [](TTestConnection& c) { c.GoSilent(); });
    server.Route("/ok", MakeResponse("HTTP/1.0 200 OK", "ok"));
    client.http.Timeout = 20; // far beyond what the abort may take
    client.http.URL = server.Url(QStringLiteral("/silent"));
    // The aborter waits until the server has recorded the request, so Abort lands while Get is
    // blocked waiting for an answer that GoSilent never sends.
    std::thread aborter([&] {
        while (server.RequestCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client.http.Abort();
    });
    const EHttpException e = GetFails(client.http);
    // join comes after GetFails returns, so the thread's references to client and server cannot
    // outlive the test.
    aborter.join();
    EXPECT_EQ(e.Message(), QStringLiteral("Запрос прерван"));
    EXPECT_EQ(e.ErrorCode(), httperrAborted);

    // An abort with no request in hand stops the next one, and only that one.
    client.http.URL = server.Url(QStringLiteral("/ok"));
    // This Abort arrives with no Get running. It makes the next Get fail with httperrAborted and
    // is then spent, so the following Get succeeds. The stream was never cleared, yet Body is just
    // "ok", so neither failed Get wrote anything.
    client.http.Abort();
    EXPECT_EQ(GetFails(client.http).ErrorCode(), httperrAborted);
    EXPECT_NO_THROW(client.http.Get());
    EXPECT_EQ(client.Body(), "ok");
}

TEST(HttpCli, CookieEventsSeeTheHeaderSoFarAndTheHostOfTheirMoment) {
    WorkingDir dir(false);
    TTestServer server;
    const QByteArray next = server.Url(QStringLiteral("/next"), QStringLiteral("localhost")).toLatin1();
    server.Route("/start", MakeResponse("HTTP/1.1 302 Found", "moved",
                                        {"Set-Cookie: before=1", "Location: " + next, "SET-COOKIE: after=2"}));
    server.Route("/next", MakeResponse("HTTP/1.1 200 OK", "landed", {"set-cookie: final=3; path=/"}));

    Client client;
    QStringList events;
    // Fires before each request with RcvdHeader already empty, and sets Cookie per host: empty for
    // the first request, both cookies for the redirected one.
    client.http.OnRequestHeaderBegin = [&](THttpCli& s) {
        events << QStringLiteral("begin %1 lines=%2").arg(s.Hostname()).arg(s.RcvdHeader().size());
        s.Cookie = s.Hostname() == QLatin1String("localhost") ? QStringLiteral("before=1; after=2") : QString();
    };
    client.http.OnBeforeHeaderSend = [&](THttpCli& s, const QString&, QStringList&) {
        events << QStringLiteral("send %1").arg(s.Hostname());
    };
    // Fires once per Set-Cookie line, whatever the case of its name, after that line is appended
    // to RcvdHeader. For "after=2" the count is 4 (status, first Set-Cookie, Location, this line).
    // Hostname is already localhost then, since reading the Location line switched it before the
    // redirect was requested.
    client.http.OnCookie = [&](THttpCli& s, const QString& data, bool& accept) {
        EXPECT_TRUE(accept);
        ASSERT_FALSE(s.RcvdHeader().isEmpty());
        EXPECT_TRUE(s.RcvdHeader().last().endsWith(data)); // appended before the event
        events << QStringLiteral("cookie %1 %2 lines=%3 serial=%4")
                      .arg(data, s.Hostname())
                      .arg(s.RcvdHeader().size())
                      .arg(s.RcvdHeaderSerial());
    };
    client.http.URL = server.Url(QStringLiteral("/start"));
    // The serial goes up by one for each response received: serial+1 during the 302 and serial+2
    // during the final 200.
    const quint64 serial = client.http.RcvdHeaderSerial();
    client.http.Get();

    const QStringList expected{
        QStringLiteral("begin 127.0.0.1 lines=0"),
        QStringLiteral("send 127.0.0.1"),
        QStringLiteral("cookie before=1 127.0.0.1 lines=2 serial=%1").arg(serial + 1),
        QStringLiteral("cookie after=2 localhost lines=4 serial=%1").arg(serial + 1),
        QStringLiteral("begin localhost lines=0"),
        QStringLiteral("send localhost"),
        QStringLiteral("cookie final=3; path=/ localhost lines=2 serial=%1").arg(serial + 2),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(client.http.Hostname(), QStringLiteral("localhost"));
    EXPECT_EQ(client.http.Location(), QString::fromLatin1(next));
    EXPECT_EQ(client.Body(), "landed");
    // Only the final response's header remains, including a Content-Length of 6 for "landed" that
    // the route did not list.
    EXPECT_EQ(client.http.RcvdHeader(),
              QStringList({"HTTP/1.1 200 OK", "set-cookie: final=3; path=/", "Content-Length: 6"}));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries the Cookie that the begin event set for localhost, and its Host
    // line names localhost with the port.
    EXPECT_EQ(requests[1].raw, "GET /next HTTP/1.0\r\nAccept: text/html, */*\r\nUser-Agent: " + kAgent.toLatin1() +
                                   "\r\nHost: localhost:" + QByteArray::number(server.Port()) +
                                   "\r\nCookie: before=1; after=2\r\n\r\n");
}

TEST(HttpCli, PercentEncodesWhatCannotStandInTheRequestLine) {
    WorkingDir dir(false);
    TTestServer server;
    // The expected target is the path's UTF-8 bytes percent-encoded, with spaces as %20, the
    // existing %41 kept and no fragment: "#top" is never sent.
    const QByteArray target = "/%D0%BF%D0%BE%D0%B8%D1%81%D0%BA%20%D1%80%D0%B0%D0%B1%D0%BE%D1%82%D1%8B?q=a%20b&p=%41";
    server.Route(target, MakeResponse("HTTP/1.0 200 OK", "found"));
    Client client;
    client.http.URL = server.Url(QStringLiteral("/поиск работы?q=a b&p=%41#top"));
    client.http.Get();
    EXPECT_EQ(client.Body(), "found");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].target, target);
}

TEST(HttpCli, GivesUpAfterTimeoutSecondsWithoutProgressOnly) {
    WorkingDir dir(false);
    TTestServer server;
    server.Route("/silent", [](TTestConnection& c) { c.GoSilent(); });
    // Slower in total than the time-out, but never quiet for that long.
    server.Route("/trickle", [](TTestConnection& c) {
        const QByteArray response = MakeResponse("HTTP/1.0 200 OK", "slow");
        // Sends the response in 11-byte pieces 700 ms apart, so no gap reaches the 2-second
        // time-out. It stops as soon as a Write or Pause fails, which means the client has gone.
        for (qsizetype i = 0; i < response.size(); i += 11) {
            if (!c.Write(response.mid(i, 11)) || !c.Pause(700))
                return;
        }
    });
    Client client;
    client.http.Timeout = 2;

    client.http.URL = server.Url(QStringLiteral("/trickle"));
    EXPECT_NO_THROW(client.http.Get());
    EXPECT_EQ(client.Body(), "slow");

    client.http.URL = server.Url(QStringLiteral("/silent"));
    const auto start = std::chrono::steady_clock::now();
    const EHttpException e = GetFails(client.http);
    EXPECT_EQ(e.Message(), QStringLiteral("Request aborted on timeout"));
    EXPECT_EQ(e.ErrorCode(), httperrTimeout);
    // The failure must take close to the full 2 seconds of silence; 1900 ms leaves room for timer
    // granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST(HttpCli, ConnectionFailuresNameTheHost) {
    WorkingDir dir(false);
    // A port that was just free: nothing listens there.
    const int probe = BoundSocket();
    // The port is read before the socket is closed. After the close nothing is bound there, so a
    // connection to it is refused.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(PortOf(probe));
    ::close(probe);

    struct Case {
        QString url;
        QString host;
        int code;
    };
    // The .invalid name cannot resolve, so it also fails at connect time. The ftp URL is refused
    // before any connection, and its message carries the whole URL rather than a host name.
    const Case cases[] = {
        {refused, QStringLiteral("127.0.0.1"), httperrConnect},
        {QStringLiteral("https://nonexistent.invalid/x"), QStringLiteral("nonexistent.invalid"), httperrConnect},
        {QStringLiteral("ftp://example.com/"), QStringLiteral("ftp://example.com/"), httperrBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Client client;
        client.http.URL = c.url;
        const EHttpException e = GetFails(client.http);
        EXPECT_EQ(e.ErrorCode(), c.code) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(c.host)) << e.Message().toStdString();
    }
}

TEST(HttpCliTls, AStalledHandshakeEndsOnAbortAndOnTimeout) {
    WorkingDir dir(true);
    // The kernel completes the TCP connection, but nobody ever accepts it or answers the handshake.
    const int listener = BoundSocket();
    // listen lets the kernel complete TCP handshakes into the backlog, but since accept is never
    // called, the TLS handshake gets no answer.
    ASSERT_EQ(::listen(listener, 4), 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(PortOf(listener));

    struct Case {
        const char* name;
        int timeout;
        bool abort;
        int code;
    };
    // The abort case uses a 20-second time-out, so only Abort, sent after 300 ms, can end it. The
    // time-out case has no aborter and must end on its own after 1 second.
    const Case cases[] = {
        {"abort", 20, true, httperrAborted},
        {"timeout", 1, false, httperrTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.http.Timeout = c.timeout;
        client.http.URL = url;
        // A default-constructed std::thread is not joinable, so join runs only in the abort case.
        std::thread aborter;
        if (c.abort) {
            aborter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                client.http.Abort();
            });
        }
        const EHttpException e = GetFails(client.http);
        if (aborter.joinable())
            aborter.join();
        EXPECT_EQ(e.ErrorCode(), c.code) << e.Message().toStdString();
    }
    ::close(listener);
}

TEST(HttpCliTls, OffersTheClientCertificateAndKeepsWhatItLoaded) {
    WorkingDir dir(true);
    // Both flags are set: TLS, and the second flag that the client-certificate tests use. The
    // certificate's presence is then read back from each recorded request.
    TTestServer server(TTestServer::TOptions{true, true});
    server.Route("/", MakeResponse("HTTP/1.0 200 OK", "secret"));
    Client client;
    client.http.URL = server.Url();
    client.http.Get();
    EXPECT_EQ(client.Body(), "secret");

    // Loaded once: later connections do not need the files any more.
    ASSERT_TRUE(QFile::remove(QStringLiteral("01cert.pem")));
    ASSERT_TRUE(QFile::remove(QStringLiteral("01key.pem")));
    client.http.Get();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_TRUE(r.clientCertificate);
        // The subject is accepted in both spacings because its printed form depends on how it is
        // formatted.
        EXPECT_TRUE(r.clientCertificateSubject.contains("CN = ParserVelmora") ||
                    r.clientCertificateSubject.contains("CN=ParserVelmora"))
            << r.clientCertificateSubject.toStdString();
    }
}

TEST(HttpCliTls, MissingOrLockedCredentialsFailEveryHttpsRequestButNotPlainHttp) {
    struct Case {
        const char* name;
        bool removeCert;
        bool removeKey;
        const char* passPhrase;
        const char* file; // the file the message must name
    };
    const Case cases[] = {
        {"no certificate", true, false, "tulipfox", "01cert.pem"},
        {"no key", false, true, "tulipfox", "01key.pem"},
        {"wrong pass phrase", false, false, "tulip", "01key.pem"},
    };
    // The servers live across all cases, while each case gets a fresh WorkingDir inside the loop,
    // so removed files come back for the next case.
    TTestServer tlsServer(TTestServer::TOptions{true, true});
    TTestServer plainServer;
    tlsServer.Route("/", MakeResponse("HTTP/1.0 200 OK", "secret"));
    plainServer.Route("/", MakeResponse("HTTP/1.0 200 OK", "open"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkingDir dir(true);
        if (c.removeCert) {
            ASSERT_TRUE(QFile::remove(QStringLiteral("01cert.pem")));
        }
        if (c.removeKey) {
            ASSERT_TRUE(QFile::remove(QStringLiteral("01key.pem")));
        }
        // The Client is built after the files are removed and is given the case's pass phrase, so
        // the context meets the broken credentials on its first use.
        Client client;
        client.ctx.SslPassPhrase = QString::fromLatin1(c.passPhrase);
        client.http.URL = tlsServer.Url();
        // There are two attempts, so the failure must repeat with the same code and file name
        // rather than change after the first try.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const EHttpException e = GetFails(client.http);
            EXPECT_EQ(e.ErrorCode(), httperrTls);
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.file))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1"))) << e.Message().toStdString();
        }
        // The same client then fetches over plain HTTP, which needs no credentials and must
        // succeed.
        client.http.URL = plainServer.Url();
        EXPECT_NO_THROW(client.http.Get());
        EXPECT_EQ(client.Body(), "open");
    }
    // No case ever got as far as sending a request over TLS.
    EXPECT_EQ(tlsServer.RequestCount(), 0u);
}

TEST(HttpCliTls, VerifiesThePeerWhenAskedTo) {
    WorkingDir dir(true);
    TTestServer server(TTestServer::TOptions{true, false});
    server.Route("/", MakeResponse("HTTP/1.0 200 OK", "secret"));
    Client client;
    client.ctx.SslVerifyPeer = true; // the test server's certificate is self-made
    client.http.URL = server.Url();
    const EHttpException e = GetFails(client.http);
    EXPECT_EQ(e.ErrorCode(), httperrTls) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1")));
    // Verification fails during the handshake, before any request reaches the server.
    EXPECT_EQ(server.RequestCount(), 0u);
}
