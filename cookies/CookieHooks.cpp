/*
 * Connects the cookie store to the client's hooks: each response is fed to storeNewCookies, and
 * each request gets its Cookie value from dumpCookies.
 */
#include "cookies/CookieHooks.h"

#include "cookies/CookieMan.h"
#include "text/TextRules.h"

void HttpCookie(TCookieMan& store, const THttpHeaderView& sender, const QString& data, bool& accept) {
    Q_UNUSED(data);
    Q_UNUSED(accept);
    store.storeNewCookies(sender);
}

QString CookieHeaderValue(const TCookieMan& store, const QString& hostname) {
    QString s = store.dumpCookies(hostname);
    if (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    // "a=1;b=2;" from dumpCookies becomes "a=1; b=2".
    return text::ReplaceAll(s, QStringLiteral(";"), QStringLiteral("; "));
}
