// ParseBetween on a fuzzed text and three fuzzed markers, checked against a literal reading of
// its rule with 1-based positions and a naive search, so an off-by-one in the fast path (a marker
// at the very end, overlapping markers, empty markers) shows up as a difference.
#include "FuzzSupport.h"

#include "text/ParseBetween.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

// Smallest i >= p (1-based) where m occurs in t, or 0.
qsizetype FirstAt(const QString& t, const QString& m, qsizetype p) {
    for (qsizetype i = p; i + m.size() - 1 <= t.size(); ++i) {
        bool same = true;
        for (qsizetype k = 0; k < m.size() && same; ++k)
            same = t.at(i - 1 + k) == m.at(k);
        if (same)
            return i;
    }
    return 0;
}

QString Reference(const QString& text, const QString& start, const QString& second, const QString& end) {
    qsizetype markerPos = start.isEmpty() ? 1 : FirstAt(text, start, 1);
    qsizetype lastLength = start.size();
    if (markerPos == 0)
        return {};
    if (!second.isEmpty()) {
        markerPos = FirstAt(text, second, markerPos + lastLength);
        lastLength = second.size();
        if (markerPos == 0)
            return {};
    }
    const qsizetype endPos = end.isEmpty() ? text.size() + 1 : FirstAt(text, end, markerPos + lastLength);
    if (endPos == 0)
        return {};
    QString result;
    for (qsizetype i = markerPos + lastLength; i <= endPos - 1; ++i)
        result += text.at(i - 1);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const QString start = fuzz::Utf8(in.ConsumeRandomLengthString(64));
    const QString second = fuzz::Utf8(in.ConsumeRandomLengthString(64));
    const QString end = fuzz::Utf8(in.ConsumeRandomLengthString(64));
    const QString text = fuzz::Utf8(in.ConsumeRemainingBytesAsString());

    const QString got = ParseBetween(text, start, second, end);
    const QString want = Reference(text, start, second, end);
    if (got != want)
        fuzz::Fail("ParseBetween differs from its literal rule", QStringLiteral("got [%1] want [%2]").arg(got, want));
    fuzz::Check(got.isEmpty() || text.contains(got), "the value is a piece of the text", got);
    return 0;
}
