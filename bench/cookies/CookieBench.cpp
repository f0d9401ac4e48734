/*
 * Benchmarks the cookie store in two ways. The first feeds one growing response header either
 * through HttpCookie after each Set-Cookie line or through storeCookies rereading the whole
 * header. The second times building the Cookie value for a host after many domains were stored.
 * Response is a header view the benchmarks fill by hand, with a fixed location and host.
 */
#include "cookies/CookieHooks.h"
#include "cookies/CookieMan.h"
#include "platform/HttpCli.h"

#include <benchmark/benchmark.h>

namespace {

// A response header arriving line by line, with a cookie event after each Set-Cookie line.
class Response : public THttpHeaderView {
public:
    QString Proxy() const override { return {}; }
    QString Location() const override { return QStringLiteral("https://w.b.c/"); }
    QString Hostname() const override { return QStringLiteral("w.b.c"); }
    const QStringList& RcvdHeader() const override { return header; }
    quint64 RcvdHeaderSerial() const override { return serial; }

    QStringList header;
    quint64 serial = 0;
};

QString CookieLine(int i) {
    return QStringLiteral("Set-Cookie: c%1=value%1; path=/; expires=Thu, 01 Jan 2037 00:00:00 GMT").arg(i % 200);
}

// One response with range(0) Set-Cookie lines, the store fed on every event.
template <bool Hook> void BM_OneResponse(benchmark::State& state) {
    const int lines = int(state.range(0));
    for (auto _ : state) {
        TCookieMan store;
        Response r;
        r.header = {QStringLiteral("HTTP/1.1 200 OK")};
        // The serial goes up once per response, not per line, so every cookie event within one
        // response sees the same serial.
        ++r.serial;
        for (int i = 0; i < lines; ++i) {
            r.header.append(CookieLine(i));
            // if constexpr fixes the path at compile time, so each instantiation times only one
            // way of feeding the store.
            if constexpr (Hook) {
                bool accept = true;
                HttpCookie(store, r, QString(), accept);
            } else {
                store.storeCookies(r);
            }
        }
        benchmark::DoNotOptimize(store.Domains().data());
    }
    // Complexity() fits the times against this N, the number of Set-Cookie lines: 16, 64, 256 and
    // 1024 with the multiplier 4.
    state.SetComplexityN(state.range(0));
}

void BM_OneResponse_Hook(benchmark::State& state) {
    BM_OneResponse<true>(state);
}
void BM_OneResponse_FullReread(benchmark::State& state) {
    BM_OneResponse<false>(state);
}

BENCHMARK(BM_OneResponse_Hook)->RangeMultiplier(4)->Range(16, 1024)->Complexity();
BENCHMARK(BM_OneResponse_FullReread)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

// The Cookie value before a request, with range(0) domains of 20 cookies each.
void BM_CookieHeaderValue(benchmark::State& state) {
    TCookieMan store;
    Response r;
    r.header = {QStringLiteral("HTTP/1.1 200 OK")};
    ++r.serial;
    for (int d = 0; d < state.range(0); ++d) {
        for (int c = 0; c < 20; ++c) {
            r.header.append(QStringLiteral("Set-Cookie: k%1=v%2; domain=.d%3.b.c").arg(c).arg(d).arg(d));
        }
    }
    // The store is filled once before the loop, so only the building of the Cookie value is timed.
    store.storeCookies(r);
    for (auto _ : state) {
        QString value = CookieHeaderValue(store, QStringLiteral("w.b.c"));
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(BM_CookieHeaderValue)->Arg(1)->Arg(64);

} // namespace
