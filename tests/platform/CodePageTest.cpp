/*
 * Tests EncodeWindows1251 and TWindows1251Encoder, which turn UTF-16 text into Windows-1251 bytes.
 * ASCII and NUL pass through unchanged, and letters and punctuation of the code page map to their
 * single bytes. Anything else becomes one question mark, including each surrogate pair, each lone
 * or misordered surrogate, and the byte-order mark.
 */
#include "platform/CodePage.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

// Results are compared as spaced hex, so a mismatch in gtest output shows which byte differs
// instead of printing raw high bytes.
std::string Hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

TEST(CodePage, Windows1251Bytes) {
    const struct {
        const char* name;
        std::u16string text;
        QByteArray bytes;
    } cases[] = {
        {"empty", u"", QByteArray()},
        {"ASCII with controls", u"a;\"b\"\r\n\t", QByteArray("a;\"b\"\r\n\t")},
        {"U+0000 is a byte like any other", std::u16string(u"a\0b", 3), QByteArray("a\0b", 3)},
        {"Cyrillic A and ya", u"Ая", QByteArray("\xC0\xFF")},
        {"Yo", u"Ёё", QByteArray("\xA8\xB8")},
        {"Ukrainian and Belarusian letters", u"ЇїІіЎў", QByteArray("\xAF\xBF\xB2\xB3\xA1\xA2")},
        {"punctuation of the code page", u"№«»—–€\u00A0", QByteArray("\xB9\xAB\xBB\x97\x96\x88\xA0")},
        {"ASCII prefix then Cyrillic then ASCII", u"abcДef",
         QByteArray("abc\xC4"
                    "ef")},
        {"Chinese ideographs", u"中文", QByteArray("??")},
        {"no transliteration of Latin letters with accents", u"éü", QByteArray("??")},
        {"an emoji is one question mark", u"a😀b", QByteArray("a?b")},
        {"two emoji in a row", u"😀😀", QByteArray("??")},
        {"lone high surrogate in the middle", std::u16string{u'a', char16_t(0xD83D), u'b'}, QByteArray("a?b")},
        {"lone low surrogate", std::u16string{char16_t(0xDE00), u'Я'}, QByteArray("?\xDF")},
        {"high surrogate as the last unit", std::u16string{u'Я', char16_t(0xD83D)}, QByteArray("\xDF?")},
        {"two high surrogates", std::u16string{char16_t(0xD83D), char16_t(0xD83D), u'x'}, QByteArray("??x")},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, QByteArray("??")},
        {"byte-order mark has no place", u"\uFEFFЖ", QByteArray("?\xC6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is built with an explicit length so the case with an embedded U+0000 is not cut
        // short.
        const QStringView text(c.text.data(), qsizetype(c.text.size()));
        EXPECT_EQ(Hex(EncodeWindows1251(text)), Hex(c.bytes));
    }
}

TEST(CodePage, WholeCyrillicAlphabet) {
    QString alphabet;
    QByteArray expected;
    // The loop covers the 64 letters U+0410 to U+044F; each maps to 0xC0 plus its offset, so
    // U+0410 gives 0xC0 and U+044F gives 0xFF.
    for (char16_t u = 0x0410; u <= 0x044F; ++u) {
        alphabet.append(QChar(u));
        expected.append(char(0xC0 + (u - 0x0410)));
    }
    EXPECT_EQ(Hex(EncodeWindows1251(alphabet)), Hex(expected));
}

TEST(CodePage, EncoderAppendsAndRecoversAfterUnmappableText) {
    TWindows1251Encoder encoder;
    QByteArray out("head:");
    // An unmappable character must not spoil later calls: Я after 中 still encodes as its own byte,
    // and an empty view adds nothing to the output.
    encoder.AppendTo(out, u"中");
    encoder.AppendTo(out, u"Я");
    encoder.AppendTo(out, u"");
    encoder.AppendTo(out, u"ok");
    EXPECT_EQ(Hex(out), Hex(QByteArray("head:?\xDFok")));
    // Encode returns a new array, and the emoji, a surrogate pair, yields a single question mark.
    EXPECT_EQ(Hex(encoder.Encode(u"Ж😀")), Hex(QByteArray("\xC6?")));
}

} // namespace
