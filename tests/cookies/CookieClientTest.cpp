#include "support/TestServer.h"

#include "cookies/CookieHooks.h"
#include "cookies/CookieMan.h"
#include "platform/HttpCli.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <optional>
#include <string>

namespace {

using testsupport::MakeResponse;
using testsupport::TTestServer;

// The value of the request's Cookie line, or nothing when it has none.
std::optional<std::string> CookieLineOf(const QByteArray& rawRequest) {
    // The leading CRLF makes only a header line named exactly "Cookie" match, so a header such as
    // "Set-Cookie" or the request line cannot.
    const QByteArray marker = "\r\nCookie: ";
    const qsizetype start = rawRequest.indexOf(marker);
    if (start < 0)
        return std::nullopt;
    const qsizetype valueStart = start + marker.size();
    // The value runs from just after the marker up to the CRLF that ends that header line.
    return rawRequest.mid(valueStart, rawRequest.indexOf("\r\n", valueStart) - valueStart).toStdString();
}

// The worker's client with the two cookie hooks installed on one store.
struct HookedClient {
    // The hook lambdas capture this, so the object must stay where it was built; the QBuffer
    // member already makes the struct non-copyable.
    TCookieMan store;
    THttpCli cli;
    QBuffer body;

    HookedClient() {
        body.open(QIODevice::ReadWrite);
        // The client writes each response body into this buffer, which is what the tests compare
        // against.
        cli.RcvdStream = &body;
        cli.Timeout = 10;
        // The accept flag goes to HttpCookie unchanged, so the hook decides whether the client
        // keeps the cookie.
        cli.OnCookie = [this](THttpCli& sender, const QString& data, bool& accept) {
            HttpCookie(store, sender, data, accept);
        };
        // This runs as each request header starts, which is how the store's cookies for the
        // request host reach the Cookie lines the server records.
        cli.OnRequestHeaderBegin = [this](THttpCli& sender) { HttpRequestHeaderBegin(store, sender); };
    }

    void Get(const QString& url) {
        // Clearing alone would leave the write position past the old data; seeking to 0 makes the
        // next body start at the front.
        body.buffer().clear();
        body.seek(0);
        cli.URL = url;
        cli.Get();
    }
};

// "localhost" and "127.0.0.1" are two host names for the one local server, with the keys
// "localhost" and "0.0.1", which do not match each other.
TEST(CookieClient, RedirectToAnotherHostFilesEarlierCookiesUnderBothHosts) {
    TTestServer server;
    const QByteArray next = server.Url(QStringLiteral("/next")).toUtf8();
    server.Route("/start", MakeResponse("HTTP/1.1 302 Found", {},
                                        {"Set-Cookie: a=1; path=/", "Location: " + next, "Set-Cookie: b=2"}));
    server.Route("/next", MakeResponse("HTTP/1.1 200 OK", "landed", {"Set-Cookie: c=3"}));
    server.Route("/again", MakeResponse("HTTP/1.1 200 OK", "again"));

    HookedClient client;
    client.Get(server.Url(QStringLiteral("/start"), QStringLiteral("localhost")));
    EXPECT_EQ(client.body.data(), QByteArray("landed"));
    EXPECT_EQ(client.cli.Hostname(), QStringLiteral("127.0.0.1"));
    // Asking each host again shows what each key ended up holding after the redirect.
    client.Get(server.Url(QStringLiteral("/again"), QStringLiteral("localhost")));
    client.Get(server.Url(QStringLiteral("/again")));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    struct Expected {
        const char* what;
        QByteArray target;
        std::optional<std::string> cookie;
    };
    // Trace: a=1 came before the Location line, so it is filed under both hosts. b=2 came after it
    // and went to the new host only. c=3 came from the landing page on the new host.
    const Expected expected[] = {
        {"first request, empty store", "/start", std::nullopt},
        {"redirected request to the new host", "/next", "a=1; b=2"},
        {"back on the first host: only what came before the Location line", "/again", "a=1"},
        {"the new host again, with the landing page's cookie", "/again", "a=1; b=2; c=3"},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        EXPECT_EQ(requests[i].target, expected[i].target);
        EXPECT_EQ(CookieLineOf(requests[i].raw), expected[i].cookie) << requests[i].raw.toStdString();
    }
}

TEST(CookieClient, DeletedCookieIsNoLongerSent) {
    TTestServer server;
    server.Route("/set", MakeResponse("HTTP/1.1 200 OK", "x", {"Set-Cookie: a=1", "Set-Cookie: b=2"}));
    // Two ways to delete: an empty value with a past expiry for "a", and a bare "B=" whose name
    // differs only in case from the stored "b".
    server.Route("/del", MakeResponse("HTTP/1.1 200 OK", "x",
                                      {"Set-Cookie: a=; expires=Thu, 01 Jan 1970 00:00:00 GMT", "Set-Cookie: B="}));
    server.Route("/after", MakeResponse("HTTP/1.1 200 OK", "x"));

    HookedClient client;
    client.Get(server.Url(QStringLiteral("/set")));
    client.Get(server.Url(QStringLiteral("/del")));
    client.Get(server.Url(QStringLiteral("/after")));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The deletions arrive in the response to this request, so this request still carries both
    // cookies.
    EXPECT_EQ(CookieLineOf(requests[1].raw), std::optional<std::string>("a=1; b=2"));
    EXPECT_EQ(CookieLineOf(requests[2].raw), std::nullopt) << requests[2].raw.toStdString();
}

} // namespace
