/*
 * Unit tests for the request-building helpers in the http namespace. ParseAddress splits a URL
 * into a TAddress of host, port and target and gives the Host header value; for anything it cannot
 * request, it throws EHttpException with httperrBadRequest and a fixed message. EncodeTarget
 * percent-encodes a path and query, while ResolveLocation and LocationNamesHost handle redirect
 * targets. BuildRequestLines produces the lines that SerializeRequest turns into bytes, or into
 * nothing when a line would break the header.
 */
#include "platform/HttpRequest.h"

#include "platform/HttpError.h"

#include <gtest/gtest.h>

using namespace http;

TEST(HttpAddress, SplitsHostPortAndTarget) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* target;
        const char* hostHeader;
    };
    // The port defaults by scheme, and 80 and 443 are left out of the Host line. A missing path
    // becomes "/", even before a query, and the fragment and any user and password are dropped,
    // while host case is kept. IPv6 brackets are stripped from host but put back in the Host
    // header, and the non-ASCII name becomes its ASCII xn-- form.
    const Case cases[] = {
        {"https://example.com:8443/a?b=1", "example.com", 8443, "/a?b=1", "example.com:8443"},
        {"http://example.com:80/x", "example.com", 80, "/x", "example.com"},
        {"https://example.com:443", "example.com", 443, "/", "example.com"},
        // Port 443 is left out of the Host line whatever the scheme, and 80 too.
        {"http://example.com:443/", "example.com", 443, "/", "example.com"},
        {"https://example.com:80/", "example.com", 80, "/", "example.com"},
        {"https://example.com", "example.com", 443, "/", "example.com"},
        {"http://example.com:8080", "example.com", 8080, "/", "example.com:8080"},
        {"http://example.com?x=1", "example.com", 80, "/?x=1", "example.com"},
        {"http://example.com/p#frag", "example.com", 80, "/p", "example.com"},
        {"http://user:pw@example.com:81/p", "example.com", 81, "/p", "example.com:81"},
        {"HTTPS://Example.COM/p", "Example.COM", 443, "/p", "Example.COM"},
        {"http://[::1]:8080/p", "::1", 8080, "/p", "[::1]:8080"},
        {"http://пример.рф/", "xn--e1afmkfd.xn--p1ai", 80, "/", "xn--e1afmkfd.xn--p1ai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TAddress a;
        ASSERT_NO_THROW(a = ParseAddress(QString::fromUtf8(c.url)));
        EXPECT_EQ(a.host, QString::fromUtf8(c.host));
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.target, QByteArray(c.target));
        EXPECT_EQ(a.HostHeader(), QString::fromUtf8(c.hostHeader));
    }
}

TEST(HttpAddress, RefusesAddressesThatCannotBeRequested) {
    // The reason goes into the run's log as the request's failure, so its words matter.
    const struct {
        const char* url;
        const char* reason; // %1: the address
    } cases[] = {
        {"example.com/x", "Неверный адрес \"%1\": нет схемы"},
        {"ftp://example.com/", "Неподдерживаемая схема в адресе \"%1\""},
        {"http:///path", "Неверный адрес \"%1\": нет имени узла"},
        {"http://example.com:99999/", "Неверный порт в адресе \"%1\""},
        {"http://example.com:8a/", "Неверный порт в адресе \"%1\""},
        // A blank or a line break would end up inside the Host line.
        {"http://exa mple.com/", "Неверное имя узла в адресе \"%1\""},
        {"http://example.com\r\nX-Evil: 1/", "Неверное имя узла в адресе \"%1\""},
        {"http://[::1/", "Неверное имя узла в адресе \"%1\""},
        {"http://[::1]x/", "Неверное имя узла в адресе \"%1\""},
        {"http://[]:80/", "Неверное имя узла в адресе \"%1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString url = QString::fromUtf8(c.url);
        try {
            ParseAddress(url);
            ADD_FAILURE() << "accepted";
        } catch (const EHttpException& e) {
            // The message must match exactly, with %1 replaced by the URL as given, including any
            // line break it contains.
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.reason).arg(url));
            EXPECT_EQ(e.ErrorCode(), httperrBadRequest);
        }
    }
}

