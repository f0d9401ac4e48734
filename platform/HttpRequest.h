#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The request side of the client, kept free of sockets so that addresses and header lines can be
// checked on their own.
namespace http {

// An absolute http or https address split into what the transport and the request line need.
struct TAddress {
    QString scheme;    // "http" or "https", lower-cased
    QString host;      // as written; an internationalised name in its ASCII (punycode) form; no brackets
    int port = 0;      // the explicit port, else 80 or 443
    QByteArray target; // path and query as they go into the request line; "/" when the address has none

    bool IsTls() const { return scheme == QLatin1String("https"); }
    // The value of the Host line: the host, with ":port" unless the port is 80 or 443.
    QString HostHeader() const;
    // What libcurl is told to connect to: scheme, host and port only.
    QByteArray TransportUrl() const;
};

// Splits `url`. An address that cannot be requested (no scheme or host, another scheme, a bad
// host or port): EHttpException with httperrBadRequest and the reason, naming `url`.
TAddress ParseAddress(const QString& url);

// The path and query of an address as a request target: every character that cannot stand in a
// request line (outside ASCII, blanks, controls) is percent-encoded as UTF-8; everything else,
// an existing "%XX" included, is kept as written.
QByteArray EncodeTarget(const QString& pathAndQuery);

// The absolute address that a Location value names, seen from the address `base`.
QString ResolveLocation(const QString& base, const QString& location);

// True when `location` names its own host (an absolute or scheme-relative address).
bool LocationNamesHost(const QString& location);

// The standard header lines in the order the site expects: request line, Accept, User-Agent,
// Host and, when `cookie` is not empty, Cookie.
QStringList BuildRequestLines(const TAddress& address, const QString& accept, const QString& agent,
                              const QString& cookie);

// The bytes on the wire: every line ended by CR LF as 8-bit text, then the empty line. Returns
// nothing when a line holds a line break or NUL, which would let a value smuggle in extra lines.
std::optional<QByteArray> SerializeRequest(const QStringList& lines);

} // namespace http
