#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

// Helpers shared by the fuzz targets. A broken invariant aborts, so libFuzzer keeps the input as
// a crash reproducer; the message names the invariant and shows the texts involved.
namespace fuzz {

// Bytes as text the way a page body becomes text: UTF-8, malformed sequences as U+FFFD, and an
// embedded NUL kept as U+0000 (the decoders must stop or survive there).
inline QString Utf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Non-printable and non-ASCII characters as \uXXXX, so a report shows exactly which code units
// differ.
inline std::string Show(const QString& s) {
    std::string out;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'\\') {
            out += static_cast<char>(u);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
            out += buf;
        }
    }
    return out;
}

[[noreturn]] inline void Fail(const char* invariant, const QString& detail = QString()) {
    std::fprintf(stderr, "invariant broken: %s\n%s\n", invariant, Show(detail).c_str());
    std::abort();
}

inline void Check(bool holds, const char* invariant, const QString& detail = QString()) {
    if (!holds)
        Fail(invariant, detail);
}

} // namespace fuzz