TEST(HttpAddress, PercentEncodesOnlyWhatCannotStandInARequestLine) {
    struct Case {
        const char* pathAndQuery;
        const char* target;
    };
    // Only blanks, control characters such as tab and DEL, and non-ASCII characters are encoded,
    // the last as their UTF-8 bytes in uppercase hex. A percent sign is left alone even when "%zz"
    // is no valid escape, and the listed punctuation passes through.
    const Case cases[] = {
        {"/vacancies?text=a b", "/vacancies?text=a%20b"},
        {"/поиск?q=я", "/%D0%BF%D0%BE%D0%B8%D1%81%D0%BA?q=%D1%8F"},
        {"/already%20encoded%zz?a=%41", "/already%20encoded%zz?a=%41"},
        {"/tab\there\x7f", "/tab%09here%7F"},
        {"/keep;,:@!$&'()*+=~-_.", "/keep;,:@!$&'()*+=~-_."},
        {"/é", "/%C3%A9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathAndQuery);
        EXPECT_EQ(EncodeTarget(QString::fromUtf8(c.pathAndQuery)), QByteArray(c.target));
    }
}

TEST(HttpAddress, ResolvesLocationAgainstTheRequestAddress) {
    struct Case {
        const char* location;
        const char* resolved;
        bool namesHost;
    };
    const char* base = "http://a.b:81/c/d?q=1#f";
    // The base has port 81, a query and a fragment. "x" replaces the last segment, ".." steps up
    // but never above the root, and "?z=2" keeps the path and swaps the query; every result drops
    // the fragment. Only the absolute and the scheme-relative "//" forms name a host.
    const Case cases[] = {
        {"https://x.y/p?z", "https://x.y/p?z", true}, {"//x.y/p", "http://x.y/p", true},
        {"/x?y", "http://a.b:81/x?y", false},         {"x", "http://a.b:81/c/x", false},
        {"./x/", "http://a.b:81/c/x/", false},        {"../x", "http://a.b:81/x", false},
        {"../../../x", "http://a.b:81/x", false},     {"?z=2", "http://a.b:81/c/d?z=2", false},
        {"e#frag", "http://a.b:81/c/e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ResolveLocation(QString::fromLatin1(base), QString::fromLatin1(c.location)),
                  QString::fromLatin1(c.resolved));
        EXPECT_EQ(LocationNamesHost(QString::fromLatin1(c.location)), c.namesHost);
    }
}

TEST(HttpRequestBytes, LinesInTheOrderTheSiteExpects) {
    struct Case {
        const char* url;
        const char* cookie;
        const char* expected;
    };
    // Lines come in a fixed order: request line, Accept, User-Agent, Host, and Cookie only when
    // the cookie is non-empty. The last case sends a Latin-1 character and expects it as its
    // single byte.
    const Case cases[] = {
        {"https://example.com:8443/list?page=2", "",
         "GET /list?page=2 HTTP/1.0\r\nAccept: text/html, */*\r\nUser-Agent: UA/1\r\nHost: example.com:8443\r\n\r\n"},
        {"http://example.com:80", "a=1; b=2",
         "GET / HTTP/1.0\r\nAccept: text/html, */*\r\nUser-Agent: UA/1\r\nHost: example.com\r\nCookie: a=1; "
         "b=2\r\n\r\n"},
        {"https://example.com:443/x", "s=\xE9",
         "GET /x HTTP/1.0\r\nAccept: text/html, */*\r\nUser-Agent: UA/1\r\nHost: example.com\r\nCookie: "
         "s=\xE9\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const TAddress a = ParseAddress(QString::fromLatin1(c.url));
        const QStringList lines = BuildRequestLines(a, QStringLiteral("text/html, */*"), QStringLiteral("UA/1"),
                                                    QString::fromLatin1(c.cookie));
        const auto bytes = SerializeRequest(lines);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, QByteArray(c.expected));
    }
}

TEST(HttpRequestBytes, RefusesLinesThatWouldSmuggleInMoreLines) {
    // Line feeds and carriage returns, alone or together, and a NUL must all make SerializeRequest
    // refuse the request. The last literal holds an embedded NUL, so it is read with an explicit
    // length of 3; with -1, fromLatin1 would stop at the NUL.
    const char* values[] = {"a=1\r\nX-Evil: 1", "a=1\nX-Evil: 1", "a=1\rX", "a\0b"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        const QStringList lines{QStringLiteral("GET / HTTP/1.0"),
                                QStringLiteral("Cookie: ") + QString::fromLatin1(v, v == values[3] ? 3 : -1)};
        EXPECT_FALSE(SerializeRequest(lines).has_value());
    }
}
