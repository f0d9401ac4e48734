/*
 * Runs ParseBetween over a table of named cases. Each case gives the text, the start, second and
 * end markers, and the expected piece, all as UTF-16 literals. The loop turns each literal into a
 * QString and labels any failure with the case name. It then compares the result, and a mismatch
 * is printed through PrintTo from QStringPrinter.h. The cases cover empty, missing and overlapping
 * markers, the order of the searches, and empty text.
 */
#include "text/ParseBetween.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

// One table row. An empty literal is an empty marker, so ParseBetween skips that search: the value
// runs from the first character or to the end.
struct ParseCase {
    const char* name;
    const char16_t* text;
    const char16_t* start;
    const char16_t* second;
    const char16_t* end;
    const char16_t* expected;
};

TEST(ParseBetween, Markers) {
    // Example from "second marker is searched behind the start marker": "id:" is found at 0, and
    // "name:" is searched from 3 and found at 7. The value starts at 12, and "," is found at 15,
    // which gives "Bob".
    const ParseCase cases[] = {
        {"empty end marker runs to the end", u"a x=42", u"x=", u"", u"", u"42"},
        {"empty start marker starts at the beginning", u"ab;cd;", u"", u"", u";", u"ab"},
        {"both markers empty give the whole text", u"whole text", u"", u"", u"", u"whole text"},
        {"second marker is searched behind the start marker", u"id:7 x name:Bob, name:Ann,", u"id:", u"name:", u",",
         u"Bob"},
        {"second marker only before the start marker", u"name:Bob, id:7 x", u"id:", u"name:", u",", u""},
        {"end marker is searched behind the start marker", u"abab", u"ab", u"", u"b", u"a"},
        {"nothing between the markers", u"[]", u"[", u"", u"]", u""},
        {"missing end marker", u"[abc", u"[", u"", u"]", u""},
        {"end marker before the start marker does not count", u"x]y[z", u"[", u"", u"]", u""},
        {"shortest piece, may contain further start markers", u"(a(b)", u"(", u"", u")", u"a(b"},
        {"start marker at the very end", u"abc[", u"[", u"", u"]", u""},
        {"case-sensitive", u"abc=1;", u"ABC=", u"", u";", u""},
        {"missing start marker", u"abc", u"x", u"", u"", u""},
        {"only the first start marker counts", u"[a [b]", u"[", u"", u"]", u"a [b"},
        {"only the first start marker counts, even without an end behind it", u"x=1 y x=2;", u"x=", u"", u";",
         u"1 y x=2"},
        {"start and end markers do not overlap", u"<a>", u"<a", u"", u"a>", u""},
        {"second and end markers do not overlap", u"S:ab:E", u"S", u":ab", u"b:", u""},
        {"second marker with empty end marker", u"S--x--tail", u"S", u"--", u"", u"x--tail"},
        {"missing second marker", u"id:7 x", u"id:", u"name:", u",", u""},
        {"surrogate pairs are plain code units", u"<b>\U0001F600</b>", u"<b>", u"", u"</b>", u"\U0001F600"},
        {"empty text, empty markers", u"", u"", u"", u"", u""},
        {"empty text, start marker", u"", u"a", u"", u"", u""},
        {"empty text, end marker", u"", u"", u"", u"a", u""},
        {"empty text, second marker", u"", u"", u"a", u"", u""},
    };
    for (const ParseCase& c : cases) {
        // The trace is set before any check, so a failure in this pass names its case.
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        const QString start = QString::fromUtf16(c.start);
        const QString second = QString::fromUtf16(c.second);
        const QString end = QString::fromUtf16(c.end);
        // EXPECT_EQ goes on to the next case after a mismatch, so one run reports every failing
        // row.
        EXPECT_EQ(ParseBetween(text, start, second, end), QString::fromUtf16(c.expected));
    }
}

} // namespace
