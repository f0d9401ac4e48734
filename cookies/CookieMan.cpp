/*
 * Collects cookies from Set-Cookie header lines into per-domain lists and builds the Cookie text
 * for later requests. Each response is filed under the key from responseKey, and a domain
 * attribute moves that line and the lines after it to another key. storeNewCookies keeps in
 * progress the header serial, key, line count and target it last reached, so the next call on the
 * same response reads only the new lines. dumpCookies then matches keys loosely against the
 * requested host.
 */
#include "cookies/CookieMan.h"

#include "platform/HttpCli.h"
#include "text/TextRules.h"

#include <algorithm>

namespace {

const QString kSetCookie = QStringLiteral("set-cookie");
const QString kDomainAttr = QStringLiteral("domain=");

// The part of s after its first ".", or all of s when it has none.
QString afterFirstDot(const QString& s) {
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    return dot < 0 ? s : s.mid(dot + 1);
}

// The part of s from its first "." on, dot included, or all of s when it has none.
QString fromFirstDot(const QString& s) {
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    return dot < 0 ? s : s.mid(dot);
}

} // namespace

qsizetype TCookieMan::lastPos(const QString& searched, const QString& s) {
    if (s.isEmpty())
        return -1;
    // An empty searched text matches at the last start position the scan tries.
    if (searched.isEmpty())
        return s.size() - 1;
    return s.lastIndexOf(searched);
}

QString TCookieMan::stripSubdomain(const QString& host) {
    const qsizetype first = host.indexOf(QLatin1Char('.'));
    if (lastPos(QStringLiteral("."), host) == first)
        return host;
    return host.mid(first + 1);
}

QString TCookieMan::responseKey(const THttpHeaderView& http) const {
    if (http.Proxy().isEmpty())
        return stripSubdomain(http.Hostname());
    // Behind a proxy the client's host is the proxy's, so the key comes from the address itself.
    const QString location = http.Location();
    const qsizetype scheme = location.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return QString();
    const qsizetype hostStart = scheme + 3;
    const qsizetype slash = location.indexOf(QLatin1Char('/'), hostStart);
    if (slash < 0)
        return QString();
    return location.mid(hostStart, slash - hostStart);
}

// Case-insensitive linear search. It returns an index rather than a reference because push_back
// may move the whole vector.
qsizetype TCookieMan::findOrAddDomain(const QString& key) {
    for (qsizetype i = 0; i < qsizetype(store.size()); ++i) {
        if (text::EqualsIgnoreAsciiCase(store[size_t(i)].key, key))
            return i;
    }
    store.push_back(TDomainEntry{key, {}});
    return qsizetype(store.size()) - 1;
}

qsizetype TCookieMan::storeLines(const QStringList& lines, qsizetype from, qsizetype to, qsizetype target) {
    for (qsizetype i = from; i < to; ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = text::IndexOf(line, QStringLiteral(": "));
        if (colon < 0)
            continue;
        if (text::Trim(text::LowerAscii(line.left(colon))) != kSetCookie)
            continue;

        const QString hv = line.mid(colon + 2);
        const QString trimmed = text::Trim(hv);
        if (trimmed.isEmpty())
            continue;
        const qsizetype semicolon = trimmed.indexOf(QLatin1Char(';'));
        // Everything after the first ";" is attributes. Only the part before it gives the name and
        // value.
        const QString cookiePart = text::Trim(semicolon < 0 ? trimmed : trimmed.left(semicolon));

        QString name;
        QString value;
        const qsizetype eq = cookiePart.indexOf(QLatin1Char('='));
        // A part without "=" is taken as a value with an empty name.
        if (eq < 0) {
            value = cookiePart;
        } else {
            name = cookiePart.left(eq);
            value = cookiePart.mid(eq + 1);
        }

        // Found anywhere in the value, even inside the cookie's own value, and kept for the
        // following lines of the same response.
        const qsizetype d = text::IndexOf(text::LowerAscii(hv), kDomainAttr);
        if (d >= 0) {
            const qsizetype start = d + kDomainAttr.size();
            // Example: "a=1; domain=.example.com; path=/" files the cookie, and every later line
            // of the response, under ".example.com". The value runs to the next ";" or to the end,
            // and is not trimmed.
            qsizetype end = hv.indexOf(QLatin1Char(';'), d);
            if (end < 0)
                end = hv.size();
            target = findOrAddDomain(hv.mid(start, end - start));
        }

        std::vector<TCookieEntry>& cookies = store[size_t(target)].cookies;
        TCookieEntry* entry = nullptr;
        for (TCookieEntry& c : cookies) {
            if (text::EqualsIgnoreAsciiCase(c.name, name)) {
                entry = &c;
                break;
            }
        }
        // A new name is appended, so cookies are sent in the order their names first appeared.
        if (entry == nullptr) {
            cookies.push_back(TCookieEntry{name, std::nullopt});
            entry = &cookies.back();
        }
        // An empty value only clears the line. The entry keeps its place, so a later set sends it
        // at the same position.
        if (value.isEmpty())
            entry->line.reset();
        else
            entry->line = name + QLatin1Char('=') + value;
    }
    return target;
}

void TCookieMan::storeCookies(const THttpHeaderView& http) {
    const qsizetype target = findOrAddDomain(responseKey(http));
    const QStringList& lines = http.RcvdHeader();
    storeLines(lines, 1, lines.size(), target);
}

void TCookieMan::storeNewCookies(const THttpHeaderView& http) {
    const QString key = responseKey(http);
    const qsizetype responseTarget = findOrAddDomain(key);
    const QStringList& lines = http.RcvdHeader();
    const quint64 serial = http.RcvdHeaderSerial();

    // Reading a line again is harmless (every step is an assignment), so anything unexpected
    // falls back to the whole response.
    const bool sameResponse =
        progress && progress->serial == serial && progress->key == key && progress->linesDone <= lines.size();
    qsizetype from = 1;
    qsizetype target = responseTarget;
    if (sameResponse) {
        // The previous call's target carries on, so a domain attribute seen earlier in this
        // response still applies.
        from = std::max<qsizetype>(progress->linesDone, 1);
        target = progress->target;
    }
    target = storeLines(lines, from, lines.size(), target);
    // Stored even when the whole response was read again, so the next call continues from here.
    progress = TProgress{serial, lines.size(), key, target};
}

QString TCookieMan::dumpCookies(const QString& forDomain) const {
    const QString d = stripSubdomain(forDomain);
    const QString lowerD = text::LowerAscii(d);
    const QString dFromDot = fromFirstDot(d);
    const QString dotLowerD = QLatin1Char('.') + lowerD;

    QString result;
    for (const TDomainEntry& domain : store) {
        const QString lowerK = text::LowerAscii(domain.key);
        const bool matches =
            lowerK == lowerD || dFromDot == lowerK || afterFirstDot(domain.key) == lowerD || lowerK == dotLowerD;
        if (!matches)
            continue;
        for (const TCookieEntry& cookie : domain.cookies) {
            // Cookies the site deleted are skipped.
            if (cookie.line) {
                result += *cookie.line;
                result += QLatin1Char(';');
            }
        }
    }
    return result;
}

void TCookieMan::Clear() {
    store.clear();
    // Without progress, the next storeNewCookies reads its response from the start.
    progress.reset();
}
