// HtmlDecode and CleanHtmlText on fuzzed fragments. Besides surviving every input, they must keep
// their promises: decoding never lengthens the text and stops at the first U+0000; cleaning
// leaves no tag opener or line break; and on small inputs the one-pass tag removal gives exactly
// what the literal "delete from the first '<' to the next '>', start again" loop gives.
#include "FuzzSupport.h"

#include "text/HtmlText.h"
#include "text/TextRules.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The literal loop is quadratic; beyond this the fuzzer would spend its time in the reference.
constexpr qsizetype kReferenceLimit = 4096;

QString ReferenceClean(const QString& html) {
    static const struct {
        const char16_t* from;
        const char16_t* to;
    } kReplacements[] = {
        {u"&nbsp;", u" "},  {u"&bull;", u"-"},   {u"&times;", u"x"},  {u"&quot;", u"\""}, {u"&mdash;", u"-"},
        {u"&ndash;", u"-"}, {u"&laquo;", u"\""}, {u"&raquo;", u"\""}, {u"&lt;", u"<"},    {u"&gt;", u">"},
        {u"&#039;", u"'"},  {u"<br>", u" "},     {u"\r", u""},        {u"\n", u""},
    };
    QString s = HtmlDecode(html);
    for (const auto& r : kReplacements)
        s = text::ReplaceAll(s, QString::fromUtf16(r.from), QString::fromUtf16(r.to));
    for (;;) {
        const qsizetype lt = s.indexOf(QLatin1Char('<'));
        if (lt < 0)
            break;
        const qsizetype gt = s.indexOf(QLatin1Char('>'), lt + 1);
        s.remove(lt, gt < 0 ? s.size() - lt : gt - lt + 1);
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString html = fuzz::Utf8(std::string(reinterpret_cast<const char*>(data), size));

    const QString decoded = HtmlDecode(html);
    fuzz::Check(decoded.size() <= html.size(), "HtmlDecode never lengthens the text", decoded);
    const qsizetype nul = html.indexOf(QChar(u'\0'));
    if (nul >= 0)
        fuzz::Check(decoded == HtmlDecode(html.left(nul)), "HtmlDecode reads nothing from the first U+0000 on",
                    decoded);
    if (!html.contains(QLatin1Char('&')) && nul < 0)
        fuzz::Check(decoded == html, "a text without '&' decodes to itself", decoded);

    const QString clean = CleanHtmlText(html);
    fuzz::Check(!clean.contains(QLatin1Char('<')), "CleanHtmlText leaves no '<'", clean);
    fuzz::Check(!clean.contains(QLatin1Char('\r')) && !clean.contains(QLatin1Char('\n')),
                "CleanHtmlText gives one line", clean);
    if (html.size() <= kReferenceLimit) {
        const QString want = ReferenceClean(html);
        if (clean != want)
            fuzz::Fail("CleanHtmlText differs from its literal rule",
                       QStringLiteral("got [%1] want [%2]").arg(clean, want));
    }
    return 0;
}
