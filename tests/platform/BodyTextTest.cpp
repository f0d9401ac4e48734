#include "platform/BodyText.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>

TEST(StreamToString, ReadsFromTheStartUpToTheClampedCount) {
    QByteArray bytes("ab\xE9\xFF\x00z", 6);
    QBuffer stream(&bytes);
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    stream.seek(4); // where the body writer left it

    struct Case {
        qint32 count;
        QString expected;
    };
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
        EXPECT_EQ(ansi.size(), c.body.size()); // one character per byte
        EXPECT_EQ(DecodeBodyText(ansi), c.expected);
        EXPECT_EQ(DecodeBodyBytes(c.body), c.expected);
    }

    // How many replacement characters a cut-off sequence gives is Qt's choice; that it is not
    // silently dropped is ours.
    const QString cut = DecodeBodyText(QString::fromLatin1("ok\xE2\x82"));
    ASSERT_GE(cut.size(), 3);
    EXPECT_TRUE(cut.startsWith(QLatin1String("ok")));
    EXPECT_TRUE(std::all_of(cut.begin() + 2, cut.end(), [](QChar c) { return c == QChar(0xFFFD); }));
}
