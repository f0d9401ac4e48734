#pragma once

#include <libpq-fe.h>

#include <memory>

// Owners for libpq's handles, each freed by the function libpq pairs with it.
namespace team {

struct TPgConnFree {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using TPgConnHandle = std::unique_ptr<PGconn, TPgConnFree>;

struct TPgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultFree>;

struct TPgConninfoFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using TPgConninfoOptions = std::unique_ptr<PQconninfoOption, TPgConninfoFree>;

// Strings libpq allocates for its caller (PQconninfoParse's error message).
struct TPgMemFree {
    void operator()(char* text) const { PQfreemem(text); }
};
using TPgText = std::unique_ptr<char, TPgMemFree>;

} // namespace team
