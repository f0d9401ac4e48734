#pragma once

#include <QString>

// Decodes &amp; &lt; &gt; &laquo; &nbsp; &quot; &raquo; and every numeric reference in one pass.
// Never fails; the result is never longer than the input.
QString HtmlDecode(const QString& s);

// An HTML fragment as one line of plain text: HtmlDecode, then a fixed list of replacements
// (a few entities, <br>, CR and LF), then every tag removed. Not trimmed.
QString CleanHtmlText(const QString& html);
