/*
 * Turns an address string into the pieces a request needs and builds the request bytes, refusing
 * anything that cannot be sent with EHttpException and httperrBadRequest. ParseAddress checks the
 * scheme and splits the address with SplitAbsolute. It then drops any user info, takes host and
 * port through SplitBracketedHost or SplitNamedHost and PortOf, and percent-encodes path and query
 * into the target. ResolveLocation turns a redirect's Location into the next absolute address for
 * ParseAddress. BuildRequestLines and SerializeRequest then give the header lines and their wire
 * form.
 */
#include "platform/HttpRequest.h"

#include "platform/HttpError.h"

#include <QUrl>

#include <algorithm>

namespace http {
namespace {

// Only a colon is looked for, so any host holding one is treated as IPv6 and gets its brackets
// back in HostHeader and TransportUrl.
bool IsIpv6Literal(const QString& host) {
    return host.contains(QLatin1Char(':'));
}

// Characters that would let a host name break out of the Host line or the transport address.
bool IsValidHostChar(QChar c) {
    // Blanks, controls and DEL are refused outright, and the switch then refuses delimiters. Every
    // other character passes, non-ASCII included, so that SplitNamedHost can convert it.
    const char16_t u = c.unicode();
    if (u <= 0x20 || u == 0x7F)
        return false;
    switch (u) {
    case '/':
    case '\\':
    case '?':
    case '#':
    case '@':
    case '[':
    case ']':
    case '%':
    case '"':
    case '<':
    case '>':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return false;
    default:
        return true;
    }
}

bool IsValidIpv6Char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == ':' || u == '.';
}

// A URI scheme followed by ":" at the start of `s`.
bool HasScheme(const QString& s) {
    if (s.isEmpty() || !s.at(0).isLetter() || s.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char16_t u = s.at(i).unicode();
        if (u == ':')
            return true;
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '-' || u == '.';
        if (!ok)
            return false;
    }
    return false;
}

// Resolves "." and ".." the way browsers do, so a relative Location cannot leave the root.
QString RemoveDotSegments(const QString& path) {
    // Splitting on '/' keeps the empty segment before a leading slash as out[0], and out.size() >
    // 1 stops ".." from removing it. For example, "/a/b/../c" gives "/a/c" and "/.." gives "/". A
    // final "." or ".." leaves a trailing slash, so "/a/b/.." becomes "/a/".
    QStringList out;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& seg = parts.at(i);
        const bool last = i == parts.size() - 1;
        if (seg == QLatin1String(".")) {
            if (last)
                out.append(QString());
        } else if (seg == QLatin1String("..")) {
            if (out.size() > 1)
                out.removeLast();
            if (last)
                out.append(QString());
        } else {
            out.append(seg);
        }
    }
    QString result = out.join(QLatin1Char('/'));
    // A merged path that lost or never had its leading slash gets one here.
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

struct TSplit {
    QString origin; // scheme://authority
    QString path;   // starts with "/" or is empty
    QString query;  // with its "?", or empty
};

TSplit SplitAbsolute(const QString& url) {
    TSplit s;
    QString rest = url;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype sep = rest.indexOf(QLatin1String("://"));
    qsizetype authEnd = rest.size();
    for (qsizetype i = sep < 0 ? 0 : sep + 3; i < rest.size(); ++i) {
        if (rest.at(i) == QLatin1Char('/') || rest.at(i) == QLatin1Char('?')) {
            authEnd = i;
            break;
        }
    }
    s.origin = rest.left(authEnd);
    const QString pq = rest.mid(authEnd);
    const qsizetype q = pq.indexOf(QLatin1Char('?'));
    s.path = q < 0 ? pq : pq.left(q);
    s.query = q < 0 ? QString() : pq.mid(q);
    return s;
}

[[noreturn]] void Refuse(const QString& reason) {
    throw EHttpException(reason, httperrBadRequest);
}

QString InvalidHost(const QString& url) {
    return QStringLiteral("Неверное имя узла в адресе \"%1\"").arg(url);
}

struct THostAndPort {
    QString host;
    QString portText; // empty when the address names no port
};

// "[v6 address]" with an optional ":port" after it.
THostAndPort SplitBracketedHost(const QString& authority, const QString& url) {
    // The host is what lies between '[' and the first ']', and anything after ']' must be ':' and
    // a port. "[::1]:8443" gives "::1" and "8443"; "[::1]x" is refused.
    const qsizetype close = authority.indexOf(QLatin1Char(']'));
    if (close < 0)
        Refuse(InvalidHost(url));
    THostAndPort split{authority.mid(1, close - 1), QString()};
    const QString after = authority.mid(close + 1);
    if (!after.isEmpty()) {
        if (!after.startsWith(QLatin1Char(':')))
            Refuse(InvalidHost(url));
        split.portText = after.mid(1);
    }
    if (split.host.isEmpty() || !std::all_of(split.host.begin(), split.host.end(), IsValidIpv6Char))
        Refuse(InvalidHost(url));
    return split;
}

// A name or an IPv4 address with an optional ":port"; an internationalised name becomes its ASCII form.
THostAndPort SplitNamedHost(const QString& authority, const QString& url) {
    // The last colon splits off the port, so "h:8080" gives "h" and "8080". A host with any
    // non-ASCII character goes through QUrl::toAce and is refused when that yields nothing.
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    THostAndPort split{colon < 0 ? authority : authority.left(colon), QString()};
    if (colon >= 0)
        split.portText = authority.mid(colon + 1);
    if (split.host.isEmpty())
        Refuse(QStringLiteral("Неверный адрес \"%1\": нет имени узла").arg(url));
    if (!std::all_of(split.host.begin(), split.host.end(), IsValidHostChar))
        Refuse(InvalidHost(url));
    const bool ascii = std::all_of(split.host.begin(), split.host.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(split.host);
        if (ace.isEmpty())
            Refuse(InvalidHost(url));
        split.host = QString::fromLatin1(ace);
    }
    return split;
}

int PortOf(const QString& portText, bool tls, const QString& url) {
    // An empty port text, including the one after a trailing colon as in "h:", gives the scheme's
    // default.
    if (portText.isEmpty())
        return tls ? 443 : 80;
    // At most five ASCII digits reach toInt, so a long digit string cannot overflow it. "0" and
    // "65536" are then refused by the range check.
    bool ok = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(),
                                                  [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
    const int port = ok ? portText.toInt(&ok) : 0;
    if (!ok || port < 1 || port > 65535)
        Refuse(QStringLiteral("Неверный порт в адресе \"%1\"").arg(url));
    return port;
}

// What goes into the request line before encoding: the path and query, "/" when there is none.
QString RequestTarget(const QString& pathAndQuery) {
    if (pathAndQuery.isEmpty())
        return QStringLiteral("/");
    if (pathAndQuery.startsWith(QLatin1Char('?')))
        return QLatin1Char('/') + pathAndQuery;
    return pathAndQuery;
}

} // namespace

QString TAddress::HostHeader() const {
    // Host "::1" on port 8080 gives "[::1]:8080". The port is left out for 80 or 443 whatever the
    // scheme is.
    QString h = IsIpv6Literal(host) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != 80 && port != 443)
        h += QLatin1Char(':') + QString::number(port);
    return h;
}

