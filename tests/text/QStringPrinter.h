#pragma once

#include <QString>

#include <ostream>
#include <string>

// Failure messages show a QString as ASCII with every other code unit as \uXXXX, so that
// U+0000, lone surrogates and guillemets are all visible and tell apart.
inline std::string Printable(const QString& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'\\') {
            out += static_cast<char>(u);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(u >> shift) & 0xF];
        }
    }
    out += '"';
    return out;
}

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << Printable(s);
}
