#pragma once

#include <QString>

class TCookieMan;
class THttpCli;
class THttpHeaderView;

// The worker's two cookie handlers, as free functions so that they can be driven by any client.

// OnCookie: records the cookies of the response the sender is reading. data and accept are not
// used: the store reads the sender's header lines itself.
void HttpCookie(TCookieMan& store, const THttpHeaderView& sender, const QString& data, bool& accept);

// The Cookie value for a request to hostname: the stored lines joined by "; ", or an empty text
// when no cookie goes to that host (the request then carries no Cookie line).
QString CookieHeaderValue(const TCookieMan& store, const QString& hostname);

// OnRequestHeaderBegin: sets the sender's Cookie for the request about to be built.
void HttpRequestHeaderBegin(const TCookieMan& store, THttpCli& sender);
