#pragma once

#include "platform/HttpCli.h"
#include "text/TextRules.h"

#include <functional>

// Stands in for the client while a response header arrives line by line: it keeps the lines,
// moves to the host of a full Location address as soon as that line is read, and fires a cookie
// event after each Set-Cookie line, as the real client does.
class FakeHeaderClient : public THttpHeaderView {
public:
    using CookieEvent = std::function<void(const FakeHeaderClient& sender, const QString& data)>;

    QString proxy;
    QString location;
    QString hostname;
    QStringList header;
    quint64 serial = 0;

    QString Proxy() const override { return proxy; }
    QString Location() const override { return location; }
    QString Hostname() const override { return hostname; }
    const QStringList& RcvdHeader() const override { return header; }
    quint64 RcvdHeaderSerial() const override { return serial; }

    void BeginResponse(const QString& host) {
        hostname = host;
        location = QStringLiteral("http://") + host + QStringLiteral("/");
        header = {QStringLiteral("HTTP/1.1 200 OK")};
        ++serial;
    }

    void ReceiveLine(const QString& line, const CookieEvent& onCookie) {
        header.append(line);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return;
        const QString name = text::Trim(line.left(colon));
        const QString value = text::Trim(line.mid(colon + 1));
        if (text::EqualsIgnoreAsciiCase(name, QStringLiteral("location"))) {
            const qsizetype scheme = value.indexOf(QStringLiteral("://"));
            if (scheme >= 0) {
                location = value;
                const qsizetype start = scheme + 3;
                qsizetype end = start;
                while (end < value.size() && value.at(end) != QLatin1Char('/') && value.at(end) != QLatin1Char(':'))
                    ++end;
                hostname = value.mid(start, end - start);
            }
        } else if (text::EqualsIgnoreAsciiCase(name, QStringLiteral("set-cookie"))) {
            onCookie(*this, value);
        }
    }
};