QByteArray TAddress::TransportUrl() const {
    const QString h = IsIpv6Literal(host) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (scheme + QLatin1String("://") + h + QLatin1Char(':') + QString::number(port) + QLatin1Char('/')).toLatin1();
}

QByteArray EncodeTarget(const QString& pathAndQuery) {
    // Works on the UTF-8 bytes, so "é" (C3 A9) becomes "%C3%A9" and a blank becomes "%20". The
    // reserve is only a lower bound, because each encoded byte takes three.
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = pathAndQuery.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        } else {
            out.append(ch);
        }
    }
    return out;
}

TAddress ParseAddress(const QString& url) {
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    // sep <= 0 refuses both an address without "://" and one with an empty scheme such as "://h".
    if (sep <= 0)
        Refuse(QStringLiteral("Неверный адрес \"%1\": нет схемы").arg(url));
    TAddress a;
    a.scheme = url.left(sep).toLower();
    if (a.scheme != QLatin1String("http") && a.scheme != QLatin1String("https"))
        Refuse(QStringLiteral("Неподдерживаемая схема в адресе \"%1\"").arg(url));

    const TSplit parts = SplitAbsolute(url);
    QString authority = parts.origin.mid(sep + 3);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    const THostAndPort hostAndPort =
        authority.startsWith(QLatin1Char('[')) ? SplitBracketedHost(authority, url) : SplitNamedHost(authority, url);
    a.host = hostAndPort.host;
    a.port = PortOf(hostAndPort.portText, a.IsTls(), url);
    a.target = EncodeTarget(RequestTarget(parts.path + parts.query));
    return a;
}

