/*
 * Checks TCookieMan by feeding it response headers through FakeHeaderClient, in one of two ways.
 * One way goes through the HttpCookie hook, which reads each new line once. The other calls
 * storeCookies, which reads the whole header again on every cookie event. Results are read back
 * with CookieHeaderValue and dumpCookies, and failures print the store through Describe. The tests
 * cover what the next request carries, the key a response files under, which keys a request host
 * matches, and Clear in the middle of a response. A seeded random comparison then requires the two
 * ways of feeding to build the same store.
 */
#include "FakeHeaderClient.h"

#include "cookies/CookieHooks.h"
#include "cookies/CookieMan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// How the store is fed during a response: through the worker's hook, which reads each line once,
// or by reading the whole header again on every event.
enum class Feed { Hook, FullReread };

// Both lambdas hold the store by reference, so it must outlive them. The hook variant starts
// accept at true and drops whatever HttpCookie leaves in it.
FakeHeaderClient::CookieEvent Feeder(TCookieMan& store, Feed feed) {
    if (feed == Feed::Hook) {
        return [&store](const FakeHeaderClient& sender, const QString& data) {
            bool accept = true;
            HttpCookie(store, sender, data, accept);
        };
    }
    // The event data is ignored: storeCookies reads the sender's whole header, lines already
    // stored included, and the store must still end up as the hook leaves it.
    return [&store](const FakeHeaderClient& sender, const QString&) { store.storeCookies(sender); };
}

struct Response {
    const char* host;
    std::vector<const char*> lines;
};

// BeginResponse resets the header to a status line and bumps the serial, so every Response here
// starts a fresh header on the same client.
void Receive(FakeHeaderClient& client, const Response& r, const FakeHeaderClient::CookieEvent& onCookie) {
    client.BeginResponse(Q(r.host));
    for (const char* line : r.lines)
        client.ReceiveLine(Q(line), onCookie);
}

