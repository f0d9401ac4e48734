#include "text/TextRules.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

TEST(TextRules, TrimRemovesEveryControlCharacterAtBothEndsOnly) {
    struct Case {
        const char16_t* input;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"", u""},
        {u"abc", u"abc"},
        {u"  abc  ", u"abc"},
        {u"\t\r\n abc \x1f\x01", u"abc"},
        {u"a \t b", u"a \t b"},                   // the inside stays
        {u" \t\r\n\x1f ", u""},                   // nothing but control characters
        {u"\u00A0abc\u00A0", u"\u00A0abc\u00A0"}, // U+00A0 lies above U+0020
        {u"!x!", u"!x!"},                         // U+0021 is the first character kept
    };
    for (const Case& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(Printable(input));
        EXPECT_EQ(text::Trim(input), QString::fromUtf16(c.expected));
    }
    // U+0000 cannot stand in a char16_t literal table entry; it is below U+0020 like the rest.
    const QString withNul = QString(QChar(u'\0')) + QStringLiteral("x") + QChar(u'\0');
    EXPECT_EQ(text::Trim(withNul), QStringLiteral("x"));
}

TEST(TextRules, ReplaceAllScansLeftToRightWithoutRescanning) {
    struct Case {
        const char16_t* input;
        const char16_t* from;
        const char16_t* to;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"a-b-c", u"-", u"+", u"a+b+c"},
        {u"aaa", u"aa", u"b", u"ba"},             // left to right, no overlapping hits
        {u"aa", u"a", u"aa", u"aaaa"},            // what was put in is not searched again
        {u"&amp;amp;", u"&amp;", u"&", u"&amp;"}, // one level only
        {u"abc", u"", u"x", u"abc"},              // empty pattern: unchanged
        {u"abc", u"abc", u"", u""},
        {u"ABC abc", u"abc", u"x", u"ABC x"}, // case-sensitive
        {u"", u"a", u"b", u""},
        {u"xyz", u"q", u"b", u"xyz"},
        {u"ab", u"abc", u"x", u"ab"}, // pattern longer than the text
    };
    for (const Case& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        const QString from = QString::fromUtf16(c.from);
        SCOPED_TRACE(Printable(input + QStringLiteral(" | ") + from));
        EXPECT_EQ(text::ReplaceAll(input, from, QString::fromUtf16(c.to)), QString::fromUtf16(c.expected));
    }
}

TEST(TextRules, LowerAsciiAndComparisonTouchOnlyLatinCapitals) {
    EXPECT_EQ(text::LowerAscii(QStringLiteral("Set-Cookie: ABC xyz 09 @[`{")),
              QStringLiteral("set-cookie: abc xyz 09 @[`{"));
    // Non-ASCII capitals and the Kelvin sign (which Unicode lower-cases to "k") stay as they are.
    EXPECT_EQ(text::LowerAscii(QString::fromUtf16(u"ÄÖ ДОМ \u212A \u0130")),
              QString::fromUtf16(u"ÄÖ ДОМ \u212A \u0130"));

    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    const Case cases[] = {
        {u"Path", u"PATH", true},   {u"", u"", true},
        {u"path", u"paths", false}, {u"Дом", u"дом", false}, // Cyrillic case is not folded
        {u"\u212A", u"k", false},                            // nor the Kelvin sign
        {u"@", u"`", false},                                 // neighbours of A-Z and a-z in ASCII
        {u"[", u"{", false},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        SCOPED_TRACE(Printable(a + QStringLiteral(" vs ") + b));
        EXPECT_EQ(text::EqualsIgnoreAsciiCase(a, b), c.equal);
        EXPECT_EQ(text::EqualsIgnoreAsciiCase(b, a), c.equal);
    }
}

TEST(TextRules, IndexOfFindsFirstOccurrenceAtOrAfterStart) {
    struct Case {
        const char16_t* haystack;
        const char16_t* needle;
        qsizetype from;
        qsizetype expected;
    };
    const Case cases[] = {
        {u"abcabc", u"bc", 0, 1},  {u"abcabc", u"bc", 1, 1}, {u"abcabc", u"bc", 2, 4}, {u"abcabc", u"bc", 5, -1},
        {u"abcabc", u"BC", 0, -1},                        // case-sensitive
        {u"abc", u"c", 3, -1},     {u"abc", u"c", 4, -1}, // start past the end
        {u"abc", u"a", -1, -1},                           // a negative start is no valid position
        {u"abc", u"", 0, 0},       {u"abc", u"", 3, 3},   // empty needle is found at the very end
        {u"abc", u"", 4, -1},      {u"", u"", 0, 0},         {u"", u"a", 0, -1},       {u"ab", u"abc", 0, -1},
    };
    for (const Case& c : cases) {
        const QString haystack = QString::fromUtf16(c.haystack);
        const QString needle = QString::fromUtf16(c.needle);
        SCOPED_TRACE(
            Printable(haystack + QStringLiteral(" | ") + needle + QStringLiteral(" | ") + QString::number(c.from)));
        EXPECT_EQ(text::IndexOf(haystack, needle, c.from), c.expected);
    }
}

} // namespace