bool LocationNamesHost(const QString& location) {
    // Both an absolute address and a scheme-relative one such as "//b/y" count.
    return HasScheme(location) || location.startsWith(QLatin1String("//"));
}

QString ResolveLocation(const QString& base, const QString& location) {
    // An absolute Location is returned as written, fragment included; ParseAddress drops that
    // fragment later through SplitAbsolute.
    if (HasScheme(location))
        return location;
    const qsizetype sep = base.indexOf(QLatin1String("://"));
    if (location.startsWith(QLatin1String("//")))
        return base.left(sep < 0 ? 0 : sep) + QLatin1Char(':') + location;

    const TSplit b = SplitAbsolute(base);
    QString ref = location;
    const qsizetype hash = ref.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        ref.truncate(hash);
    // An empty reference, or one that was only a fragment, repeats the base without its fragment.
    if (ref.isEmpty())
        return b.origin + (b.path.isEmpty() ? QStringLiteral("/") : b.path) + b.query;
    // A query-only reference keeps the base path and replaces the query.
    if (ref.startsWith(QLatin1Char('?')))
        return b.origin + (b.path.isEmpty() ? QStringLiteral("/") : b.path) + ref;

    const qsizetype q = ref.indexOf(QLatin1Char('?'));
    const QString refPath = q < 0 ? ref : ref.left(q);
    const QString refQuery = q < 0 ? QString() : ref.mid(q);
    QString merged;
    if (refPath.startsWith(QLatin1Char('/'))) {
        merged = refPath;
    } else {
        const qsizetype slash = b.path.lastIndexOf(QLatin1Char('/'));
        merged = (slash < 0 ? QStringLiteral("/") : b.path.left(slash + 1)) + refPath;
    }
    return b.origin + RemoveDotSegments(merged) + refQuery;
}

QStringList BuildRequestLines(const TAddress& address, const QString& accept, const QString& agent,
                              const QString& cookie) {
    QStringList lines;
    // The target holds only ASCII after EncodeTarget, so fromLatin1 keeps it byte for byte.
    lines << QStringLiteral("GET ") + QString::fromLatin1(address.target) + QStringLiteral(" HTTP/1.0")
          << QStringLiteral("Accept: ") + accept << QStringLiteral("User-Agent: ") + agent
          << QStringLiteral("Host: ") + address.HostHeader();
    if (!cookie.isEmpty())
        lines << QStringLiteral("Cookie: ") + cookie;
    return lines;
}

// A single bad line rejects the whole request rather than being skipped. ["GET / HTTP/1.0", "Host:
// h"] gives "GET / HTTP/1.0\r\nHost: h\r\n\r\n".
std::optional<QByteArray> SerializeRequest(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines) {
        for (const QChar c : line) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
                return std::nullopt;
        }
        out += line.toLatin1();
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

} // namespace http