// Prints one line per domain entry in stored order, each cookie as name->line, and "(none)" where
// the line is empty after a deletion.
std::string Describe(const TCookieMan& store) {
    std::string out;
    for (const auto& d : store.Domains()) {
        out += "[" + d.key.toStdString() + "]";
        for (const auto& c : d.cookies)
            out += " " + c.name.toStdString() + "->" + (c.line ? c.line->toStdString() : std::string("(none)"));
        out += "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// What the next request carries after the site set cookies.

struct Sent {
    const char* host;
    const char* cookie; // the value of the Cookie line; empty for no line
};

// The responses are fed in order into one store, then every Sent host is checked against that
// final store.
struct Scenario {
    const char* what;
    std::vector<Response> responses;
    std::vector<Sent> sent;
};

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> table = {
        {"empty store", {}, {{"w.b.c", ""}}},
        {"cookies go back to hosts with the same stripped name only",
         {{"w.b.c", {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"}}},
         {{"w.b.c", "a=1; b=2"}, {"b.c", "a=1; b=2"}, {"z.b.c", "a=1; b=2"}, {"x.m.b.c", ""}, {"x.m.q.r", ""}}},
        {"the last value of a name wins", {{"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: a=2"}}}, {{"w.b.c", "a=2"}}},
        {"names differing in case are one cookie, sent as last written, in its first place",
         {{"w.b.c", {"Set-Cookie: SID=1", "Set-Cookie: b=2", "Set-Cookie: sid=3"}}},
         {{"w.b.c", "sid=3; b=2"}}},
        {"same cookie without and with a domain in one response lands in two entries",
         {{"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: a=2; domain=.b.c"}}},
         {{"w.b.c", "a=1; a=2"}, {"x.m.b.c", "a=2"}}},
        {"the response's own entry is created before the domain's, so it is sent first",
         {{"w.b.c", {"Set-Cookie: a=1; domain=.b.c"}}, {"w.b.c", {"Set-Cookie: a=2"}}},
         {{"w.b.c", "a=2; a=1"}, {"x.m.b.c", "a=1"}}},
        {"domain attribute in any letter case",
         {{"w.q.r", {"Set-Cookie: a=1; Domain=.b.c"}}, {"w.q.r", {"Set-Cookie: b=2; DOMAIN=.b.c"}}},
         {{"x.m.b.c", "a=1; b=2"}, {"w.q.r", ""}}},
        {"domain without a leading dot",
         {{"w.q.r", {"Set-Cookie: a=1; domain=b.c"}}},
         {{"w.b.c", "a=1"}, {"x.m.b.c", ""}}},
        {"a blank before the next attribute stays in the key, which no host matches",
         {{"w.b.c", {"Set-Cookie: a=1; domain=.b.c ; path=/"}}},
         {{"w.b.c", ""}, {"x.m.b.c", ""}}},
        {"an empty domain matches no named host", {{"w.b.c", {"Set-Cookie: a=1; domain=; path=/"}}}, {{"w.b.c", ""}}},
        {"domain= inside the value files the cookie under what follows",
         {{"w.b.c", {"Set-Cookie: ref=domain=q.r"}}},
         {{"w.q.r", "ref=domain=q.r"}, {"w.b.c", ""}}},
        {"a cookie part without = has an empty name", {{"w.b.c", {"Set-Cookie: flag; path=/"}}}, {{"w.b.c", "=flag"}}},
        {"an empty value deletes the cookie in a later response",
         {{"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: b=2"}},
          {"w.b.c", {"Set-Cookie: a=; expires=Thu, 01 Jan 1970 00:00:00 GMT"}}},
         {{"w.b.c", "b=2"}}},
        {"a deleted cookie set again keeps its first place",
         {{"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: b=2", "Set-Cookie: a=", "Set-Cookie: a=3"}}},
         {{"w.b.c", "a=3; b=2"}}},
        {"deleting the only cookie leaves no Cookie line",
         {{"w.b.c", {"Set-Cookie: a=1"}}, {"w.b.c", {"Set-Cookie: A="}}},
         {{"w.b.c", ""}}},
        {"an expiry in the past is ignored",
         {{"w.b.c", {"Set-Cookie: a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"}}},
         {{"w.b.c", "a=1"}}},
        {"a domain attribute holds for the later lines of the same response only",
         {{"w.b.c", {"Set-Cookie: a=1; domain=.q.r", "Set-Cookie: b=2"}}, {"w.b.c", {"Set-Cookie: c=3"}}},
         {{"w.q.r", "a=1; b=2"}, {"w.b.c", "c=3"}}},
        {"no blank after the colon: not a cookie line",
         {{"w.b.c", {"Set-Cookie:a=1", "Set-Cookie: b=2"}}},
         {{"w.b.c", "b=2"}}},
        {"blanks around = stay in name and value", {{"w.b.c", {"Set-Cookie: a = 1"}}}, {{"w.b.c", "a = 1"}}},
        {"header name in any case and with blanks, value trimmed",
         {{"w.b.c", {"SET-COOKIE : a=1", "set-cookie:  b=2 ;path=/"}}},
         {{"w.b.c", "a=1; b=2"}}},
        {"only the first piece is the cookie", {{"w.b.c", {"Set-Cookie: a=1;b=2"}}}, {{"w.b.c", "a=1"}}},
        {"other headers and empty Set-Cookie lines are passed over",
         {{"w.b.c", {"X-Set-Cookie: z=9", "Set-Cookie2: y=8", "Set-Cookie: ", "Set-Cookie: a=1"}}},
         {{"w.b.c", "a=1"}}},
        {"a host without dots is its own key",
         {{"localhost", {"Set-Cookie: a=1"}}},
         {{"localhost", "a=1"}, {"LocalHost", "a=1"}, {"w.b.c", ""}}},
        {"a numeric host loses its first number",
         {{"10.1.2.3", {"Set-Cookie: a=1"}}},
         {{"10.1.2.3", "a=1"}, {"99.1.2.3", "a=1"}, {"10.1.2.4", ""}}},
        {"redirect: cookies before the Location line stay with the old host",
         {{"w.b.c", {"Set-Cookie: a=1", "Location: https://x.q.r/next"}}},
         {{"w.b.c", "a=1"}, {"x.q.r", ""}}},
        {"redirect: cookies after the Location line go to the new host",
         {{"w.b.c", {"Location: https://x.q.r/next", "Set-Cookie: a=1"}}},
         {{"w.b.c", ""}, {"x.q.r", "a=1"}}},
        {"redirect: a cookie before the Location line goes to both hosts",
         {{"w.b.c", {"Set-Cookie: a=1", "Location: https://x.q.r/next", "Set-Cookie: b=2"}}},
         {{"w.b.c", "a=1"}, {"x.q.r", "a=1; b=2"}}},
        {"redirect: a domain read again after the host changed still carries over",
         {{"w.b.c", {"Set-Cookie: a=1; domain=.b.c", "Location: https://x.q.r/next", "Set-Cookie: b=2"}}},
         {{"w.b.c", "a=1; b=2"}, {"x.q.r", ""}}},
        {"a relative Location keeps the host",
         {{"w.b.c", {"Set-Cookie: a=1", "Location: /next", "Set-Cookie: b=2"}}},
         {{"w.b.c", "a=1; b=2"}}},
    };
    return table;
}

