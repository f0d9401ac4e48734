#include "text/HtmlText.h"

#include "text/TextRules.h"

#include <array>
#include <cstdint>

namespace {

struct NamedReference {
    QStringView name; // starts with the key, ends with the semicolon
    char16_t replacement;
};

// Names are matched in lower case only: "&AMP;" is not a reference here.
constexpr std::array<NamedReference, 7> kNamedReferences{{
    {u"amp;", u'&'},
    {u"lt;", u'<'},
    {u"gt;", u'>'},
    {u"laquo;", u'\u00AB'},
    // A plain space, not U+00A0, so that trimming the extracted value removes it at the ends.
    {u"nbsp;", u' '},
    {u"quot;", u'"'},
    {u"raquo;", u'\u00BB'},
}};

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

int DigitValue(char16_t c, int base) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16) {
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
    }
    return -1;
}

// The code point a numeric reference stands for. Its leading digits count and the rest of the
// number text is ignored. Signed values and values past the last code point have no character
// of their own, so they become U+FFFD; the running value stops growing as soon as it is out of
// range, so no count of digits can overflow it.
char32_t NumericReferenceValue(QStringView number) {
    qsizetype i = 0;
    const qsizetype n = number.size();
    while (i < n && number[i] == u' ')
        ++i;
    if (i < n && (number[i] == u'+' || number[i] == u'-'))
        return kReplacementCharacter;
    int base = 10;
    if (i < n && (number[i] == u'$' || number[i] == u'x' || number[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && number[i] == u'0' && (number[i + 1] == u'x' || number[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t value = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(number[i].unicode(), base);
        if (digit < 0)
            break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (value > kLastCodePoint)
            return kReplacementCharacter;
    }
    return value;
}

// Lone surrogates are written as the single code unit they name: that is what the page said.
QChar* WriteCodePoint(QChar* out, char32_t codePoint) {
    if (QChar::requiresSurrogates(codePoint)) {
        *out++ = QChar(QChar::highSurrogate(codePoint));
        *out++ = QChar(QChar::lowSurrogate(codePoint));
    } else {
        *out++ = QChar(static_cast<char16_t>(codePoint));
    }
    return out;
}

// Runs from the first "<" to the first ">" after it are cut in a single scan: once a tag is cut,
// nothing before it can hold another "<", so the next one to cut is simply the next "<" ahead.
QString RemoveTags(const QString& s) {
    qsizetype lt = s.indexOf(u'<');
    if (lt < 0)
        return s;
    QString out;
    out.reserve(s.size());
    qsizetype done = 0;
    while (lt >= 0) {
        out.append(QStringView(s).sliced(done, lt - done));
        const qsizetype gt = s.indexOf(u'>', lt + 1);
        if (gt < 0)
            return out;
        done = gt + 1;
        lt = s.indexOf(u'<', done);
    }
    out.append(QStringView(s).sliced(done));
    return out;
}

struct Replacement {
    QString from;
    QString to;
};

// The entities and line breaks still left after decoding; the order matters, since later
// entries see what earlier ones put in ("&amp;lt;br>" ends up as one space).
const std::array<Replacement, 14>& Replacements() {
    static const std::array<Replacement, 14> replacements{{
        {QStringLiteral("&nbsp;"), QStringLiteral(" ")},
        {QStringLiteral("&bull;"), QStringLiteral("-")},
        {QStringLiteral("&times;"), QStringLiteral("x")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&mdash;"), QStringLiteral("-")},
        {QStringLiteral("&ndash;"), QStringLiteral("-")},
        {QStringLiteral("&laquo;"), QStringLiteral("\"")},
        {QStringLiteral("&raquo;"), QStringLiteral("\"")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&#039;"), QStringLiteral("'")},
        {QStringLiteral("<br>"), QStringLiteral(" ")},
        {QStringLiteral("\r"), QString()},
        {QStringLiteral("\n"), QString()},
    }};
    return replacements;
}

} // namespace

QString HtmlDecode(const QString& s) {
    // U+0000 ends the text as it would a C string; nothing behind it is read.
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    const QStringView in = QStringView(s).first(nul < 0 ? s.size() : nul);
    const qsizetype n = in.size();

    // Every step writes at most as many code units as it reads, so this one buffer is enough.
    QString result(n, Qt::Uninitialized);
    QChar* const begin = result.data();
    QChar* out = begin;

    qsizetype r = 0;
    while (r < n) {
        const QChar c = in[r];
        if (c != u'&') {
            *out++ = c;
            ++r;
            continue;
        }
        if (r + 1 == n)
            break; // a trailing "&" introduces nothing and is dropped
        const QChar key = in[r + 1];

        if (key == u'#') {
            const qsizetype numberStart = r + 2;
            const qsizetype semicolon = in.indexOf(u';', numberStart);
            const qsizetype numberEnd = semicolon < 0 ? n : semicolon;
            out = WriteCodePoint(out, NumericReferenceValue(in.sliced(numberStart, numberEnd - numberStart)));
            if (semicolon < 0)
                break;
            r = semicolon + 1;
            continue;
        }

        bool matched = false;
        const QStringView rest = in.sliced(r + 1);
        for (const NamedReference& ref : kNamedReferences) {
            if (rest.startsWith(ref.name, Qt::CaseSensitive)) {
                *out++ = QChar(ref.replacement);
                r += 1 + ref.name.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;

        // The key is taken as it is, even another "&": "&&amp;" stays as it was.
        *out++ = c;
        *out++ = key;
        r += 2;
    }

    result.truncate(out - begin);
    return result;
}

QString CleanHtmlText(const QString& html) {
    QString textValue = HtmlDecode(html);
    for (const Replacement& step : Replacements())
        textValue = text::ReplaceAll(textValue, step.from, step.to);
    return RemoveTags(textValue);
}
