// The run's client without a worker: what its set-up makes and how, the client's events reaching the
// handlers, a request on it with and without the extra header lines, an abort, and the teardown.
#include "scraper/RunClient.h"
#include "site/VelmoraSite.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

using testsupport::MakeResponse;
using testsupport::TTestServer;

namespace {

// Stands for the worker's handlers: counts each event, and adds the extra header lines as the worker does.
class TRecordingEvents final : public TClientEvents {
public:
    // Only a reference to the fixture's list is kept, so whatever the test assigns later is what
    // each send appends. The fixture declares customHeaders before events, and events before
    // client, so each one is constructed before the next one binds to it.
    explicit TRecordingEvents(const QStringList& customHeaders) : m_customHeaders(customHeaders) {}

    int cookies = 0;
    int headerBegins = 0;
    int headerSends = 0;

    void HttpCookie(THttpCli&, const QString&, bool&) override { ++cookies; }
    void HttpRequestHeaderBegin(THttpCli&) override { ++headerBegins; }
    void HttpBeforeHeaderSend(THttpCli&, const QString&, QStringList& Headers) override {
        ++headerSends;
        Headers.append(m_customHeaders);
    }

private:
    const QStringList& m_customHeaders;
};

class RunClientTest : public ::testing::Test {
protected:
    std::unique_ptr<TSslHttpCli> http;
    std::mutex httpLock;
    std::unique_ptr<TSslContext> ssl;
    std::unique_ptr<TCookieMan> cookies;
    std::unique_ptr<QBuffer> stream;
    QStringList customHeaders;
    TRecordingEvents events{customHeaders};
    // The client is given references to the fixture's owning pointers. SetUp fills them and Free
    // resets them, which lets the test inspect them directly. The value 17 comes back as the HTTP
    // timeout.
    TRunClient client{{http, httpLock, ssl, cookies, stream, customHeaders}, events, 17};
};

TEST_F(RunClientTest, SetsUpTheClientAsTheSiteExpectsAndFreesEveryObject) {
    // Nothing to abort or free before the set-up.
    client.Abort();
    // Before SetUp every pointer is null, and Abort and Free must both accept that.
    client.Free();

    client.SetUp();
    ASSERT_NE(http, nullptr);
    ASSERT_NE(ssl, nullptr);
    ASSERT_NE(cookies, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(http->RcvdStream, stream.get());
    EXPECT_EQ(http->SslContext, ssl.get());
    EXPECT_TRUE(http->MultiThreaded);
    EXPECT_EQ(http->Timeout, 17);
    EXPECT_EQ(http->Accept, QStringLiteral("text/html, */*"));
    EXPECT_EQ(http->Agent, QString::fromLatin1(velmora_site::kUserAgent));
    EXPECT_FALSE(ssl->SslVerifyPeer);
    EXPECT_EQ(ssl->SslVersionMethod, TSslVersionMethod::sslV23_CLIENT);
    EXPECT_EQ(ssl->SslPassPhrase, QString::fromLatin1(velmora_site::kClientKeyPassPhrase));
    EXPECT_TRUE(ssl->SslCertFile.endsWith(QString::fromLatin1(velmora_site::kClientCertificateFile)));
    EXPECT_TRUE(ssl->SslPrivKeyFile.endsWith(QString::fromLatin1(velmora_site::kClientKeyFile)));

    client.Free();
    EXPECT_EQ(http, nullptr);
    EXPECT_EQ(ssl, nullptr);
    EXPECT_EQ(cookies, nullptr);
    EXPECT_EQ(stream, nullptr);
    // A second Free, and an Abort after teardown, must both do nothing.
    client.Free();
    client.Abort();
}

TEST_F(RunClientTest, ARequestFiresTheEventsAndKeepsTheExtraLinesOnlyWhenAsked) {
    TTestServer server;
    server.Route("/first",
                 MakeResponse("HTTP/1.0 200 OK", "first page, the longer one", {"Set-Cookie: session=1; path=/"}));
    server.Route("/second", MakeResponse("HTTP/1.0 200 OK", "second"));
    client.SetUp();

    // Get is called with true, so the Referer line is added and sent. After the later call with
    // false, the list is empty and the second request carries no Referer line.
    customHeaders = {QStringLiteral("Referer: https://velmora.test/")};
    client.Get(server.Url(QStringLiteral("/first")), true);
    EXPECT_EQ(client.Body(), "first page, the longer one");
    EXPECT_EQ(client.Host(), QStringLiteral("127.0.0.1"));
    // The single Set-Cookie line of the first response raises exactly one cookie event.
    EXPECT_EQ(events.cookies, 1);
    EXPECT_EQ(events.headerBegins, 1);
    EXPECT_EQ(events.headerSends, 1);

    client.Get(server.Url(QStringLiteral("/second")), false);
    // The body is the new response's alone, not written over the start of the last one.
    EXPECT_EQ(client.Body(), "second");
    EXPECT_TRUE(customHeaders.isEmpty());
    EXPECT_EQ(events.headerSends, 2);

    const std::vector<testsupport::TRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests.at(0).raw.contains("\r\nReferer: https://velmora.test/\r\n"));
    EXPECT_FALSE(requests.at(1).raw.contains("Referer:"));
    client.Free();
}

TEST_F(RunClientTest, AnAbortReachesTheRequestThatFollowsIt) {
    TTestServer server;
    server.Route("/page", MakeResponse("HTTP/1.0 200 OK", "page"));
    client.SetUp();
    // An Abort raised before any request makes the next Get throw. That request uses up the abort,
    // so the Get after it succeeds and reads the page.
    client.Abort();
    EXPECT_THROW(client.Get(server.Url(QStringLiteral("/page")), false), EHttpException);
    EXPECT_NO_THROW(client.Get(server.Url(QStringLiteral("/page")), false));
    EXPECT_EQ(client.Body(), "page");
    client.Free();
}

} // namespace