// Each scenario runs once per feed, each time with a fresh store and client, so a failure names
// both the scenario and the feed.
TEST(CookieStore, NextRequestCarriesTheStoredCookies) {
    for (const Scenario& s : Scenarios()) {
        for (Feed feed : {Feed::Hook, Feed::FullReread}) {
            SCOPED_TRACE(std::string(s.what) + (feed == Feed::Hook ? " (hook)" : " (full re-read)"));
            TCookieMan store;
            FakeHeaderClient client;
            for (const Response& r : s.responses)
                Receive(client, r, Feeder(store, feed));
            for (const Sent& sent : s.sent) {
                SCOPED_TRACE(sent.host);
                // Both sides are compared as std::string, so an expected "" accepts an empty or a
                // null QString alike as "no Cookie line".
                EXPECT_EQ(CookieHeaderValue(store, Q(sent.host)).toStdString(), std::string(sent.cookie))
                    << Describe(store);
            }
        }
    }
}

// dumpCookies joins with a bare ';' and ends with one, unlike CookieHeaderValue's "; ". The blank
// inside "x y" is kept, and a host with no match gives a null QString.
TEST(CookieStore, DumpEndsEveryLineWithSemicolon) {
    TCookieMan store;
    FakeHeaderClient client;
    Receive(client, {"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: b=x y"}}, Feeder(store, Feed::Hook));
    EXPECT_EQ(store.dumpCookies(Q("w.b.c")), Q("a=1;b=x y;"));
    EXPECT_EQ(store.dumpCookies(Q("x.m.b.c")), QString());
}

// ---------------------------------------------------------------------------------------------
// The key a response files its cookies under.

