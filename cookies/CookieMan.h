#pragma once

#include <QString>

#include <optional>
#include <vector>

class THttpHeaderView;

// The cookies the site sets during one run, per domain key, handed back with every later request.
// Only a cookie's name and value are kept; of the attributes only the domain is read. Keys, names
// and line names are looked up without regard to ASCII case; entries are never removed, so the
// order of creation decides the order in which cookies are sent.
class TCookieMan {
public:
    struct TCookieEntry {
        QString name;
        // "name=value" as written by the latest line that set it; empty once the site deleted it.
        std::optional<QString> line;
        bool operator==(const TCookieEntry&) const = default;
    };
    struct TDomainEntry {
        QString key;
        std::vector<TCookieEntry> cookies;
        bool operator==(const TDomainEntry&) const = default;
    };

    // Reads every header line the client has received so far for its response and records the
    // cookies of its Set-Cookie lines, the target starting at the response's own key.
    void storeCookies(const THttpHeaderView& http);

    // Gives the same store as storeCookies, called once per Set-Cookie line as the header arrives,
    // but reads each line once: a call that sees the same response and the same response key as
    // the call before only reads the lines that came since. When the key changed in between (a
    // Location line moved the client to another host), the whole response is read again, because
    // the earlier cookies then also belong under the new key.
    void storeNewCookies(const THttpHeaderView& http);

    // The cookies to send to forDomain, each as its line followed by ";", or an empty text.
    QString dumpCookies(const QString& forDomain) const;

    void Clear();

    const std::vector<TDomainEntry>& Domains() const { return store; }

private:
    static qsizetype lastPos(const QString& searched, const QString& s);
    static QString stripSubdomain(const QString& host);

    QString responseKey(const THttpHeaderView& http) const;
    qsizetype findOrAddDomain(const QString& key);
    // Reads header lines [from, to) and returns the target that a following line would use.
    qsizetype storeLines(const QStringList& lines, qsizetype from, qsizetype to, qsizetype target);

    std::vector<TDomainEntry> store;

    // Where storeNewCookies left off.
    struct TProgress {
        quint64 serial = 0;
        qsizetype linesDone = 0;
        QString key;
        qsizetype target = -1;
    };
    std::optional<TProgress> progress;
};
