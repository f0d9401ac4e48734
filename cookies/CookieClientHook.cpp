/*
 * Fills the client's Cookie field from the store before each request.
 */
#include "cookies/CookieHooks.h"

#include "platform/HttpCli.h"

void HttpRequestHeaderBegin(const TCookieMan& store, THttpCli& sender) {
    sender.Cookie = CookieHeaderValue(store, sender.Hostname());
}