TEST(CookieStore, ResponseKeyFromHostOrProxiedAddress) {
    struct Case {
        const char* proxy;
        const char* host;
        const char* location;
        const char* key;
    };
    // Without a proxy, the key is the host after its first dot, so "a..c" gives ".c" and an empty
    // host gives "". Through a proxy, the key is the host in the Location address. A Location with
    // nothing after the host gives "" in the last row.
    const Case cases[] = {
        {"", "a.b.c", "", "b.c"},
        {"", "w.a.b.c", "", "a.b.c"},
        {"", "b.c", "", "b.c"},
        {"", "c", "", "c"},
        {"", "", "", ""},
        {"", "a..c", "", ".c"},
        {"", "10.1.2.3", "", "1.2.3"},
        {"proxy:3128", "proxy", "http://shop.b.c/list?p=1", "shop.b.c"},
        {"proxy:3128", "proxy", "http://shop.b.c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " via '" + c.proxy + "' " + c.location);
        TCookieMan store;
        FakeHeaderClient client;
        client.proxy = Q(c.proxy);
        client.hostname = Q(c.host);
        client.location = Q(c.location);
        // The header is set directly and storeCookies is called once, with no line events, so the
        // response's own entry is the only one created.
        client.header = {Q("HTTP/1.1 200 OK"), Q("Set-Cookie: a=1")};
        store.storeCookies(client);
        // One entry holding the one cookie, whose line is the full "a=1" text.
        ASSERT_EQ(store.Domains().size(), 1u);
        EXPECT_EQ(store.Domains()[0].key.toStdString(), std::string(c.key));
        ASSERT_EQ(store.Domains()[0].cookies.size(), 1u);
        EXPECT_EQ(store.Domains()[0].cookies[0].line, std::optional<QString>(Q("a=1")));
    }
}

// Deleting "a" with "A=" keeps its name in the "b.c" entry with an empty line. "domain=.q.r" lands
// in the ".Q.R" entry created earlier, which keeps its first-written case. Host "W.B.C" files
// under the existing "b.c" entry.
TEST(CookieStore, EntriesStayAfterDeletionAndKeysIgnoreCase) {
    TCookieMan store;
    FakeHeaderClient client;
    Receive(client, {"w.b.c", {"Set-Cookie: a=1", "Set-Cookie: b=2; domain=.Q.R"}}, Feeder(store, Feed::Hook));
    Receive(client, {"W.B.C", {"Set-Cookie: A=", "Set-Cookie: c=3; domain=.q.r"}}, Feeder(store, Feed::Hook));
    const std::vector<TCookieMan::TDomainEntry> expected = {
        {Q("b.c"), {{Q("a"), std::nullopt}}},
        {Q(".Q.R"), {{Q("b"), Q("b=2")}, {Q("c"), Q("c=3")}}},
    };
    EXPECT_EQ(store.Domains(), expected) << Describe(store);
}

// Both stores see the same events, so a Clear that left stale per-response state in the hook feed
// would make the two stores differ below.
TEST(CookieStore, ClearEmptiesTheStoreEvenInTheMiddleOfAResponse) {
    TCookieMan literal;
    TCookieMan hooked;
    FakeHeaderClient client;
    client.BeginResponse(Q("w.b.c"));
    const auto both = [&](const FakeHeaderClient& sender, const QString& data) {
        Feeder(literal, Feed::FullReread)(sender, data);
        Feeder(hooked, Feed::Hook)(sender, data);
    };
    client.ReceiveLine(Q("Set-Cookie: a=1; domain=.q.r"), both);
    literal.Clear();
    hooked.Clear();
    EXPECT_TRUE(hooked.Domains().empty());
    EXPECT_EQ(hooked.dumpCookies(Q("w.q.r")), QString());

    // The lines already read belong to the emptied store no more; the next event reads them again.
    client.ReceiveLine(Q("Set-Cookie: b=2"), both);
    EXPECT_EQ(hooked.Domains(), literal.Domains()) << Describe(hooked) << "---\n" << Describe(literal);
    // ".q.r" from the first line still applies to b=2, and "w.q.r" matches ".q.r", so both cookies
    // come back.
    EXPECT_EQ(CookieHeaderValue(hooked, Q("w.q.r")), Q("a=1; b=2"));
}

// ---------------------------------------------------------------------------------------------
// Which stored keys a request host matches.

TEST(CookieStore, MatchingOfRequestHostAndStoredKey) {
    struct Case {
        const char* requestHost;
        const char* key;
        bool matches;
    };
    // Worked rows: "w.b.c" strips to "b.c". The key "x.b.c" matches through its part after the
    // first dot, "y.x.b.c" gives "x.b.c" and fails, and ".b.c " fails on its trailing blank. An
    // empty key matches nothing.
    const Case cases[] = {
        {"w.b.c", "b.c", true},
        {"b.c", "b.c", true},
        {"w.b.c", "B.C", true},
        {"w.b.c", ".c", true},
        {"w.b.c", ".b.c", true},
        {"w.b.c", ".B.C", true},
        {"w.b.c", "x.b.c", true},
        {"w.b.c", "c", false},
        {"w.b.c", "y.x.b.c", false},
        {"w.b.c", ".b.c ", false},
        {"w.b.c", "", false},
        {"x.m.b.c", "m.b.c", true},
        {"x.m.b.c", ".b.c", true},
        {"x.m.b.c", ".m.b.c", true},
        {"x.m.b.c", "y.m.b.c", true},
        {"x.m.b.c", "b.c", false},
        // The key's part after its first dot is compared as stored, the host's stripped name
        // lower-cased: a capital host still reaches a lower-case key this way, not the reverse.
        {"W.B.C", ".b.c", true},
        {"w.b.c", "X.B.C", false},
        {"localhost", "localhost", true},
        {"localhost", "LOCALHOST", true},
        {"localhost", "localhost.b.c", false},
        {"10.1.2.3", "1.2.3", true},
        {"10.1.2.3", ".2.3", true},
        {"10.1.2.3", "2.3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestHost) + " vs key '" + c.key + "'");
        TCookieMan store;
        FakeHeaderClient client;
        // Served from a host whose own key matches none of the request hosts.
        client.BeginResponse(Q("zz"));
        // Writing ";path=/" with no blank after the domain makes the stored key exactly c.key.
        client.ReceiveLine(Q("Set-Cookie: c=1; domain=") + Q(c.key) + Q(";path=/"), Feeder(store, Feed::Hook));
        // The "zz" entry for the response's own host is created first, so the domain's entry is
        // always the second.
        ASSERT_EQ(store.Domains().size(), 2u);
        ASSERT_EQ(store.Domains()[1].key, Q(c.key));
        EXPECT_EQ(store.dumpCookies(Q(c.requestHost)), c.matches ? Q("c=1;") : QString());
    }
}

// ---------------------------------------------------------------------------------------------
// Reading each line once gives the store that reading the whole header on every event gives.

class HeaderGenerator {
public:
    // A fixed seed makes each generated run reproducible, and the seed is printed by SCOPED_TRACE
    // on failure.
    explicit HeaderGenerator(unsigned seed) : rng(seed) {}

    QString Host() { return Pick(hosts); }
    // About one response in eight goes through a proxy, which changes how the response key is
    // taken.
    bool Proxied() { return Below(8) == 0; }
    // Below is exclusive, so Count(max) yields 0 to max inclusive.
    int Count(int max) { return Below(max + 1); }

    // In ten draws, one is a non-cookie line, one is a Location line and eight are Set-Cookie-like
    // lines. Example: "SET-COOKIE : " + "sid" + "" + "domain=q.r" + "; DOMAIN=" gives "SET-COOKIE
    // : siddomain=q.r; DOMAIN=".
    QString Line() {
        switch (Below(10)) {
        case 0:
            return Pick(otherLines);
        case 1:
            return Q("Location: ") + Pick(locations);
        default:
            return Pick(headerNames) + Pick(names) + Pick(separators) + Pick(values) + Pick(attributes);
        }
    }

private:
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    QString Pick(const std::vector<const char*>& from) { return Q(from[size_t(Below(int(from.size())))]); }

    std::mt19937 rng;
    const std::vector<const char*> hosts = {"w.b.c", "x.m.b.c", "x.q.r", "localhost", "10.1.2.3", "B.C"};
    const std::vector<const char*> locations = {"http://w.b.c/x",     "https://x.q.r/y",    "/relative",
                                                "http://10.1.2.3/",   "http://localhost/z", "https://x.m.b.c",
                                                "https://W.B.C:8443/"};
    const std::vector<const char*> otherLines = {"Content-Type: text/html", "X-Set-Cookie: z=1", "Set-Cookie2: y=2",
                                                 "Broken line without colon"};
    // "Set-Cookie:" without a blank is included because the scenarios show such a line is not
    // taken as a cookie.
    const std::vector<const char*> headerNames = {"Set-Cookie: ", "set-cookie: ", "SET-COOKIE : ", "Set-Cookie:"};
    const std::vector<const char*> names = {"a", "A", "b", "sid", "SID", "", " c "};
    // "=" appears three times in four, so one cookie in four has no '=' and gets an empty name.
    const std::vector<const char*> separators = {"=", "=", "=", ""};
    // The two empty entries make deletions about twice as common as any one value. "domain=q.r"
    // inside a value re-files the cookie.
    const std::vector<const char*> values = {"1", "2", "x y", "", "", "domain=q.r", "v=w"};
    const std::vector<const char*> attributes = {"",
                                                 "; path=/",
                                                 "; domain=.b.c",
                                                 "; Domain=b.c",
                                                 "; domain=.q.r ; path=/",
                                                 "; DOMAIN=",
                                                 "; domain=localhost",
                                                 "; expires=Thu, 01 Jan 1970 00:00:00 GMT"};
};

TEST(CookieStore, ReadingEachLineOnceMatchesFullRereadOnGeneratedHeaders) {
    const std::vector<const char*> requestHosts = {"w.b.c", "b.c",       "x.m.b.c",  "x.q.r",
                                                   "q.r",   "localhost", "10.1.2.3", "B.C"};
    // Counts Location lines that moved the host after a cookie event in the same response, which
    // is where reading each line once could disagree with re-reading.
    int redirectsBetweenCookies = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        HeaderGenerator gen(seed);
        TCookieMan literal;
        TCookieMan hooked;
        FakeHeaderClient client;
        bool cookieSeen = false;
        const auto both = [&](const FakeHeaderClient& sender, const QString& data) {
            Feeder(literal, Feed::FullReread)(sender, data);
            Feeder(hooked, Feed::Hook)(sender, data);
            cookieSeen = true;
        };
        // One to four responses per seed, each with zero to fourteen lines.
        const int responses = 1 + gen.Count(3);
        for (int r = 0; r < responses; ++r) {
            client.BeginResponse(gen.Host());
            // The proxy is set after BeginResponse, so BeginResponse neither clears nor sets it;
            // each response picks it anew.
            client.proxy = gen.Proxied() ? Q("proxy:3128") : QString();
            cookieSeen = false;
            const int lines = gen.Count(14);
            for (int i = 0; i < lines; ++i) {
                const QString line = gen.Line();
                const QString hostBefore = client.hostname;
                client.ReceiveLine(line, both);
                // The host changes only on a Location line with "://", and cookieSeen is reset per
                // response, so only same-response redirects are counted.
                if (cookieSeen && client.hostname != hostBefore)
                    ++redirectsBetweenCookies;
            }
            // Comparing after every response catches a difference before a later response could
            // hide it.
            ASSERT_EQ(hooked.Domains(), literal.Domains()) << Describe(hooked) << "---\n" << Describe(literal);
        }
        // The list includes "b.c" and "q.r", which never serve a response, so matching of domain
        // keys is checked as well.
        for (const char* host : requestHosts)
            EXPECT_EQ(hooked.dumpCookies(Q(host)), literal.dumpCookies(Q(host))) << host;
    }
    // The generated headers must exercise the case where the two ways could part.
    EXPECT_GT(redirectsBetweenCookies, 50);
}

} // namespace
