#include "text/HtmlText.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

#include <QStringView>

#include <array>
#include <random>
#include <string_view>
#include <utility>

namespace {

using namespace std::literals;

// Table texts are string views so that they may hold U+0000 and lone surrogates exactly.
QString Q(std::u16string_view s) {
    return QStringView(s.data(), static_cast<qsizetype>(s.size())).toString();
}

struct Case {
    std::u16string_view input;
    std::u16string_view expected;
};

template <typename Function, std::size_t N> void ExpectAll(Function function, const Case (&cases)[N]) {
    for (const Case& c : cases) {
        const QString input = Q(c.input);
        SCOPED_TRACE(Printable(input));
        EXPECT_EQ(function(input), Q(c.expected));
    }
}

TEST(HtmlDecode, NamedReferences) {
    const Case cases[] = {
        {u"&amp;", u"&"},
        {u"&lt;", u"<"},
        {u"&gt;", u">"},
        {u"&laquo;", u"\u00AB"},
        {u"&raquo;", u"\u00BB"},
        {u"&nbsp;", u" "}, // an ordinary space, not U+00A0
        {u"&quot;", u"\""},
        {u"a&lt;b&gt;c", u"a<b>c"},
        {u"&laquo;Text&raquo;", u"\u00ABText\u00BB"},
        {u"&lt;;", u"<;"},
        // One level only: what a reference puts in is not decoded again.
        {u"&amp;amp;", u"&amp;"},
        {u"&amp;nbsp;", u"&nbsp;"},
        {u"&#38;lt;", u"&lt;"},
        // Unknown names, upper case and names cut short are copied.
        {u"AT&T", u"AT&T"},
        {u"R&D", u"R&D"},
        {u"&hellip;", u"&hellip;"},
        {u"&AMP;", u"&AMP;"},
        {u"&Lt;", u"&Lt;"},
        {u"&nb", u"&nb"},
        {u"&ndash", u"&ndash"},
        {u"&amp", u"&amp"},
        {u"&lt", u"&lt"},
        {u"&ltx;", u"&ltx;"},
        {u"&la;", u"&la;"},
        // The key is copied without a look: a second "&" right behind the first is plain text.
        {u"&&amp;", u"&&amp;"},
        {u"&&lt;", u"&&lt;"},
        {u"&l&lt;", u"&l<"},
        {u"&&&", u"&&"},
        // A final "&" is dropped.
        {u"Q&", u"Q"},
        {u"&", u""},
        {u"", u""},
    };
    ExpectAll(HtmlDecode, cases);
}

TEST(HtmlDecode, NumericReferences) {
    const Case cases[] = {
        {u"&#65;", u"A"},
        {u"&#x41;", u"A"},
        {u"&#X41;", u"A"},
        {u"&#$41;", u"A"},
        {u"&#0x41;", u"A"},
        {u"&#0X41;", u"A"},
        {u"&#x6a;&#x6A;", u"jj"},
        {u"&#8212;", u"\u2014"},
        {u"&#x2014;", u"\u2014"},
        {u"&#   65;", u"A"},
        {u"&#00000000000000000000000000065;", u"A"}, // leading zeros are no overflow
        {u"&#60;b&#62;", u"<b>"},
        {u"x&#65;y&#66;z", u"xAyBz"},
        // The number text runs to the next semicolon; only its leading digits count.
        {u"&#65 and more; rest", u"A rest"},
        {u"&#12a;", u"\u000C"},
        {u"&#x4g1;", u"\u0004"},
        // Without a semicolon the number text is the rest of the input and the scan ends there.
        {u"&#65", u"A"},
        {u"x&#65 y z", u"xA"},
        {u"&#66&amp;", u"B"},
        // No digit at all: U+0000.
        {u"&#;", u"\0"sv},
        {u"&#", u"\0"sv},
        {u"&#0;", u"\0"sv},
        {u"&#abc;z", u"\0z"sv},
        {u"&#x;", u"\0"sv},
        {u"&#$;", u"\0"sv},
        {u"&#0x;", u"\0"sv},
        {u"&#0y41;", u"\0"sv},
        {u"a&#;b", u"a\0b"sv},
        // Lone surrogates are written as the code unit they name.
        {u"&#xD800;", u"\xD800"},
        {u"&#57343;", u"\xDFFF"},
        {u"&#xFFFF;", u"\xFFFF"},
        // Beyond U+FFFF: a surrogate pair, not the low 16 bits ("&#x10041;" is no "A").
        {u"&#x10000;", u"\U00010000"},
        {u"&#65536;", u"\U00010000"},
        {u"&#x1F600;", u"\U0001F600"},
        {u"&#128512;", u"\U0001F600"},
        {u"&#x10041;", u"\U00010041"},
        {u"&#x10FFFF;", u"\U0010FFFF"},
        {u"&#1114111;", u"\U0010FFFF"},
        {u"&#x1F600", u"\U0001F600"},
        // Past the last code point, however far past: U+FFFD, never a wrapped-around value.
        {u"&#x110000;", u"\uFFFD"},
        {u"&#1114112;", u"\uFFFD"},
        {u"&#4294967361;", u"\uFFFD"},           // 2^32 + 65
        {u"&#18446744073709551681;", u"\uFFFD"}, // 2^64 + 65
        {u"&#xFFFFFFFFFFFFFFFFFFFF41;", u"\uFFFD"},
        {u"&#99999999999999999999999999999999999999", u"\uFFFD"},
        // A sign gives U+FFFD too, whatever follows it.
        {u"&#+65;", u"\uFFFD"},
        {u"&#-65;", u"\uFFFD"},
        {u"&# -1;", u"\uFFFD"},
        {u"&#+;", u"\uFFFD"},
        {u"&#-0;x", u"\uFFFDx"},
        {u"&#-x41", u"\uFFFD"},
    };
    ExpectAll(HtmlDecode, cases);
}

TEST(HtmlDecode, StopsAtTheFirstNul) {
    const Case cases[] = {
        {u"ab\0cd"sv, u"ab"},  {u"\0&lt;"sv, u""},
        {u"&lt\0;"sv, u"&lt"}, {u"x&\0y"sv, u"x"}, // the "&" is the last character read, so it is dropped
        {u"&#65\0;"sv, u"A"},  {u"&#\0"sv, u"\0"sv},
    };
    ExpectAll(HtmlDecode, cases);
}

TEST(CleanHtmlText, Fragments) {
    const Case cases[] = {
        {u"", u""},
        {u"plain text", u"plain text"},
        {u" <b>x</b> ", u" x "}, // not trimmed
        {u"&lt;b&gt;bold&lt;/b&gt;", u"bold"},
        {u"x &lt; y", u"x "},
        {u"5 > 3", u"5 > 3"},
        {u"&lt;&lt;a&gt;b", u"b"},
        {u"a<br>b", u"a b"},
        {u"a<br/>b", u"ab"},
        {u"a<br />b", u"ab"},
        {u"a<BR>b", u"ab"},
        {u"one\r\ntwo", u"onetwo"},
        {u"&laquo;Text&raquo;", u"\u00ABText\u00BB"},
        {u"&amp;laquo;x&amp;raquo;", u"\"x\""},
        {u"&amp;nbsp;", u" "},
        {u"&nbsp;&amp;nbsp;", u"  "},
        {u"&amp;amp;", u"&amp;"},
        {u"&amp;quot;", u"\""},
        {u"&amp;#039;", u"'"},
        {u"&amp;gt;", u">"},
        {u"&amp;ndash;", u"-"},
        {u"&ndash;&mdash;&bull;&times;", u"---x"},
        {u"&#8212; &#x2014; &#65;", u"\u2014 \u2014 A"},
        {u"&#65 and more; rest", u"A rest"},
        {u"AT&T R&D &hellip; &AMP;", u"AT&T R&D &hellip; &AMP;"},
        {u"Q&", u"Q"},
        {u"&#x1F600; <i>smile</i>", u"\U0001F600 smile"},
        {u"&#;x", u"\0x"sv},
        {u"a\0<b>"sv, u"a"},
        // Tags that only appear once decoded or replaced are removed like any other.
        {u"&#60;script&#62;alert(1)&#60;/script&#62;ok", u"alert(1)ok"},
        {u"&amp;lt;b&amp;gt;x", u"x"},
        {u"&amp;&#108;t;tail", u""},
        // Later replacements see what earlier ones put in, earlier ones do not.
        {u"&amp;lt;br>", u" "},
        {u"a<br\r\n>b", u"ab"},
        {u"&amp;l\r\nt;", u"&lt;"},
        // Tag removal: from each "<" to the first ">" after it, or to the end.
        {u"a<b", u"a"},
        {u"a<b>c<d>e", u"ace"},
        {u"<<a>b>c", u"b>c"},
        {u"x>y<z>w", u"x>yw"},
        {u"<>", u""},
        {u"<", u""},
        {u"a<>b<", u"ab"},
    };
    ExpectAll(CleanHtmlText, cases);
}

// The tag removal exactly as the rule reads: find the first "<" and the first ">" after it,
// delete, and start again from the beginning. Quadratic, and so only fit for small inputs.
QString SlowRemoveTags(QString s) {
    for (;;) {
        const qsizetype lt = s.indexOf(u'<');
        if (lt < 0)
            return s;
        const qsizetype gt = s.indexOf(u'>', lt + 1);
        if (gt < 0)
            s.truncate(lt);
        else
            s.remove(lt, gt - lt + 1);
    }
}

QString SlowCleanHtmlText(const QString& html) {
    static const std::pair<std::u16string_view, std::u16string_view> steps[] = {
        {u"&nbsp;", u" "},  {u"&bull;", u"-"},   {u"&times;", u"x"},  {u"&quot;", u"\""}, {u"&mdash;", u"-"},
        {u"&ndash;", u"-"}, {u"&laquo;", u"\""}, {u"&raquo;", u"\""}, {u"&lt;", u"<"},    {u"&gt;", u">"},
        {u"&#039;", u"'"},  {u"<br>", u" "},     {u"\r", u""},        {u"\n", u""},
    };
    QString s = HtmlDecode(html);
    for (const auto& [from, to] : steps)
        s.replace(Q(from), Q(to), Qt::CaseSensitive);
    return SlowRemoveTags(s);
}

TEST(CleanHtmlText, AgreesWithTheStepByStepRuleOnHostileInput) {
    const std::u16string_view inputs[] = {
        u"<",
        u"<<",
        u"<>",
        u"><",
        u">>><<<",
        u"<<<>>>",
        u"a<<b>c>d",
        u"<a<b>>c",
        u"x>y<z",
        u"&",
        u"a&",
        u"<b>&",
        u"&lt;&lt;a&gt;b",
        u"&amp;lt;br>x&amp;gt;",
        u"&#60;&#60;&#62;&#62;",
        u"&#x3c;i&#x3E;&amp;&#x3c;",
        u"&lt;br&gt;\r\n<br>&amp;lt;br&amp;gt;",
        u"&amp;&#108;t;&amp;&#103;t;",
        u"<br<br>>",
        u"&bull;<&times;>&mdash;",
        u"&laquo;<&raquo;&#039;>&nbsp;",
    };
    for (const std::u16string_view input : inputs) {
        const QString html = Q(input);
        SCOPED_TRACE(Printable(html));
        EXPECT_EQ(CleanHtmlText(html), SlowCleanHtmlText(html));
    }
}

TEST(CleanHtmlText, AgreesWithTheStepByStepRuleOnRandomInput) {
    // Pieces that combine into tags, references, doubly encoded references and line breaks.
    static const std::array<std::u16string_view, 24> pieces{
        u"<",    u">",     u"&",  u";",  u"#",  u"x",  u"0",     u"a",      u"1",     u" ",    u"lt;",    u"gt;",
        u"amp;", u"quot;", u"br", u"\r", u"\n", u"&#", u"nbsp;", u"laquo;", u"&amp;", u"<br>", u"&#x3c;", u"&#62;",
    };
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<std::size_t> pickPiece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> pickLength(0, 40);
    for (int round = 0; round < 5000; ++round) {
        QString html;
        for (int n = pickLength(random); n > 0; --n)
            html += Q(pieces[pickPiece(random)]);
        SCOPED_TRACE(Printable(html));
        ASSERT_EQ(CleanHtmlText(html), SlowCleanHtmlText(html));
        ASSERT_LE(HtmlDecode(html).size(), html.size());
    }
}

} // namespace
