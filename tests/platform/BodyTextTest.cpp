/*
 * Checks the two steps that turn a body stream into text. StreamToString reads bytes from the
 * start of a device, one character per byte, up to a count clamped to the device size.
 * DecodeBodyText then reads those characters as UTF-8. DecodeBodyBytes decodes raw bytes directly
 * and must agree both with that two-step path and with Qt's stateless UTF-8 decoder that keeps the
 * byte-order mark, including on malformed input.
 */
#include "platform/BodyText.h"

#include <QBuffer>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <algorithm>

TEST(StreamToString, ReadsFromTheStartUpToTheClampedCount) {
    // Bytes above 0x7F and a NUL show that each byte maps to the character with the same code
    // (0xE9 gives U+00E9), and that reading does not stop at the zero.
    QByteArray bytes("ab\xE9\xFF\x00z", 6);
    QBuffer stream(&bytes);
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    // The stream is left away from the start on purpose: the expected strings begin at 'a', so
    // StreamToString must read from offset zero, not from the current position.
    stream.seek(4); // where the body writer left it

    struct Case {
        qint32 count;
        QString expected;
    };
    // 1000 is past the six bytes and is clamped to them, 3 gives the first three characters, and
    // zero or negative counts give an empty string.
    const Case cases[] = {
        {6, QString::fromUtf16(u"ab\u00E9\u00FF\u0000z", 6)},
        {1000, QString::fromUtf16(u"ab\u00E9\u00FF\u0000z", 6)},
        {3, QStringLiteral("ab\u00E9")},
        {0, QString()},
        {-5, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(StreamToString(&stream, c.count), c.expected);
    }
    // A null device gives an empty string rather than a crash or an error.
    EXPECT_EQ(StreamToString(nullptr, 10), QString());
}

TEST(DecodeBodyText, DecodesTheBodyBytesAsUtf8) {
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    const Case cases[] = {
        {"empty", "", QString()},
        {"utf-8 cyrillic", "<b>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</b>", QStringLiteral("<b>Привет</b>")},
        {"byte-order mark stays", "\xEF\xBB\xBF<html>", QStringLiteral("\uFEFF<html>")},
        {"malformed pair", "a\xC3(b", QStringLiteral("a\uFFFD(b")},
        {"windows-1251 letters", "<p>\xCF\xF0\xE8</p>", QStringLiteral("<p>\uFFFD\uFFFD\uFFFD</p>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.body;
        QBuffer stream(&bytes);
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
        const QString ansi = StreamToString(&stream, static_cast<qint32>(stream.size()));
        // Keeping the byte count here means the second step sees every byte, including the invalid
        // ones in the malformed and Windows-1251 cases, which must come out as U+FFFD rather than
        // vanish.
        EXPECT_EQ(ansi.size(), c.body.size()); // one character per byte
        EXPECT_EQ(DecodeBodyText(ansi), c.expected);
        EXPECT_EQ(DecodeBodyBytes(c.body), c.expected);
    }

    // How many replacement characters a cut-off sequence gives is Qt's choice; that it is not
    // silently dropped is ours.
    const QString cut = DecodeBodyText(QString::fromLatin1("ok\xE2\x82"));
    // With "ok" taking two characters, a size of at least 3 proves the cut tail left at least one
    // mark.
    ASSERT_GE(cut.size(), 3);
    EXPECT_TRUE(cut.startsWith(QLatin1String("ok")));
    EXPECT_TRUE(std::all_of(cut.begin() + 2, cut.end(), [](QChar c) { return c == QChar(0xFFFD); }));
}

// The body used to be decoded by Qt's stateless UTF-8 decoder with the byte-order mark kept; the
// faster QString::fromUtf8 must give the same text on every kind of malformed input, and keep
// the mark that it would drop on its own.
TEST(DecodeBodyBytes, GivesWhatTheStatelessDecoderGives) {
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"empty", ""},
        {"plain ascii", "<html>ok</html>"},
        {"two- three- and four-byte characters", "\xD0\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"byte-order mark alone", "\xEF\xBB\xBF"},
        {"byte-order mark at the start", "\xEF\xBB\xBF<p>"},
        {"two byte-order marks at the start", "\xEF\xBB\xBF\xEF\xBB\xBFx"},
        {"byte-order mark inside", "a\xEF\xBB\xBF"},
        {"cut byte-order mark", "\xEF\xBB"},
        {"byte-order mark after a malformed byte", "\xFF\xEF\xBB\xBF"},
        {"lone continuation bytes", "a\x80\xBF b"},
        {"lead byte before ascii", "a\xC3(b\xE2\x82(c"},
        {"bytes that never occur", "\xC0 \xC1 \xF5 \xF8 \xFE \xFF"},
        {"overlong slash", "\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF"},
        {"overlong NUL", "\xC0\x80"},
        {"high and low surrogates", "\xED\xA0\x80 \xED\xBF\xBF"},
        {"surrogate pair written as two characters", "\xED\xA0\xBD\xED\xB8\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"noncharacters", "\xEF\xBF\xBE \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
        {"cut two-byte sequence at the end", "ok\xD0"},
        {"cut three-byte sequence at the end", "ok\xE2\x82"},
        {"cut four-byte sequence at the end", "ok\xF0\x9F\x98"},
        {"windows-1251 text", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"NUL inside", QByteArray("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder is made per case. ConvertInitialBom keeps a leading byte-order mark as
        // U+FEFF instead of removing it, which is the behaviour DecodeBodyBytes has to match.
        QStringDecoder reference(QStringConverter::Utf8,
                                 QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        const QString expected = reference.decode(c.body);
        EXPECT_EQ(DecodeBodyBytes(c.body), expected);
    }

    // What the comparison stands on.
    EXPECT_EQ(DecodeBodyBytes("\xEF\xBB\xBF\xEF\xBB\xBFx"), QStringLiteral("\uFEFF\uFEFFx"));
    // An overlong two-byte form gives two replacement characters and an encoded surrogate gives
    // three, so a decoder that collapsed each bad sequence into one mark would fail here.
    EXPECT_EQ(DecodeBodyBytes("\xC0\xAF|\xED\xA0\x80"), QStringLiteral("\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"));
}
