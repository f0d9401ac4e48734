// The cookie store over fuzzed responses. The input is read as lines:
//   "N <host>"      a new response from <host> (the status line only, so far)
//   "H <host>"      the client moves to <host> while the header is read (a Location line)
//   "P <proxy>", "L <address>"  the client's proxy and address
//   anything else   one more received header line, after which the cookie event fires
// Each event is handed to two stores: one re-reads the whole header every time (storeCookies), the
// other reads only the lines that came since (storeNewCookies). Both must always hold the same
// cookies, and every Cookie value built from them must be well formed.
#include "FuzzSupport.h"

#include "cookies/CookieHooks.h"
#include "cookies/CookieMan.h"
#include "cookies/FakeHeaderClient.h"
#include "platform/HttpCli.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void CheckDump(const TCookieMan& full, const TCookieMan& onePass, const QString& host) {
    const QString dump = full.dumpCookies(host);
    if (dump != onePass.dumpCookies(host))
        fuzz::Fail("both stores send the same cookies", host);
    // Each stored line is "name=value" with a non-empty value and no ';' (the value ends there).
    fuzz::Check(dump.isEmpty() || (dump.endsWith(QLatin1Char(';')) && !dump.startsWith(QLatin1Char(';')) &&
                                   !dump.contains(QStringLiteral(";;"))),
                "the dump is a list of lines each followed by ';'", dump);
    const QString header = CookieHeaderValue(full, host);
    fuzz::Check(!header.endsWith(QLatin1Char(';')) && !header.endsWith(QLatin1Char(' ')),
                "the Cookie value has no trailing separator", header);
    fuzz::Check(header.isEmpty() == dump.isEmpty(), "the Cookie value is empty exactly when no cookie goes", header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines =
        fuzz::Utf8(std::string(reinterpret_cast<const char*>(data), size)).split(QLatin1Char('\n'));
    if (lines.size() > 512)
        return 0; // the full re-read is quadratic by design; long inputs only slow the fuzzer down

    FakeHeaderClient client;
    client.header = {QStringLiteral("HTTP/1.1 200 OK")};
    TCookieMan full;
    TCookieMan onePass;
    QStringList hosts;

    for (const QString& line : lines) {
        const QString arg = line.mid(2);
        if (line.startsWith(QStringLiteral("N "))) {
            client.hostname = arg;
            client.header = {QStringLiteral("HTTP/1.1 200 OK")};
            ++client.serial;
            hosts.append(arg);
        } else if (line.startsWith(QStringLiteral("H "))) {
            client.hostname = arg;
            hosts.append(arg);
        } else if (line.startsWith(QStringLiteral("P "))) {
            client.proxy = arg;
        } else if (line.startsWith(QStringLiteral("L "))) {
            client.location = arg;
        } else {
            client.header.append(line);
            full.storeCookies(client);
            onePass.storeNewCookies(client);
            if (full.Domains() != onePass.Domains())
                fuzz::Fail("reading only the new lines gives the same store as re-reading all", line);
        }
    }

    for (const TCookieMan::TDomainEntry& domain : full.Domains())
        hosts.append(domain.key);
    for (const QString& host : hosts) {
        CheckDump(full, onePass, host);
        CheckDump(full, onePass, QStringLiteral("w.") + host);
    }
    return 0;
}
